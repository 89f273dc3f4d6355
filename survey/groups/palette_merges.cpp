#include "survey/groups/palette_merges.h"

#include <algorithm>
#include <queue>
#include <string>
#include <tuple>
#include <utility>

namespace hueward {
namespace {

constexpr std::size_t kEntries = 256;
using EntryBits = std::array<std::uint64_t, 4>;

bool Has(const EntryBits& bits, std::size_t entry) { return (bits[entry / 64] >> (entry % 64)) & 1U; }

bool IsEmpty(const EntryBits& bits) { return (bits[0] | bits[1] | bits[2] | bits[3]) == 0; }

std::size_t CountOf(const PaletteUse& group) { return std::min<std::size_t>(group.colourCount, kEntries); }

EntryBits Union(const EntryBits& a, const EntryBits& b) {
  return {a[0] | b[0], a[1] | b[1], a[2] | b[2], a[3] | b[3]};
}

// Every group's colours as ColourAt has them, a word an entry, the top bit
// set where the group uses the entry: two groups are compared entry by entry
// without a branch or a bitset, in words the compiler compares four or eight
// at a time.
class ColourTable {
 public:
  static constexpr std::uint32_t kUsed = 0x80000000U;
  static constexpr std::uint32_t kColour = 0x00FFFFFFU;

  ColourTable(std::span<const PaletteUse> groups, const std::vector<EntryBits>& used)
      : m_colours(groups.size() * kEntries) {
    for (std::size_t i = 0; i < groups.size(); ++i) {
      for (std::size_t entry = 0; entry < kEntries; ++entry) {
        m_colours[i * kEntries + entry] = ColourAt(groups[i], entry) | (Has(used[i], entry) ? kUsed : 0);
      }
    }
  }
  const std::uint32_t* Of(std::size_t group) const { return &m_colours[group * kEntries]; }

