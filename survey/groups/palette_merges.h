// Which palette groups could be one: groups whose files' pixels never tell
// their palettes apart could share one table, and groups whose tables hold
// the same colours in another order could share one after their files are
// re-indexed. Pure functions of what the deep survey found of each group.
//
// The rules:
// - A group uses an entry when a pixel of one of its files has that index.
//   A group whose files could not be decoded uses every entry its table has
//   (entries 0 to colourCount - 1), and one that has no table either uses
//   all 256: nothing is known of it, so every entry counts.
// - An index a pixel uses past the table's colour count is a fault in the
//   file, but the decoder shows it, as the colour the padded table holds
//   there: zero. It counts as used, with the colour zero, whatever bytes the
//   palette holds past the count; so does every other entry past the count,
//   which, unused, never matters.
// - Two groups are compatible when their palettes hold the same colour in
//   every entry that either group uses: one palette can then serve both.
// - A merge set is a set of groups every two of which are compatible. That
//   is enough for the whole set to share one palette: an entry that a member
//   X uses holds X's colour in every other member, since X is compatible
//   with each of them, so all members agree on every entry any member uses,
//   and any member's palette serves them all. The set needs no check of its
//   own beyond its pairs.
// - Sets are chosen greedily: among the groups in no set yet, the one with
//   the most compatible others in no set yet (ties: more files, then the
//   lower number) starts a set; the others compatible with it join in the
//   order of most files (ties: the lower number), each one only when it is
//   compatible with every member already in; repeated while a group in no set
//   has a compatible other in no set. Each group is in one set at most.
// - Two groups hold the same colours in another order when their tables
//   have the same colour count and the same colours as a multiset (each
//   colour as many times). That is what re-indexing a file's pixels onto the
//   other table needs, losslessly and whatever the pixels use; it is known
//   of groups whose files could not be decoded too, and it tells of the
//   tables the report shows, not of some of their entries. Being an
//   equivalence, it is given as classes of groups: every two of a class hold
//   the same colours, and the result stays as large as the groups are many.
//
// The cost: the compatible pairs are found through an index of entries and
// colours. For each group, of the entries it uses, the one whose colour the
// fewest groups hold there is chosen, and only those groups are compared
// with it (a compatible group holds that colour there). The index is the
// groups sorted by their colour at each entry, a radix sort each, made twice
// (once to choose, once to compare) so that it is never kept whole: O(256 n)
// time; the memory beyond the input is a word for each group's entry, 1 KB
// a group, which the comparisons read side by side, and the lists found.
// The comparisons number at most the sum of the chosen buckets' sizes,
// known before any is made; past MergeLimits::maxComparisons the search is
// not made and the result says so. Groups that differ in few entries and
// use few make that many: every two of a thousand such groups are a pair.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "survey/format/palette.h"

namespace hueward {

// What the deep survey found of one palette group.
struct PaletteUse {
  Palette palette{};
  // The entries the table has, 0 to 256 (a group's most, where its files
  // declare tables of different sizes).
  std::uint16_t colourCount = 0;
  // How many pixels, of all the group's files, use each entry.
  std::array<std::uint64_t, 256> used{};
  // False when the group's files could not be decoded: used says nothing.
  bool usedKnown = true;
  // How many files the group has.
  std::uint64_t files = 0;
};

// Entries first to last, both included.
struct EntryRange {
  std::uint16_t first = 0;
  std::uint16_t last = 0;
  bool operator==(const EntryRange&) const = default;
};

// Groups that could share one palette, by number (from 1, in report order),
// ascending, at least two.
struct MergeSet {
  std::vector<std::uint32_t> groups;
  // The entries in which the members' palettes differ, none used by any
  // member.
  std::vector<EntryRange> differing;
};

struct MergeLimits {
  // The most comparisons of two groups the compatibility search may make:
  // some ten seconds' work, and were each a compatible pair, some 300 MB of
  // lists (and twice that while they are put in order).
  std::uint64_t maxComparisons = 40'000'000;
};

struct PaletteMerges {
  // compatible[i]: the numbers of the groups compatible with group i + 1,
  // ascending.
  std::vector<std::vector<std::uint32_t>> compatible;
  // The merge sets, in the order the greedy cover chose them.
  std::vector<MergeSet> sets;
  // Classes of two or more groups that hold the same colours in another
  // order, each ascending, in the order of their first member.
  std::vector<std::vector<std::uint32_t>> sameColours;
  // False when the compatibility search was not made: it would have made
  // comparisons comparisons, past the limit. compatible is then empty and
  // there are no sets; sameColours is found all the same.
  bool compatibilitySought = true;
  std::uint64_t comparisons = 0;
};

// The entries group uses, as the rules above have it.
std::array<std::uint64_t, 4> UsedEntries(const PaletteUse& group);

// The colour of an entry as the rules above compare it: red, green, blue in
// the low 24 bits; zero past the colour count.
std::uint32_t ColourAt(const PaletteUse& group, std::size_t entry);

// Whether a and b are compatible.
bool Compatible(const PaletteUse& a, const PaletteUse& b);

// Everything above of groups, numbered from 1 in their order.
PaletteMerges FindPaletteMerges(std::span<const PaletteUse> groups, MergeLimits limits = {});

// "3", "3 and 7", "3, 7 and 9".
std::string JoinedNumbers(std::span<const std::uint32_t> numbers);

// "5", "200–255", "5, 200–255" (an en dash, U+2013, in UTF-8).
std::string JoinedRanges(std::span<const EntryRange> ranges);

// The summary's sentences, one a line, in order: the sets, then the classes
// of the same colours, then a note when the compatibility search was not
// made.
std::vector<std::string> MergeSummary(const PaletteMerges& merges);

}  // namespace hueward
