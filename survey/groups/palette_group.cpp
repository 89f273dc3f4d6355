#include "survey/groups/palette_group.h"

#include <algorithm>
#include <bit>
#include <new>
#include <utility>

#include "survey/platform/mapped_memory.h"


namespace hueward {
namespace {

// Fenwick tree of counts over 1..size, with a search for the k-th unit.
class FenwickTree {
 public:
  explicit FenwickTree(std::size_t size) : m_tree(size + 1, 0) {}

  void Fill(std::int32_t value) {
    const std::size_t size = m_tree.size() - 1;
    std::fill(m_tree.begin(), m_tree.end(), 0);
    for (std::size_t i = 1; i <= size; ++i) {
      m_tree[i] += value;
      const std::size_t parent = i + (i & (~i + 1));
      if (parent <= size) m_tree[parent] += m_tree[i];
    }
  }

  void Add(std::size_t position, std::int32_t delta) {
    for (std::size_t i = position + 1; i < m_tree.size(); i += i & (~i + 1)) {
      m_tree[i] += delta;
    }
  }

  // Sum of positions [0, end).
  std::int32_t PrefixSum(std::size_t end) const {
    std::int32_t sum = 0;
    for (std::size_t i = end; i > 0; i -= i & (~i + 1)) sum += m_tree[i];
    return sum;
  }

  // Takes the k-th unit (k from 1) out of a tree of zeros and ones and
  // returns its position: the one descent that finds it lowers every sum
  // over it, the sums it did not step past.
  std::size_t TakeKth(std::int32_t k) {
    std::size_t position = 0;
    for (std::size_t step = std::bit_floor(m_tree.size() - 1); step > 0; step /= 2) {
      const std::size_t node = position + step;
      if (node >= m_tree.size()) continue;
      if (m_tree[node] < k) {
        position = node;
        k -= m_tree[node];
      } else {
        --m_tree[node];
      }
    }
    return position;
  }