 private:
  std::vector<std::uint32_t> m_colours;
};

// Whether two groups of a ColourTable agree in every entry either uses: an
// entry fails when either's top bit is set and the colours differ. Looked at
// 32 entries at a time, to stop early at a pair that differs.
bool AgreeWhereUsed(const std::uint32_t* a, const std::uint32_t* b) {
  constexpr std::size_t kStretch = 32;
  for (std::size_t first = 0; first < kEntries; first += kStretch) {
    const std::uint32_t* stretchA = a + first;
    const std::uint32_t* stretchB = b + first;
    std::uint32_t failed = 0;
    for (unsigned entry = 0; entry < kStretch; ++entry) {
      // All ones where either uses the entry: the top bit spread by an
      // arithmetic shift.
      const auto eitherUses =
          static_cast<std::uint32_t>(static_cast<std::int32_t>(stretchA[entry] | stretchB[entry]) >> 31);
      failed |= (stretchA[entry] ^ stretchB[entry]) & eitherUses;
    }
    if ((failed & ColourTable::kColour) != 0) return false;
  }
  return true;
}

// Whether a and b hold the same colour in every entry of entries.
bool AgreeOn(const PaletteUse& a, const PaletteUse& b, const EntryBits& entries) {
  for (std::size_t entry = 0; entry < kEntries; ++entry) {
    if (Has(entries, entry) && ColourAt(a, entry) != ColourAt(b, entry)) return false;
  }
  return true;
}

// Sorts the places 0 to column.size() - 1 by their colour in column, each
// colour's places ascending: a radix sort of three byte digits, the lowest
// first, each pass keeping the order of the last.
void SortByColour(const std::vector<std::uint32_t>& column, std::vector<std::uint32_t>& order,
                  std::vector<std::uint32_t>& scratch) {
  const std::size_t n = column.size();
  order.resize(n);
  scratch.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
  for (unsigned shift = 0; shift < 24; shift += 8) {
    std::array<std::uint32_t, 257> start{};
    for (std::uint32_t place : order) ++start[((column[place] >> shift) & 0xFFU) + 1];
    for (std::size_t digit = 1; digit < start.size(); ++digit) start[digit] += start[digit - 1];
    for (std::uint32_t place : order) scratch[start[(column[place] >> shift) & 0xFFU]++] = place;
    order.swap(scratch);
  }
}

// Calls visit(entry, column, order) for each entry of wanted, column the
// groups' colours there and order the groups sorted by them (SortByColour).
// The columns are gathered sixteen entries at a time, a 64-byte line of
// each group's colours read once for all sixteen.
template <typename Visit>
void ForEachEntrySorted(const ColourTable& colours, std::size_t n, const std::array<bool, kEntries>& wanted,
                        Visit visit) {
  constexpr std::size_t kBlock = 16;
  std::array<std::vector<std::uint32_t>, kBlock> columns;
  std::vector<std::uint32_t> order;
  std::vector<std::uint32_t> scratch;
  for (std::size_t first = 0; first < kEntries; first += kBlock) {
    if (std::none_of(wanted.begin() + static_cast<std::ptrdiff_t>(first),
                     wanted.begin() + static_cast<std::ptrdiff_t>(first + kBlock), [](bool want) { return want; })) {
      continue;
    }
    for (std::vector<std::uint32_t>& column : columns) column.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t* line = colours.Of(i) + first;
      for (std::size_t k = 0; k < kBlock; ++k) columns[k][i] = line[k] & ColourTable::kColour;
    }
    for (std::size_t k = 0; k < kBlock; ++k) {
      if (!wanted[first + k]) continue;
      SortByColour(columns[k], order, scratch);
      visit(first + k, columns[k], order);
    }
  }
}

// Calls visit(first, last) for each run of order of one colour.
template <typename Visit>
void ForEachRun(const std::vector<std::uint32_t>& column, const std::vector<std::uint32_t>& order, Visit visit) {
  for (std::size_t first = 0; first < order.size();) {
    std::size_t last = first + 1;
    while (last < order.size() && column[order[last]] == column[order[first]]) ++last;
    visit(first, last);
    first = last;
  }
}

// The groups compatible with each, by place, ascending; or none, with made
// false, past the limit.
struct PairSearch {
  std::vector<std::vector<std::uint32_t>> adjacent;
  std::uint64_t comparisons = 0;
  bool made = true;
};

PairSearch FindCompatiblePairs(std::span<const PaletteUse> groups, const std::vector<EntryBits>& used,
                               std::uint64_t maxComparisons) {
  const std::size_t n = groups.size();
  const ColourTable colours(groups, used);
  PairSearch search;
  auto pair = [&](std::uint32_t a, std::uint32_t b) {
    search.adjacent[a].push_back(b);
    search.adjacent[b].push_back(a);
  };
  // For each group that uses an entry, the one it uses whose colour the
  // fewest groups hold there: every group compatible with it is among them.
  std::vector<std::uint32_t> bestSize(n, UINT32_MAX);
  std::vector<std::uint16_t> bestEntry(n, 0);
  std::array<bool, kEntries> everyEntry{};
  everyEntry.fill(true);
  ForEachEntrySorted(colours, n, everyEntry, [&](std::size_t entry, const auto& column, const auto& order) {
    ForEachRun(column, order, [&](std::size_t first, std::size_t last) {
      const auto size = static_cast<std::uint32_t>(last - first);
      for (std::size_t k = first; k < last; ++k) {
        const std::uint32_t place = order[k];
        if (Has(used[place], entry) && size < bestSize[place]) {
          bestSize[place] = size;
          bestEntry[place] = static_cast<std::uint16_t>(entry);
        }
      }
    });
  });
  // A group that uses nothing is compatible with another that uses nothing
  // as well, and is met by every other group it is compatible with.
  std::vector<std::uint32_t> usingNothing;
  std::array<bool, kEntries> someoneBest{};
  for (std::size_t i = 0; i < n; ++i) {
    if (IsEmpty(used[i])) {
      usingNothing.push_back(static_cast<std::uint32_t>(i));
    } else {
      search.comparisons += bestSize[i] - 1;
      someoneBest[bestEntry[i]] = true;
    }
  }
  const std::uint64_t nothing = usingNothing.size();
  search.comparisons += nothing == 0 ? 0 : nothing * (nothing - 1) / 2;
  if (search.comparisons > maxComparisons) {
    search.made = false;
    return search;
  }
  search.adjacent.resize(n);
  for (std::size_t i = 0; i < usingNothing.size(); ++i) {
    for (std::size_t j = i + 1; j < usingNothing.size(); ++j) pair(usingNothing[i], usingNothing[j]);
  }
  std::vector<std::uint32_t> seekers;
  ForEachEntrySorted(colours, n, someoneBest, [&](std::size_t entry, const auto& column, const auto& order) {
    ForEachRun(column, order, [&](std::size_t first, std::size_t last) {
      seekers.clear();
      for (std::size_t k = first; k < last; ++k) {
        if (!IsEmpty(used[order[k]]) && bestEntry[order[k]] == entry) seekers.push_back(order[k]);
      }
      // The run's groups are met a few at a time, each few compared with
      // every seeker while their colours are at hand in the cache.
      constexpr std::size_t kFew = 16;
      for (std::size_t few = first; few < last; few += kFew) {
        const std::size_t end = std::min(last, few + kFew);
        for (std::uint32_t a : seekers) {
          for (std::size_t m = few; m < end; ++m) {
            const std::uint32_t b = order[m];
            // A pair of two groups that use entries is met from both; it
            // is taken from the lower one's side.
            if (b == a || (!IsEmpty(used[b]) && b < a)) continue;
            if (AgreeWhereUsed(colours.Of(a), colours.Of(b))) pair(a, b);
          }
        }
      }
    });
  });
  // Each list in order, without a sort: the relation is symmetric, so
  // going through the groups in order and putting each into the lists of
  // those it is compatible with writes every list ascending.
  std::vector<std::vector<std::uint32_t>> inOrder(n);
  for (std::size_t i = 0; i < n; ++i) inOrder[i].reserve(search.adjacent[i].size());
  for (std::uint32_t b = 0; b < n; ++b) {
    for (std::uint32_t a : search.adjacent[b]) inOrder[a].push_back(b);
    search.adjacent[b] = {};
  }
  search.adjacent = std::move(inOrder);
  return search;
}

// The greedy cover of the rules, over places; each set ascending.
std::vector<std::vector<std::uint32_t>> ChooseSets(std::span<const PaletteUse> groups,
                                                   const std::vector<std::vector<std::uint32_t>>& adjacent) {
  const std::size_t n = groups.size();
  std::vector<std::uint32_t> degree(n);
  std::vector<bool> covered(n, false);
  // The greatest key is the next to start a set: most compatible others,
  // then most files, then the lowest place. Keys wait in a heap as they were
  // when put; as degrees only fall, a key taken that is no longer the
  // group's goes back as it is now, and the first key taken that still is
  // is the greatest.
  using Key = std::tuple<std::uint32_t, std::uint64_t, std::uint32_t>;
  auto keyOf = [&](std::uint32_t place) { return Key{degree[place], groups[place].files, UINT32_MAX - place}; };
  std::priority_queue<Key> waiting;
  for (std::uint32_t i = 0; i < n; ++i) {
    degree[i] = static_cast<std::uint32_t>(adjacent[i].size());
    if (degree[i] > 0) waiting.push(keyOf(i));
  }
  auto isCompatible = [&](std::uint32_t a, std::uint32_t b) {
    return std::binary_search(adjacent[a].begin(), adjacent[a].end(), b);
  };
  std::vector<std::vector<std::uint32_t>> sets;
  while (!waiting.empty()) {
    const Key key = waiting.top();
    waiting.pop();
    const std::uint32_t seed = UINT32_MAX - std::get<2>(key);
    if (covered[seed] || degree[seed] == 0) continue;
    if (std::get<0>(key) != degree[seed]) {
      waiting.push(keyOf(seed));
      continue;
    }
    std::vector<std::uint32_t> joining;
    for (std::uint32_t other : adjacent[seed]) {
      if (!covered[other]) joining.push_back(other);
    }
    std::sort(joining.begin(), joining.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (groups[a].files != groups[b].files) return groups[a].files > groups[b].files;
      return a < b;
    });
    std::vector<std::uint32_t> members{seed};
    for (std::uint32_t candidate : joining) {
      if (std::all_of(members.begin(), members.end(),
                      [&](std::uint32_t member) { return isCompatible(candidate, member); })) {
        members.push_back(candidate);
      }
    }
    for (std::uint32_t member : members) covered[member] = true;
    for (std::uint32_t member : members) {
      for (std::uint32_t other : adjacent[member]) {
        if (!covered[other]) --degree[other];
      }
    }
    std::sort(members.begin(), members.end());
    sets.push_back(std::move(members));
  }
  return sets;
}

