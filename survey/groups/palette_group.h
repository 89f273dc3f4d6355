// Palette groups: one entry per distinct global colour table, with the files
// that carry it, kept in the order the palettes were first met.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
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

// The ordered, growable table of groups. Merging goes through a hash index on
// the palette bytes, so it costs O(1) expected per file however many groups
// there are; the observable results are those of a linear search from the
// first entry.
class CPaletteGroupTable {
 public:
  // Adds one file: adds its name to the group with an equal palette and
  // counts it, or appends a new group of one at the end.
  void Merge(const CPaletteGroup& candidate);
  // colours is the colour count the file's header declares.
  void Merge(const Palette& palette, std::string_view fileName, std::uint16_t colours = 0);

  // Appends a group whose palette no group of the table has, as it stands:
  // for a caller that has already told palettes apart.
  void Append(CPaletteGroup group);

  // Reorders the groups into exactly the order the exchange procedure
  // (for every i, for every j: exchange when count[i] < count[j]) leaves them,
  // ties included, in O(n log n).
  void SortByCount();

  // Lets go of the merge index once no more files will come, so that only the
  // groups themselves stay in memory. A later Merge rebuilds it.
  void ReleaseIndex();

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
  const CPaletteGroup& operator[](std::size_t i) const { return m_groups[m_order[i]]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, m_order.size()}; }

  // Builds a table from groups as given, in that order, without merging;
  // for tests and benchmarks of the sort.
  static CPaletteGroupTable FromGroups(std::vector<CPaletteGroup> groups);

 private:
  void RebuildIndex();
  void InsertIntoIndex(std::uint32_t group);

  // The groups where they were made, in the order met. A deque, so that a
  // group never moves once made: growing copies no palettes, and sorting
  // reorders m_order alone.
  std::deque<CPaletteGroup> m_groups;
  // Table order: m_order[i] is where the i-th group of the table is kept.
  std::vector<std::uint32_t> m_order;
  // Open addressing over m_groups: each slot holds a group's place + 1 (0 is
  // empty); the hash of each group is kept beside it so that probing and
  // growing compare 8 bytes, not 768.
  std::vector<std::uint32_t> m_slots;
  std::vector<std::uint64_t> m_hashes;
  bool m_indexed = true;
};

// The permutation the exchange procedure applies to a sequence of counts:
// result[k] is the position, in the input, of the element that ends at k.
std::vector<std::uint32_t> ExchangeSortOrder(const std::vector<std::uint32_t>& counts);

}  // namespace hueward