 private:
  std::vector<std::int32_t> m_tree;
};

}  // namespace

void AddFile(std::string& files, std::string_view name) {
  if (!files.empty()) files += kFileSeparator;
  files += name;
}

std::vector<std::string_view> SplitFiles(std::string_view files) {
  std::vector<std::string_view> names;
  if (files.empty()) return names;
  std::size_t start = 0;
  for (std::size_t at = files.find(kFileSeparator); at != std::string_view::npos;
       at = files.find(kFileSeparator, start)) {
    names.push_back(files.substr(start, at - start));
    start = at + 1;
  }
  names.push_back(files.substr(start));
  return names;
}

void AppendJoinedFiles(std::string_view files, std::string& out, std::size_t limit) {
  const std::size_t first = out.size();
  for (std::size_t start = 0; start <= files.size() && out.size() - first < limit;) {
    const std::size_t at = std::min(files.find(kFileSeparator, start), files.size());
    if (start != 0) out += ", ";
    out.append(files.data() + start, at - start);
    start = at + 1;
  }
}

std::string JoinedFiles(std::string_view files, std::size_t limit) {
  std::string joined;
  AppendJoinedFiles(files, joined, limit);
  return joined;
}

void CPaletteGroupTable::SortByCount() {
  if (m_order.size() < 2) return;
  std::vector<std::uint32_t> counts;
  counts.reserve(m_order.size());
  for (const std::uint32_t place : m_order) counts.push_back(At(place).m_count);
  const std::vector<std::uint32_t> order = ExchangeSortOrder(counts);
  std::vector<std::uint32_t> sorted;
  sorted.reserve(order.size());
  for (const std::uint32_t position : order) sorted.push_back(m_order[position]);
  m_order = std::move(sorted);
}

CPaletteGroupTable::CPaletteGroupTable(const CPaletteGroupTable& other) { *this = other; }

CPaletteGroupTable& CPaletteGroupTable::operator=(const CPaletteGroupTable& other) {
  if (this == &other) return *this;
  CPaletteGroupTable copy;
  copy.MakeRoom(other.m_made);
  for (; copy.m_made < other.m_made; ++copy.m_made) new (copy.PlaceOf(copy.m_made)) CPaletteGroup(other.At(copy.m_made));
  copy.m_order = other.m_order;
  return *this = std::move(copy);
}

CPaletteGroupTable::CPaletteGroupTable(CPaletteGroupTable&& other) noexcept
    : m_blocks(std::exchange(other.m_blocks, {})),
      m_made(std::exchange(other.m_made, 0)),
      m_order(std::exchange(other.m_order, {})) {}

CPaletteGroupTable& CPaletteGroupTable::operator=(CPaletteGroupTable&& other) noexcept {
  if (this == &other) return *this;
  Clear();
  m_order = std::exchange(other.m_order, {});
  m_blocks = std::exchange(other.m_blocks, {});
  m_made = std::exchange(other.m_made, 0);
  return *this;
}

CPaletteGroupTable::~CPaletteGroupTable() { Clear(); }

void CPaletteGroupTable::Clear() noexcept {
  for (std::size_t place = 0; place < m_made; ++place) PlaceOf(place)->~CPaletteGroup();
  for (CPaletteGroup* block : m_blocks) UnmapPages(block, kBlockBytes);
  m_blocks.clear();
  m_order.clear();
  m_made = 0;
}

void CPaletteGroupTable::MakeRoom(std::size_t count) {
  // Room in the list first, so that a block mapped is never lost to it.
  m_blocks.reserve(std::max((count + kBlock - 1) / kBlock, 2 * m_blocks.size()));
  while (m_blocks.size() * kBlock < count) m_blocks.push_back(static_cast<CPaletteGroup*>(MapPages(kBlockBytes)));
}

void CPaletteGroupTable::Append(CPaletteGroup group) {
  MakeRoom(m_made + 1);
  // Room in the order before the group is in place: a throw leaves none.
  if (m_order.size() == m_order.capacity()) m_order.reserve(std::max<std::size_t>(16, 2 * m_order.size()));
  new (PlaceOf(m_made)) CPaletteGroup(std::move(group));
  m_order.push_back(static_cast<std::uint32_t>(m_made++));
}

CPaletteGroupTable CPaletteGroupTable::Adopt(std::vector<CPaletteGroup*> blocks, std::size_t made,
                                             std::vector<std::uint32_t> order) noexcept {
  CPaletteGroupTable table;
  table.m_blocks = std::move(blocks);
  table.m_made = made;
  table.m_order = std::move(order);
  return table;
}

CPaletteGroupTable CPaletteGroupTable::FromGroups(std::vector<CPaletteGroup> groups) {
  CPaletteGroupTable table;
  for (CPaletteGroup& group : groups) table.Append(std::move(group));
  return table;
}

// The exchange procedure, for every i and for every j exchanging a[i] and a[j]
// when count[i] < count[j], behaves as follows:
//  - Its first pass (i = 0) carries the running maximum to position 0,
//    leaving each earlier maximum where the next one was found.
//  - After that, the prefix before i is sorted and ends with the maximum, and
//    pass i inserts a[i] into it: a[i] lands after the elements not greater
//    than it, and each run of equal counts greater than it rotates by one,
//    its first element moving to its end. Positions after i never change.
// So each run of equal counts is a queue that receives an element when one of
// its count is inserted and turns by one whenever a smaller count is inserted.
// The turns are counted lazily per run with a Fenwick tree over the distinct
// counts, and where each element ends within its run is found offline. One
// function, longer than most, so that its steps read in the order above.
std::vector<std::uint32_t> ExchangeSortOrder(const std::vector<std::uint32_t>& counts) {
  const std::size_t n = counts.size();
  std::vector<std::uint32_t> arranged(n);
  for (std::uint32_t i = 0; i < n; ++i) arranged[i] = i;
  if (n < 2) return arranged;

  for (std::size_t j = 1; j < n; ++j) {
    if (counts[arranged[0]] < counts[arranged[j]]) std::swap(arranged[0], arranged[j]);
  }

  // Ranks of the distinct counts. Counts are file numbers, so they are
  // nearly always small enough to rank through a table indexed by count.
  const std::uint32_t largest = counts[arranged[0]];
  std::vector<std::uint32_t> distinct;
  std::vector<std::uint32_t> rankTable;
  if (largest <= 4 * n + 1024) {
    rankTable.assign(static_cast<std::size_t>(largest) + 1, 0);
    for (const std::uint32_t count : counts) rankTable[count] = 1;
    for (std::uint32_t count = 0; count <= largest; ++count) {
      if (rankTable[count] != 0) {
        rankTable[count] = static_cast<std::uint32_t>(distinct.size());
        distinct.push_back(count);
      }
    }
  } else {
    distinct = counts;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  }
  const std::size_t runs = distinct.size();
  auto rankOf = [&](std::uint32_t count) -> std::size_t {
    if (!rankTable.empty()) return rankTable[count];
    return static_cast<std::size_t>(std::lower_bound(distinct.begin(), distinct.end(), count) -
                                    distinct.begin());
  };

  // Forward pass: for every insertion, the index within its run's current
  // cyclic arrangement (linear index, with a front marker) where it goes.
  struct RunState {
    std::uint64_t size = 0;
    std::uint64_t front = 0;
    std::int32_t smallerSeen = 0;
  };
  std::vector<RunState> state(runs);
  std::vector<std::uint32_t> rank(n);
  std::vector<std::uint32_t> insertAt(n);
  FenwickTree inserted(runs);
  for (std::size_t step = 0; step < n; ++step) {
    const std::size_t r = rankOf(counts[arranged[step]]);
    rank[step] = static_cast<std::uint32_t>(r);
    RunState& run = state[r];
    const std::int32_t smaller = inserted.PrefixSum(r);
    if (run.size > 0) {
      const auto turns = static_cast<std::uint64_t>(smaller - run.smallerSeen);
      run.front = (run.front + turns) % run.size;
    }
    insertAt[step] = static_cast<std::uint32_t>(run.front);
    ++run.size;
    if (run.size > 1) ++run.front;
    run.smallerSeen = smaller;
    inserted.Add(r, 1);
  }

  // Group the insertions by run, keeping their time order.
  std::vector<std::size_t> runStart(runs + 1, 0);
  for (std::size_t step = 0; step < n; ++step) ++runStart[rank[step] + 1];
  for (std::size_t r = 0; r < runs; ++r) runStart[r + 1] += runStart[r];
  std::vector<std::uint32_t> byRun(n);
  {
    std::vector<std::size_t> next(runStart.begin(), runStart.end() - 1);
    for (std::uint32_t step = 0; step < n; ++step) byRun[next[rank[step]]++] = step;
  }

  // Backward pass per run: the last insertion at index q ends at q; each
  // earlier one takes the (q+1)-th slot still free. Then read the run from
  // its front, wrapping round.
  std::vector<std::uint32_t> order;
  order.reserve(n);
  std::vector<std::uint32_t> linear;
  for (std::size_t r = 0; r < runs; ++r) {
    const std::size_t first = runStart[r];
    const std::size_t size = runStart[r + 1] - first;
    RunState& run = state[r];
    const std::int32_t smaller = inserted.PrefixSum(r);
    run.front = (run.front + static_cast<std::uint64_t>(smaller - run.smallerSeen)) % run.size;

    linear.assign(size, 0);
    FenwickTree free(size);
    free.Fill(1);
    for (std::size_t t = size; t-- > 0;) {
      const std::uint32_t step = byRun[first + t];
      const std::size_t slot = free.TakeKth(static_cast<std::int32_t>(insertAt[step]) + 1);
      linear[slot] = arranged[step];
    }
    for (std::size_t k = 0; k < size; ++k) order.push_back(linear[(run.front + k) % size]);
  }
  return order;
}

}  // namespace hueward