std::vector<EntryRange> DifferingEntries(std::span<const PaletteUse> groups, const std::vector<std::uint32_t>& places) {
  std::vector<EntryRange> ranges;
  for (std::size_t entry = 0; entry < kEntries; ++entry) {
    const std::uint32_t colour = ColourAt(groups[places.front()], entry);
    const bool differ = std::any_of(places.begin() + 1, places.end(),
                                    [&](std::uint32_t place) { return ColourAt(groups[place], entry) != colour; });
    if (!differ) continue;
    if (!ranges.empty() && ranges.back().last + 1U == entry) {
      ranges.back().last = static_cast<std::uint16_t>(entry);
    } else {
      ranges.push_back({static_cast<std::uint16_t>(entry), static_cast<std::uint16_t>(entry)});
    }
  }
  return ranges;
}

// The colours of a table's entries, ascending.
std::vector<std::uint32_t> SortedColours(const PaletteUse& group) {
  std::vector<std::uint32_t> colours(CountOf(group));
  for (std::size_t entry = 0; entry < colours.size(); ++entry) colours[entry] = ColourAt(group, entry);
  std::sort(colours.begin(), colours.end());
  return colours;
}

// A hash of a table's colours as a multiset: a sum of each colour mixed
// (the finalizer of SplitMix64), which no order changes, so that no table
// is sorted but those whose hash another shares. A fixed function: the
// classes come out in the same order on every run and system.
std::uint64_t MultisetHash(const PaletteUse& group) {
  auto mix = [](std::uint64_t value) {
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
  };
  std::uint64_t hash = mix(CountOf(group) + 0x100000000ULL);
  for (std::size_t entry = 0; entry < CountOf(group); ++entry) hash += mix(ColourAt(group, entry) + 1);
  return hash;
}

