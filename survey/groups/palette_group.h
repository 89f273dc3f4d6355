// Palette groups: one entry per distinct global colour table, with the files
// that carry it, kept in the order the palettes were first met.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "survey/format/palette.h"

namespace hueward {

struct CPaletteGroup {
  Palette m_palette{};
  // Bare file names in the order met, each after the one before and a zero
  // byte, which no file name can hold: the names are kept whole, also one
  // that holds ", ". The report joins them with ", " (JoinedFiles).
  std::string m_files;
  std::uint32_t m_count = 0;
  // The smallest and largest colour count the group's files declare: their
  // tables are equal once padded, but may be of different sizes. 0 when not
  // known (a group made from a candidate).
  std::uint16_t m_fewestColours = 0;
  std::uint16_t m_mostColours = 0;
  // How many of the files declare no global colour table (the flag is off):
  // their "table" is the bytes that follow the header, grouped as a table
  // all the same.
  std::uint32_t m_withoutTable = 0;
  // The fewest whole table entries a file of the group holds before the
  // file ends inside its table (the rest is read as zeros); kWholeTables
  // when every file holds its whole table.
  static constexpr std::uint16_t kWholeTables = 0xFFFF;
  std::uint16_t m_entriesBeforeEnd = kWholeTables;
};

// What stands between two names in m_files.
inline constexpr char kFileSeparator = '\0';

// Adds a name at the end of m_files.
void AddFile(std::string& files, std::string_view name);

// The names of m_files, one by one.
std::vector<std::string_view> SplitFiles(std::string_view files);

// Appends the names of m_files to out, each after the one before and ", ",
// as the report writes them; at most about limit bytes of them.
void AppendJoinedFiles(std::string_view files, std::string& out,
                       std::size_t limit = std::string::npos);
// The same, as a string of its own.
std::string JoinedFiles(std::string_view files, std::size_t limit = std::string::npos);

// Count order: strictly fewer files orders first.
inline bool OrdersBeforeByCount(const CPaletteGroup& a, const CPaletteGroup& b) {
  return a.m_count < b.m_count;
}

// The ordered, growable table of groups, each of a palette no other group
// has: the survey tells palettes apart as it reads them (PaletteInterner)
// and forms the groups (GroupFormer) in the order their palettes were first
// met.
class CPaletteGroupTable {
 public:
  CPaletteGroupTable() = default;
  CPaletteGroupTable(const CPaletteGroupTable& other);
  CPaletteGroupTable& operator=(const CPaletteGroupTable& other);
  CPaletteGroupTable(CPaletteGroupTable&& other) noexcept;
  CPaletteGroupTable& operator=(CPaletteGroupTable&& other) noexcept;
  ~CPaletteGroupTable();

  // Appends a group, as it stands.
  void Append(CPaletteGroup group);

  // Groups are kept in blocks of kBlock, each of kBlockBytes mapped from
  // the system (MapPages): a group never moves once made, so growing
  // copies no palettes and sorting reorders the table's order alone; a block
  // lets go of its groups at once (where a group to each allocation, as a
  // deque keeps groups this large, took longer to let go of than to sort);
  // and the groups can be made where their palettes were first put.
  static constexpr std::size_t kBlock = 4096;
  static constexpr std::size_t kBlockBytes = kBlock * sizeof(CPaletteGroup);
  // The table of groups made in blocks (kBlockBytes each, from MapPages),
  // of which places 0 to made - 1 hold a group; order is the table's order,
  // each a place. The table owns the blocks from now on.
  static CPaletteGroupTable Adopt(std::vector<CPaletteGroup*> blocks, std::size_t made,
                                  std::vector<std::uint32_t> order) noexcept;

  // Reorders the groups into exactly the order the exchange procedure
  // (for every i, for every j: exchange when count[i] < count[j]) leaves them,
  // ties included, in O(n log n).
  void SortByCount();

  // The groups in table order: first met until sorted, then by count.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = CPaletteGroup;
    using difference_type = std::ptrdiff_t;
    using pointer = const CPaletteGroup*;
    using reference = const CPaletteGroup&;

    const_iterator(const CPaletteGroupTable* table, std::size_t position)
        : m_table(table), m_position(position) {}
    reference operator*() const { return (*m_table)[m_position]; }
    pointer operator->() const { return &(*m_table)[m_position]; }
    const_iterator& operator++() {
      ++m_position;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++m_position;
      return before;
    }
    bool operator==(const const_iterator& other) const { return m_position == other.m_position; }

   private:
    const CPaletteGroupTable* m_table;
    std::size_t m_position;
  };

  std::size_t size() const { return m_order.size(); }
  bool empty() const { return m_order.empty(); }
  const CPaletteGroup& operator[](std::size_t i) const { return At(m_order[i]); }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, m_order.size()}; }

  // Builds a table from groups as given, in that order; for tests and
  // benchmarks of the sort.
  static CPaletteGroupTable FromGroups(std::vector<CPaletteGroup> groups);

 private:
  const CPaletteGroup& At(std::size_t place) const { return m_blocks[place / kBlock][place % kBlock]; }
  CPaletteGroup* PlaceOf(std::size_t place) { return &m_blocks[place / kBlock][place % kBlock]; }
  // Blocks for count groups in all.
  void MakeRoom(std::size_t count);
  void Clear() noexcept;

  std::vector<CPaletteGroup*> m_blocks;
  std::size_t m_made = 0;  // groups made, in the order met
  // Table order: m_order[i] is where the i-th group of the table is kept.
  std::vector<std::uint32_t> m_order;
};

// The permutation the exchange procedure applies to a sequence of counts:
// result[k] is the position, in the input, of the element that ends at k.
std::vector<std::uint32_t> ExchangeSortOrder(const std::vector<std::uint32_t>& counts);

}  // namespace hueward
