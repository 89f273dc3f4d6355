/*
 * Checks the search for palette groups that could share one palette, and for groups holding the
 * same colours in another order. Small builders make a PaletteUse from a common base table and
 * then alter single entries, the usage or the file count, so that the rows of a test differ in
 * known places. Rows go through Compatible, UsedEntries, FindPaletteMerges or MergeSummary, and
 * groups are named by numbers that start at 1, not by vector index. The random test near the end
 * holds the search against a plain comparison of every two groups.
 */
#include "survey/groups/palette_merges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace hueward {
namespace {

// A colour of the base table: every entry a colour of its own.
std::uint32_t BaseColour(std::size_t entry) { return static_cast<std::uint32_t>(0x102030U + entry * 0x010101U); }

// The palette is a flat run of red, green and blue bytes, so entry 5 lies at bytes 15 to 17. The
// casts keep eight bits each and so drop a carry above 24 bits: the base colour of entry 255 comes
// to 0x110202F and is stored as 0x10202F, which is still unlike the other 255.
void SetColour(PaletteUse& group, std::size_t entry, std::uint32_t colour) {
  group.palette[entry * 3] = static_cast<std::uint8_t>(colour >> 16);
  group.palette[entry * 3 + 1] = static_cast<std::uint8_t>(colour >> 8);
  group.palette[entry * 3 + 2] = static_cast<std::uint8_t>(colour);
}

// A group of the base table's first count entries (the rest zero, as a
// padded table is), whose pixels use the entries uses, once each.
PaletteUse Group(std::initializer_list<std::size_t> uses, std::uint16_t count = 256, std::uint64_t files = 1) {
  PaletteUse group;
  group.colourCount = count;
  // No base colour is stored as zero, so a table cut short at count differs from the full one in
  // each entry past its end. Several rows depend on that.
  for (std::size_t entry = 0; entry < count; ++entry) SetColour(group, entry, BaseColour(entry));
  for (std::size_t entry : uses) group.used[entry] = 1;
  group.files = files;
  return group;
}

// The same group with other colours in some entries.
PaletteUse With(PaletteUse group, std::initializer_list<std::pair<std::size_t, std::uint32_t>> colours) {
  // Leaves colourCount alone, so a colour can also be put past the end of a short table, to show
  // that such bytes are not looked at.
  for (const auto& [entry, colour] : colours) SetColour(group, entry, colour);
  return group;
}

// Clears the counts together with the flag, so that what the group uses can follow from its
// colourCount alone: 16 stands for entries 0 to 15, and 0 for all 256.
PaletteUse Unknown(PaletteUse group) {
  group.usedKnown = false;
  group.used = {};
  return group;
}

// Changes the weight that decides which group starts a set or joins it first, and leaves the table
// and its usage as they are.
PaletteUse Files(PaletteUse group, std::uint64_t files) {
  group.files = files;
  return group;
}

// Keeps the order in which the sets were chosen and drops their differing ranges, so the tests of
// membership need not spell those out.
std::vector<std::vector<std::uint32_t>> SetsOf(const PaletteMerges& merges) {
  std::vector<std::vector<std::uint32_t>> sets;
  for (const MergeSet& set : merges.sets) sets.push_back(set.groups);
  return sets;
}

// No entry of the base table has this colour, so putting it anywhere within a group's table makes
// a real difference from the base.
constexpr std::uint32_t kRed = 0xFF0000;

// Compatibility is agreement on every entry either group uses, whatever the
// others hold; it is the same both ways round.
TEST(PaletteMerges, CompatibleWhenEveryUsedEntryAgrees) {
  struct Row {
    const char* why;
    PaletteUse a;
    PaletteUse b;
    bool compatible;
  };
  // An unknown group of 16 entries counts 0 to 15, so red in entry 15 breaks the match and red in
  // entry 16 does not. Group({20}, 16) uses an index past its table and reads zero there: it
  // matches a table whose entry 20 is zero, but not the base table. With no table and no known
  // usage all 256 entries count, as zeros, which two empty tables share and a full one does not.
  const std::vector<Row> rows = {
      {"the same table", Group({0, 1, 2}), Group({0, 1, 2}), true},
      {"different only in entries neither uses", Group({0, 1, 2}), With(Group({0, 1}), {{200, kRed}, {255, 0}}), true},
      {"different in an entry only one of them uses", Group({0, 1, 2}), With(Group({0, 1}), {{2, kRed}}), false},
      {"different in an entry both use", Group({0, 5}), With(Group({5}), {{5, kRed}}), false},
      {"different sets of used entries, agreeing on all of them", Group({0, 1}), Group({7, 9}), true},
      {"both use nothing", Group({}), With(Group({}), {{0, kRed}}), true},
      {"one uses nothing, the other an entry in which they differ", Group({}), With(Group({3}), {{3, kRed}}),
       false},
      {"usage unknown: every entry of the table counts", Unknown(Group({}, 16)), With(Group({0}), {{15, kRed}}),
       false},
      {"usage unknown: entries past its table do not count", Unknown(Group({}, 16)), With(Group({0}), {{16, kRed}}),
       true},
      {"usage unknown and no table: all 256 count", Unknown(Group({}, 0)), Group({0}, 0), true},
      {"usage unknown and no table, against a table", Unknown(Group({}, 0)), Group({}), false},
      {"an index past the table is used as zero, and matches a zero", Group({20}, 16), With(Group({}), {{20, 0}}),
       true},
      {"an index past the table is used as zero, not as the other's colour", Group({20}, 16), Group({}), false},
      {"bytes past the count are read as zero", With(Group({20}, 16), {{20, kRed}}), With(Group({}), {{20, 0}}),
       true},
      {"a smaller table serves when its entries are all that is used", Group({0, 15}, 16), Group({3}), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(Compatible(row.a, row.b), row.compatible);
    EXPECT_EQ(Compatible(row.b, row.a), row.compatible);
    // The same pair goes through the search as groups 1 and 2, so a shortcut there that disagrees
    // with Compatible shows up in the row that provokes it.
    const std::vector<PaletteUse> groups = {row.a, row.b};
    const PaletteMerges merges = FindPaletteMerges(groups);
    // Fatal, because the next two lines index both elements. A group without partners still has
    // its own, empty, list.
    ASSERT_EQ(merges.compatible.size(), 2U);
    EXPECT_EQ(merges.compatible[0], row.compatible ? std::vector<std::uint32_t>{2} : std::vector<std::uint32_t>{});
    EXPECT_EQ(merges.compatible[1], row.compatible ? std::vector<std::uint32_t>{1} : std::vector<std::uint32_t>{});
  }
}

// The entries a group counts as used, which the search indexes.
TEST(PaletteMerges, UsedEntriesFollowTheRules) {
  struct Row {
    const char* why;
    PaletteUse group;
    std::vector<std::size_t> entries;
  };
  // The expected answer where neither usage nor a table is known: entries 0 to 255 in ascending
  // order.
  std::vector<std::size_t> all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  // Known usage is taken as it stands, even past the table: index 40 counts in a table of 32. The
  // table's length matters only once usage is unknown. Entries 3, 64 and 255 fall in the first,
  // second and last of the four words.
  const std::vector<Row> rows = {
      {"the entries pixels use", Group({3, 64, 255}), {3, 64, 255}},
      {"an index past the table", Group({1, 40}, 32), {1, 40}},
      {"unknown usage: the table's entries", Unknown(Group({}, 4)), {0, 1, 2, 3}},
      {"unknown usage of no table: every entry", Unknown(Group({}, 0)), all},
      {"nothing used", Group({}), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const std::array<std::uint64_t, 4> bits = UsedEntries(row.group);
    std::vector<std::size_t> entries;
    for (std::size_t entry = 0; entry < 256; ++entry) {
      // Each word holds 64 entries: entry 64 is bit 0 of word 1, and entry 255 is bit 63 of word
      // 3. Going upwards gives the sorted list that the rows expect.
      if ((bits[entry / 64] >> (entry % 64)) & 1U) entries.push_back(entry);
    }
    EXPECT_EQ(entries, row.entries);
  }
}

// The sets the greedy cover chooses: the group with most compatible others
// starts one, the others join by most files, each only when compatible with
// every member in.
TEST(PaletteMerges, ChoosesSetsByTheGreedyRule) {
  struct Row {
    const char* why;
    std::vector<PaletteUse> groups;
    std::vector<std::vector<std::uint32_t>> sets;
  };
  // A chain: 1 ~ 2 and 2 ~ 3, but 1 and 3 differ in entry 2, which 3 uses.
  const PaletteUse chainFirst = With(Group({0}), {{2, kRed}});
  // First and middle use only entries 0 and 1, where both hold base colours, so their different
  // entry 2 does not matter between them. The last group does use entry 2 and has the middle's
  // green there, which lets it join the middle but not the first.
  const PaletteUse chainMiddle = With(Group({1}), {{2, 0x00FF00}});
  const PaletteUse chainLast = With(Group({2}), {{2, 0x00FF00}});
  // Sets stand in the order chosen, members in ascending order. In the row where group 4 has 9
  // files, group 3 starts with three compatible others; 4 joins before 1 and 2 and, holding entry
  // 1 otherwise, shuts them out, which gives {3, 4} and then {1, 2}. With equal files 1 joins
  // first, then 2, and 4 is left alone. In the row of unknown usage, group 2 matches both others
  // and starts; 1 joins by its lower number, and 3 differs from it in entry 10.
  const std::vector<Row> rows = {
      {"two that differ only in unused entries", {Group({0}), With(Group({1}), {{9, kRed}})}, {{1, 2}}},
      {"two that differ in a used entry", {Group({0}), With(Group({0}), {{0, kRed}})}, {}},
      {"three pairwise compatible make one set",
       {Group({0}), With(Group({1}), {{9, kRed}}), With(Group({2}), {{10, kRed}})},
       {{1, 2, 3}}},
      {"a chain: the middle starts, the last joins with more files",
       {Files(chainFirst, 1), Files(chainMiddle, 1), Files(chainLast, 5)},
       {{2, 3}}},
      {"a chain: the middle starts, the first joins with more files",
       {Files(chainFirst, 5), Files(chainMiddle, 1), Files(chainLast, 1)},
       {{1, 2}}},
      {"a chain: equal files, the lower number joins", {chainFirst, chainMiddle, chainLast}, {{1, 2}}},
      // 1, 2, 3 use entry 0 alike; 4 uses entry 1, which 1 and 2 hold
      // otherwise than 3 and 4: 3 has the most compatible others.
      {"a group in a set is in no other: 4 stays out though compatible with 3",
       {With(Group({0}), {{1, kRed}}), With(Group({0}), {{1, kRed}, {7, 0}}), Group({0}), Group({1})},
       {{1, 2, 3}}},
      {"the one of most files joins first, and keeps out those not compatible with it",
       {With(Group({0}), {{1, kRed}}), With(Group({0}), {{1, kRed}, {7, 0}}), Group({0}), Files(Group({1}), 9)},
       {{3, 4}, {1, 2}}},
      {"two sets apart, the one of more compatible others first",
       {Group({0}), With(Group({0}), {{0, kRed}}), With(Group({0}), {{0, kRed}, {5, 0}}),
        With(Group({0}), {{0, kRed}, {6, 0}}), With(Group({0}), {{9, 0}})},
       {{2, 3, 4}, {1, 5}}},
      {"ties of compatible others and of files go to the lower number",
       {Group({0}), With(Group({0}), {{0, kRed}}), With(Group({0}), {{0, kRed}, {5, 0}}),
        With(Group({0}), {{9, 0}})},
       {{1, 4}, {2, 3}}},
      {"ties of compatible others go to more files",
       {Group({0}), With(Group({0}), {{0, kRed}}), Files(With(Group({0}), {{0, kRed}, {5, 0}}), 3),
        With(Group({0}), {{9, 0}})},
       {{2, 3}, {1, 4}}},
      {"a group of unknown usage joins where its whole table agrees",
       {Unknown(Group({}, 16)), With(Group({3}), {{100, kRed}}), With(Group({3}), {{10, kRed}})},
       {{1, 2}}},
      {"groups that use nothing share with each other", {Group({}), With(Group({}), {{0, kRed}})}, {{1, 2}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const PaletteMerges merges = FindPaletteMerges(row.groups);
    // With the default options these few groups stay under the limit, so an empty list of sets
    // means that none was found, not that none was sought.
    EXPECT_TRUE(merges.compatibilitySought);
    EXPECT_EQ(SetsOf(merges), row.sets);
  }
}

// Each set tells where its members' palettes differ, as ranges of entries.
TEST(PaletteMerges, SetsTellTheEntriesInWhichTheyDiffer) {
  struct Row {
    const char* why;
    std::vector<PaletteUse> groups;
    std::vector<EntryRange> differing;
  };
  // Ranges include both ends, so a lone entry 5 is {5, 5}. A table of 200 entries reads as zero
  // from 200 on, which differs from the base colours up to 255 and gives {200, 255}. The changed
  // entries are ones that no group of the row uses; otherwise there would be no set to report on.
  const std::vector<Row> rows = {
      {"one entry", {Group({0}), With(Group({0}), {{5, kRed}})}, {{5, 5}}},
      {"a run and an entry", {Group({0}), With(Group({0}), {{5, kRed}}), Group({0}, 200)}, {{5, 5}, {200, 255}}},
      {"the first and the last entries", {Group({1}), With(Group({1}), {{0, kRed}, {255, kRed}})}, {{0, 0}, {255, 255}}},
      {"entries past a smaller table, read as zero", {Group({0}, 254), Group({1})}, {{254, 255}}},
      {"no entry, where only the bytes past the count differ",
       {With(Group({0}, 254), {{255, kRed}}), With(Group({1}, 254), {{254, 0x00FF00}})},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const PaletteMerges merges = FindPaletteMerges(row.groups);
    // Fatal, since sets[0] is read next; a row whose groups were not compatible would have no set.
    ASSERT_EQ(merges.sets.size(), 1U);
    EXPECT_EQ(merges.sets[0].differing, row.differing);
  }
}

// Tables of the same colours, each as many times, in another order.
TEST(PaletteMerges, FindsTheSameColoursInAnotherOrder) {
  // Builds a table from the listed colours alone, with colourCount equal to their number, so its
  // length is part of what is compared.
  auto table = [](std::vector<std::uint32_t> colours, bool known = true) {
    PaletteUse group;
    group.colourCount = static_cast<std::uint16_t>(colours.size());
    for (std::size_t entry = 0; entry < colours.size(); ++entry) SetColour(group, entry, colours[entry]);
    group.usedKnown = known;
    // Every entry used: no two of these could share one palette as they are.
    if (known) group.used.fill(1);
    return group;
  };
  struct Row {
    const char* why;
    std::vector<PaletteUse> groups;
    std::vector<std::vector<std::uint32_t>> classes;
  };
  // Colours are compared with their multiplicity: {1, 2, 2, 3} and {1, 2, 3, 3} have the same set
  // of colours but are not the same table reordered. The third table {1, 2} would equal {1, 2, 0}
  // if its zero padding were counted, so only the real length keeps it out. Identical tables make
  // no class, and classes are listed by their lowest member.
  const std::vector<Row> rows = {
      {"two entries exchanged", {table({1, 2, 3, 4}), table({1, 3, 2, 4})}, {{1, 2}}},
      {"the same set of colours, but not as many times each", {table({1, 2, 2, 3}), table({1, 2, 3, 3})}, {}},
      {"a colour more", {table({1, 2, 3}), table({3, 2, 1, 4})}, {}},
      {"a zero entry counts as a colour", {table({0, 1, 2}), table({1, 2, 0}), table({1, 2})}, {{1, 2}}},
      {"the same table twice is no other order", {table({1, 2, 3}), table({1, 2, 3})}, {}},
      {"three orders and one other table",
       {table({1, 2, 3}), table({9, 8, 7}), table({3, 1, 2}), table({2, 3, 1}), table({8, 7, 9})},
       {{1, 3, 4}, {2, 5}}},
      {"usage unknown", {table({5, 6}, false), table({6, 5}, false)}, {{1, 2}}},
      {"tables with no colours", {table({}), table({})}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(FindPaletteMerges(row.groups).sameColours, row.classes);
  }
}

// The summary's words: numbers joined with "and", ranges with an en dash.
TEST(PaletteMerges, JoinsNumbersAndRanges) {
  const std::vector<std::pair<std::vector<std::uint32_t>, std::string>> numbers = {
      {{}, ""}, {{3}, "3"}, {{3, 7}, "3 and 7"}, {{3, 7, 9}, "3, 7 and 9"}, {{1, 2, 10, 200}, "1, 2, 10 and 200"}};
  for (const auto& [list, text] : numbers) EXPECT_EQ(JoinedNumbers(list), text);
  // The literals are split after the dash because a hex escape takes in all hex digits that follow
  // it: without the break, \x93 and 255 would be read as one escape. Ranges are joined with commas
  // only, without an "and".
  const std::vector<std::pair<std::vector<EntryRange>, std::string>> ranges = {
      {{}, ""},
      {{{5, 5}}, "5"},
      {{{200, 255}}, "200\xE2\x80\x93" "255"},
      {{{0, 0}, {200, 255}}, "0, 200\xE2\x80\x93" "255"},
      {{{1, 2}, {4, 4}, {6, 9}}, "1\xE2\x80\x93" "2, 4, 6\xE2\x80\x93" "9"},
  };
  for (const auto& [list, text] : ranges) EXPECT_EQ(JoinedRanges(list), text);
}

TEST(PaletteMerges, SummarySaysWhichGroupsCouldBeOne) {
  struct Row {
    const char* why;
    PaletteMerges merges;
    std::vector<std::string> lines;
  };
  auto merges = [](std::vector<MergeSet> sets, std::vector<std::vector<std::uint32_t>> sameColours = {}) {
    PaletteMerges found;
    found.sets = std::move(sets);
    found.sameColours = std::move(sameColours);
    return found;
  };
  // The comparison count appears in the summary only when the search was not made, so the other
  // rows leave it alone.
  PaletteMerges notSought = merges({}, {{4, 8}});
  notSought.compatibilitySought = false;
  notSought.comparisons = 1234567;
  // The wording follows the numbers: "entry" for one single entry, "entries" for a run or several
  // ranges, "another order" for two groups and "other orders" for three. Lines come in a fixed
  // order, first the sets, then the same colours, then the note that the search was not made; with
  // nothing found there are no lines at all.
  const std::vector<Row> rows = {
      {"three groups, a run of entries",
       merges({{{3, 7, 9}, {{200, 255}}}}),
       {"groups 3, 7 and 9 could share one palette: they differ only in unused entries 200\xE2\x80\x93" "255"}},
      {"two groups, one entry",
       merges({{{2, 5}, {{17, 17}}}}),
       {"groups 2 and 5 could share one palette: they differ only in unused entry 17"}},
      {"an entry and a run",
       merges({{{1, 4}, {{0, 0}, {16, 31}}}}),
       {"groups 1 and 4 could share one palette: they differ only in unused entries 0, 16\xE2\x80\x93" "31"}},
      {"no entry", merges({{{1, 2}, {}}}), {"groups 1 and 2 could share one palette: they differ in no entry"}},
      {"the same colours, two groups and three",
       merges({}, {{2, 5}, {3, 6, 11}}),
       {"groups 2 and 5 hold the same colours in another order",
        "groups 3, 6 and 11 hold the same colours in other orders"}},
      {"sets before the same colours",
       merges({{{1, 2}, {{9, 9}}}}, {{3, 4}}),
       {"groups 1 and 2 could share one palette: they differ only in unused entry 9",
        "groups 3 and 4 hold the same colours in another order"}},
      {"the search not made",
       notSought,
       {"groups 4 and 8 hold the same colours in another order",
        "groups that could share one palette were not sought: it would take 1234567 comparisons of palettes"}},
      {"nothing found", merges({}), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(MergeSummary(row.merges), row.lines);
  }
}

// Past the limit the search is not made, and the result says so; the same
// colours are found all the same.
TEST(PaletteMerges, LimitStopsTheSearchAndSaysSo) {
  // The zero in entry 20 sets this table's colours apart from those of group 1. Without it,
  // swapped would be a reordering of group 1 as well, and the class {3, 4} would not stand alone.
  const PaletteUse third = With(Group({0, 1}), {{20, 0}});
  const PaletteUse swapped = With(third, {{0, BaseColour(1)}, {1, BaseColour(0)}});
  const std::vector<PaletteUse> groups = {Group({0}), With(Group({0}), {{9, kRed}}), third, swapped};
  const PaletteMerges unlimited = FindPaletteMerges(groups);
  EXPECT_TRUE(unlimited.compatibilitySought);
  EXPECT_EQ(SetsOf(unlimited), (std::vector<std::vector<std::uint32_t>>{{1, 2, 3}}));
  // Fatal, because the loop subtracts one from this unsigned count, and zero would wrap round to
  // the largest limit there is.
  ASSERT_GT(unlimited.comparisons, 0U);

  for (std::uint64_t limit : {std::uint64_t{0}, unlimited.comparisons - 1}) {
    SCOPED_TRACE(limit);
    const PaletteMerges limited = FindPaletteMerges(groups, {.maxComparisons = limit});
    EXPECT_FALSE(limited.compatibilitySought);
    // The count is the work the search would take, worked out before the limit is applied, so it
    // is the same whether or not the search is then made.
    EXPECT_EQ(limited.comparisons, unlimited.comparisons);
    EXPECT_TRUE(limited.compatible.empty());
    EXPECT_TRUE(limited.sets.empty());
    EXPECT_EQ(limited.sameColours, (std::vector<std::vector<std::uint32_t>>{{3, 4}}));
  }
  // The limit is inclusive: a search that needs exactly maxComparisons is still made.
  EXPECT_TRUE(FindPaletteMerges(groups, {.maxComparisons = unlimited.comparisons}).compatibilitySought);
}

// Random groups made to be near one another, few tables each changed in a
// few entries, each using a few: the indexed search finds exactly the pairs
// that comparing every two finds, and every set the cover chooses can share
// one palette.
TEST(PaletteMerges, SearchAgreesWithComparingEveryPair) {
  for (unsigned seed : {1U, 2U, 3U, 4U, 5U}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    // The argument must not be zero, as it is the divisor. The smallest table made below has 16
    // entries, so drawing an index from colourCount keeps to that.
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    std::vector<PaletteUse> groups;
    for (std::size_t i = 0; i < 300; ++i) {
      // About a quarter of the groups get a short table of 16 to 255 entries, the rest a full one;
      // files run from 1 to 5, so ties are frequent.
      PaletteUse group = Group({}, static_cast<std::uint16_t>(below(4) == 0 ? 16 + below(240) : 256), 1 + below(5));
      if (below(3) == 0) SetColour(group, below(8), kRed);  // one of a few other bases
      for (std::size_t change = below(4); change > 0; --change) {
        // Colours a byte apart, in each of the three bytes.
        constexpr std::array<std::uint32_t, 4> nearColours = {0x000000, 0x010000, 0x000100, 0x000001};
        SetColour(group, below(group.colourCount), nearColours[below(nearColours.size())]);
      }
      // Up to four used entries, mostly among the first 24 so that groups overlap, and now and
      // then anywhere in the 256. Either can fall past a short table, which brings in the rule of
      // reading zero.
      for (std::size_t use = below(5); use > 0; --use) group.used[below(below(6) == 0 ? 256 : 24)] = 1 + below(9);
      if (below(10) == 0) group = Unknown(group);
      groups.push_back(group);
    }
    const PaletteMerges merges = FindPaletteMerges(groups);
    ASSERT_TRUE(merges.compatibilitySought);
    ASSERT_EQ(merges.compatible.size(), groups.size());
    std::size_t pairs = 0;
    for (std::uint32_t a = 0; a < groups.size(); ++a) {
      std::vector<std::uint32_t> expected;
      for (std::uint32_t b = 0; b < groups.size(); ++b) {
        // Going through b upwards makes the expected list ascending, so the search must give its
        // partners in that order too.
        if (a != b && Compatible(groups[a], groups[b])) expected.push_back(b + 1);
      }
      pairs += expected.size();
      ASSERT_EQ(merges.compatible[a], expected) << "group " << a + 1;
    }
    // The tables are near enough that the search finds pairs to test.
    EXPECT_GT(pairs, 0U);

    // One slot more than there are groups, so that a group number can be the index; slot 0 stays
    // unused.
    std::vector<bool> inSet(groups.size() + 1, false);
    for (const MergeSet& set : merges.sets) {
      ASSERT_GE(set.groups.size(), 2U);
      EXPECT_TRUE(std::is_sorted(set.groups.begin(), set.groups.end()));
      std::array<std::uint64_t, 4> usedBySome{};
      for (std::uint32_t member : set.groups) {
        EXPECT_FALSE(inSet[member]) << "group " << member << " in two sets";
        inSet[member] = true;
        const auto bits = UsedEntries(groups[member - 1]);
        for (std::size_t w = 0; w < 4; ++w) usedBySome[w] |= bits[w];
      }
      // The members agree on every entry any of them uses, and differ just
      // in the entries the set names.
      for (std::size_t entry = 0; entry < 256; ++entry) {
        const bool used = (usedBySome[entry / 64] >> (entry % 64)) & 1U;
        bool differ = false;
        // Comparing each member with the first is enough: if any two members differ in an entry,
        // at least one of them differs from the first.
        for (std::uint32_t member : set.groups) {
          differ |= ColourAt(groups[member - 1], entry) != ColourAt(groups[set.groups[0] - 1], entry);
        }
        EXPECT_FALSE(used && differ) << "entry " << entry;
        const bool named = std::any_of(set.differing.begin(), set.differing.end(), [&](const EntryRange& range) {
          return range.first <= entry && entry <= range.last;
        });
        EXPECT_EQ(named, differ) << "entry " << entry;
      }
    }
    // The cover goes on while two groups out of every set could be one.
    for (std::uint32_t a = 1; a <= groups.size(); ++a) {
      // A group left out may have partners, but each of them must already be in a set; two
      // left-out partners could have made one more set.
      if (inSet[a]) continue;
      for (std::uint32_t b : merges.compatible[a - 1]) EXPECT_TRUE(inSet[b]) << a << " and " << b;
    }
  }
}

}  // namespace
}  // namespace hueward