bool SameOrder(const PaletteUse& a, const PaletteUse& b) {
  if (CountOf(a) != CountOf(b)) return false;
  for (std::size_t entry = 0; entry < CountOf(a); ++entry) {
    if (ColourAt(a, entry) != ColourAt(b, entry)) return false;
  }
  return true;
}

std::vector<std::vector<std::uint32_t>> SameColourClasses(std::span<const PaletteUse> groups) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> hashed;
  for (std::uint32_t i = 0; i < groups.size(); ++i) {
    // A group without a table holds no colours to share.
    if (CountOf(groups[i]) > 0) hashed.emplace_back(MultisetHash(groups[i]), i);
  }
  std::sort(hashed.begin(), hashed.end());
  std::vector<std::vector<std::uint32_t>> classes;
  for (std::size_t first = 0; first < hashed.size();) {
    std::size_t last = first + 1;
    while (last < hashed.size() && hashed[last].first == hashed[first].first) ++last;
    if (last - first > 1) {
      // Tables of one hash are told apart exactly: each joins the first
      // class of its colours.
      std::vector<std::vector<std::uint32_t>> colours;
      std::vector<std::vector<std::uint32_t>> members;
      for (std::size_t k = first; k < last; ++k) {
        std::vector<std::uint32_t> sorted = SortedColours(groups[hashed[k].second]);
        auto same = std::find(colours.begin(), colours.end(), sorted);
        if (same == colours.end()) {
          colours.push_back(std::move(sorted));
          members.push_back({hashed[k].second});
        } else {
          members[static_cast<std::size_t>(same - colours.begin())].push_back(hashed[k].second);
        }
      }
      for (std::vector<std::uint32_t>& places : members) {
        // Groups of one table in one order (which distinct groups never
        // are) hold no other order.
        const bool anotherOrder = std::any_of(places.begin() + 1, places.end(), [&](std::uint32_t place) {
          return !SameOrder(groups[places.front()], groups[place]);
        });
        if (places.size() > 1 && anotherOrder) classes.push_back(std::move(places));
      }
    }
    first = last;
  }
  for (std::vector<std::uint32_t>& places : classes) {
    for (std::uint32_t& place : places) ++place;
  }
  std::sort(classes.begin(), classes.end());
  return classes;
}

}  // namespace

