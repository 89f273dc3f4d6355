// Palette groups: one entry per distinct global colour table, with the files
// that carry it, kept in the order the palettes were first met.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hueward {

// 256 entries of red, green, blue; entries past a file's colour count are zero,
// so palettes of different sizes compare as their padded 768 bytes.
constexpr std::size_t kPaletteBytes = 256 * 3;
using Palette = std::array<std::uint8_t, kPaletteBytes>;

struct CPaletteGroup {
  Palette m_palette{};
  // Bare file names in the order met, joined by ", ".
  std::string m_files;
  std::uint32_t m_count = 0;

  // Palette equality: only the 768 palette bytes take part.
  bool HasSamePalette(const CPaletteGroup& other) const { return m_palette == other.m_palette; }
};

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
  // Adds one file: appends ", name" to the group with an equal palette and
  // counts it, or appends a new group of one at the end.
  void Merge(const CPaletteGroup& candidate);
  void Merge(const Palette& palette, std::string_view fileName);

  // Reorders the groups into exactly the order the exchange procedure
  // (for every i, for every j: exchange when count[i] < count[j]) leaves them,
  // ties included, in O(n log n).
  void SortByCount();

  // Lets go of the merge index once no more files will come, so that only the
  // groups themselves stay in memory. A later Merge rebuilds it.
  void ReleaseIndex();

  std::size_t size() const { return m_groups.size(); }
  bool empty() const { return m_groups.empty(); }
  const CPaletteGroup& operator[](std::size_t i) const { return m_groups[i]; }
  std::vector<CPaletteGroup>::const_iterator begin() const { return m_groups.begin(); }
  std::vector<CPaletteGroup>::const_iterator end() const { return m_groups.end(); }

  // Builds a table from groups as given, in that order, without merging;
  // for tests and benchmarks of the sort.
  static CPaletteGroupTable FromGroups(std::vector<CPaletteGroup> groups);

 private:
  void RebuildIndex();
  void InsertIntoIndex(std::uint32_t group);

  std::vector<CPaletteGroup> m_groups;
  // Open addressing over group indices: each slot holds index + 1 (0 is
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