std::uint32_t ColourAt(const PaletteUse& group, std::size_t entry) {
  if (entry >= CountOf(group)) return 0;
  const std::uint8_t* rgb = &group.palette[entry * 3];
  return (std::uint32_t{rgb[0]} << 16) | (std::uint32_t{rgb[1]} << 8) | rgb[2];
}

std::array<std::uint64_t, 4> UsedEntries(const PaletteUse& group) {
  EntryBits bits{};
  const std::size_t count = group.usedKnown ? 0 : (CountOf(group) == 0 ? kEntries : CountOf(group));
  for (std::size_t entry = 0; entry < kEntries; ++entry) {
    if (entry < count || (group.usedKnown && group.used[entry] > 0)) bits[entry / 64] |= std::uint64_t{1} << (entry % 64);
  }
  return bits;
}

bool Compatible(const PaletteUse& a, const PaletteUse& b) {
  return AgreeOn(a, b, Union(UsedEntries(a), UsedEntries(b)));
}

PaletteMerges FindPaletteMerges(std::span<const PaletteUse> groups, MergeLimits limits) {
  PaletteMerges merges;
  merges.sameColours = SameColourClasses(groups);
  std::vector<EntryBits> used(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) used[i] = UsedEntries(groups[i]);
  PairSearch search = FindCompatiblePairs(groups, used, limits.maxComparisons);
  merges.comparisons = search.comparisons;
  if (!search.made) {
    merges.compatibilitySought = false;
    return merges;
  }
  std::vector<std::vector<std::uint32_t>>& adjacent = search.adjacent;
  for (std::vector<std::uint32_t>& places : ChooseSets(groups, adjacent)) {
    MergeSet set;
    set.differing = DifferingEntries(groups, places);
    for (std::uint32_t place : places) set.groups.push_back(place + 1);
    merges.sets.push_back(std::move(set));
  }
  merges.compatible = std::move(adjacent);
  for (std::vector<std::uint32_t>& others : merges.compatible) {
    for (std::uint32_t& other : others) ++other;
  }
  return merges;
}

std::string JoinedNumbers(std::span<const std::uint32_t> numbers) {
  std::string text;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) text += i + 1 == numbers.size() ? " and " : ", ";
    text += std::to_string(numbers[i]);
  }
  return text;
}

std::string JoinedRanges(std::span<const EntryRange> ranges) {
  std::string text;
  for (const EntryRange& range : ranges) {
    if (!text.empty()) text += ", ";
    text += std::to_string(range.first);
    if (range.last != range.first) text += "\u2013" + std::to_string(range.last);
  }
  return text;
}

std::vector<std::string> MergeSummary(const PaletteMerges& merges) {
  std::vector<std::string> lines;
  for (const MergeSet& set : merges.sets) {
    std::string line = "groups " + JoinedNumbers(set.groups) + " could share one palette: ";
    if (set.differing.empty()) {
      line += "they differ in no entry";
    } else {
      const bool one = set.differing.size() == 1 && set.differing.front().first == set.differing.front().last;
      line += std::string("they differ only in unused ") + (one ? "entry " : "entries ") + JoinedRanges(set.differing);
    }
    lines.push_back(std::move(line));
  }
  for (const std::vector<std::uint32_t>& sameColours : merges.sameColours) {
    lines.push_back("groups " + JoinedNumbers(sameColours) + " hold the same colours in " +
                    (sameColours.size() == 2 ? "another order" : "other orders"));
  }
  if (!merges.compatibilitySought) {
    lines.push_back("groups that could share one palette were not sought: it would take " +
                    std::to_string(merges.comparisons) + " comparisons of palettes");
  }
  return lines;
}

}  // namespace hueward
