#include "survey/groups/palette_group.h"
#include "survey/groups/palette_interner.h"
#include "survey/platform/mapped_memory.h"
#include "tests/support/literal_exchange.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <random>
#include <thread>
#include <string>
#include <vector>

namespace hueward {
namespace {

Palette PaletteOf(std::initializer_list<std::uint8_t> firstBytes) {
  Palette palette{};
  std::copy(firstBytes.begin(), firstBytes.end(), palette.begin());
  return palette;
}

CPaletteGroup Group(const std::string& files, std::uint32_t count, std::uint8_t tag = 0) {
  CPaletteGroup group;
  group.m_palette = PaletteOf({tag});
  group.m_files = testing::FileList(files);
  group.m_count = count;
  return group;
}

using testing::LiteralExchangeOrder;

// The exchange procedure on whole groups, by count.
void LiteralExchangeSort(std::vector<CPaletteGroup>& groups) {
  testing::LiteralExchangeSort(groups, [](const CPaletteGroup& a, const CPaletteGroup& b) {
    return OrdersBeforeByCount(a, b);
  });
}

std::vector<std::string> FilesInOrder(const CPaletteGroupTable& table) {
  std::vector<std::string> files;
  for (const CPaletteGroup& group : table) files.push_back(JoinedFiles(group.m_files));
  return files;
}

// Palettes are told apart as their 768 padded bytes, and numbered in the
// order first met: the groups are made in that order.
TEST(PaletteInterner, NumbersPalettesInTheOrderFirstMet) {
  struct Row {
    const char* why;
    std::vector<Palette> met;
    std::vector<std::uint32_t> numbers;
  };
  Palette lastByte{};
  lastByte.back() = 1;
  const std::vector<Row> rows = {
      {"first met, then met again", {PaletteOf({1}), PaletteOf({2}), PaletteOf({1}), PaletteOf({1})}, {0, 1, 0, 0}},
      // Black and white as 2 colours, and as 4 with two more blacks.
      {"zero-padded tables of different sizes are equal",
       {PaletteOf({0, 0, 0, 255, 255, 255}), PaletteOf({0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0})},
       {0, 0}},
      {"differing only in the last byte", {Palette{}, lastByte, lastByte}, {0, 1, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    PaletteInterner interner;
    PaletteInterner::Recent recent;
    std::vector<std::uint32_t> numbers;
    for (const Palette& palette : row.met) numbers.push_back(interner.Intern(palette, recent));
    EXPECT_EQ(numbers, row.numbers);
    EXPECT_EQ(interner.PaletteOf(numbers.back()), row.met.back());
  }
}

TEST(PaletteInterner, ManyPalettesSharingPrefixesMatchALinearSearch) {
  // Palettes sharing long prefixes, met in a shuffled order with repeats:
  // the numbers must be those a linear first-match search would give.
  std::mt19937 random(7);
  std::vector<Palette> palettes(3000);
  for (std::size_t i = 0; i < palettes.size(); ++i) {
    palettes[i].fill(0x80);
    palettes[i][kPaletteBytes - 2] = static_cast<std::uint8_t>(i >> 8);
    palettes[i][kPaletteBytes - 1] = static_cast<std::uint8_t>(i);
  }
  std::vector<std::size_t> firstMet;
  PaletteInterner interner;
  PaletteInterner::Recent recent;
  for (int file = 0; file < 10000; ++file) {
    const std::size_t which = random() % palettes.size();
    std::size_t expected = 0;
    while (expected < firstMet.size() && palettes[firstMet[expected]] != palettes[which]) ++expected;
    if (expected == firstMet.size()) firstMet.push_back(which);
    ASSERT_EQ(interner.Intern(palettes[which], recent), expected) << "file " << file;
  }
  EXPECT_EQ(interner.size(), firstMet.size());
}

struct SortCase {
  const char* why;
  std::vector<std::uint32_t> counts;  // of groups met as A, B, C, ...
  std::vector<std::string> expected;
};

TEST(PaletteGroupTable, SortByCountGivesTheExchangeProcedureOrder) {
  const std::vector<SortCase> cases = {
      {"empty table stays empty", {}, {}},
      {"one group is unchanged", {5}, {"A"}},
      {"distinct counts come out fewest first", {2, 1, 3}, {"B", "A", "C"}},
      {"two ones change places", {1, 1, 3}, {"B", "A", "C"}},
      {"equal larger counts come out reversed", {2, 2, 1}, {"C", "B", "A"}},
      {"all equal is unchanged", {4, 4, 4}, {"A", "B", "C"}},
      {"a run of ties behind the maximum", {3, 1, 1, 1}, {"B", "C", "D", "A"}},
  };
  for (const SortCase& sortCase : cases) {
    SCOPED_TRACE(sortCase.why);
    std::vector<CPaletteGroup> groups;
    for (std::size_t i = 0; i < sortCase.counts.size(); ++i) {
      groups.push_back(Group(std::string(1, static_cast<char>('A' + i)), sortCase.counts[i],
                             static_cast<std::uint8_t>(i)));
    }
    std::vector<CPaletteGroup> literal = groups;
    LiteralExchangeSort(literal);
    CPaletteGroupTable table = CPaletteGroupTable::FromGroups(groups);
    table.SortByCount();
    EXPECT_EQ(FilesInOrder(table), sortCase.expected);
    ASSERT_EQ(table.size(), literal.size());
    for (std::size_t i = 0; i < literal.size(); ++i) {
      EXPECT_EQ(table[i].m_files, literal[i].m_files);
      EXPECT_EQ(table[i].m_count, literal[i].m_count);
      EXPECT_EQ(table[i].m_palette, literal[i].m_palette) << "groups move whole";
    }
  }
}

TEST(PaletteGroupTable, ExchangeSortOrderMatchesTheLiteralProcedureOnGeneratedTables) {
  std::mt19937 random(12345);
  // Sizes from 0 up to a few thousand; count ranges from all-equal to wide,
  // so that ties are heavy in most tables.
  const std::vector<std::size_t> sizes = {0, 1, 2, 3, 4, 5, 7, 8, 13, 31, 64, 100, 257, 1000, 3000};
  const std::vector<std::uint32_t> ranges = {1, 2, 3, 5, 10, 100, 100000};
  for (const std::size_t size : sizes) {
    for (const std::uint32_t range : ranges) {
      for (int round = 0; round < (size < 100 ? 20 : 2); ++round) {
        std::vector<std::uint32_t> counts(size);
        // Skewed towards small counts, as real folders are.
        for (auto& count : counts) {
          count = 1 + static_cast<std::uint32_t>((random() % range) % (1 + random() % range));
        }
        SCOPED_TRACE(::testing::Message() << "size " << size << ", range " << range << ", round "
                                        << round);
        ASSERT_EQ(ExchangeSortOrder(counts), LiteralExchangeOrder(counts));
      }
    }
  }
}

TEST(PaletteGroupTable, ExchangeSortOrderHandlesExtremeCounts) {
  const std::vector<std::uint32_t> counts = {0xffffffffu, 1, 0x80000000u, 1, 0xffffffffu, 0};
  EXPECT_EQ(ExchangeSortOrder(counts), LiteralExchangeOrder(counts));
}

}  // namespace
}  // namespace hueward

namespace hueward {
namespace {

// Threads that read a folder number its palettes together: whichever thread
// meets a palette first, every thread must get the same number for it, and
// the numbers must be those of distinct palettes only.
TEST(PaletteInterner, ThreadsNumberingTheSamePalettesAgreeOnEveryNumber) {
  constexpr std::uint32_t kPalettes = 3000;
  constexpr unsigned kThreads = 8;
  std::vector<Palette> palettes(kPalettes);
  for (std::uint32_t i = 0; i < kPalettes; ++i) {
    // Alike but for the last bytes, as the tables of one artist's files are.
    palettes[i][765] = static_cast<std::uint8_t>(i);
    palettes[i][767] = static_cast<std::uint8_t>(i >> 8);
  }
  PaletteInterner interner;
  std::vector<std::vector<std::uint32_t>> numbers(kThreads, std::vector<std::uint32_t>(kPalettes));
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      PaletteInterner::Recent recent;
      std::vector<std::uint32_t> order(kPalettes);
      for (std::uint32_t i = 0; i < kPalettes; ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), std::mt19937(t));
      for (const std::uint32_t i : order) numbers[t][i] = interner.Intern(palettes[i], recent);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<bool> seen(kPalettes, false);
  for (std::uint32_t i = 0; i < kPalettes; ++i) {
    const std::uint32_t number = numbers[0][i];
    for (unsigned t = 1; t < kThreads; ++t) ASSERT_EQ(numbers[t][i], number) << "palette " << i;
    ASSERT_LT(number, kPalettes);
    EXPECT_FALSE(seen[number]) << "number " << number << " given to two palettes";
    seen[number] = true;
    EXPECT_EQ(interner.PaletteOf(number), palettes[i]);
  }
  PaletteInterner::Recent fresh;
  EXPECT_EQ(interner.Intern(palettes[42], fresh), numbers[0][42]);
}

}  // namespace
}  // namespace hueward

namespace hueward {
namespace {

// A palette the system refuses room for takes no number: every number given
// has its group, and the groups the table takes over are the ones made.
TEST(PaletteInterner, APaletteRefusedRoomTakesNoNumber) {
  PaletteInterner interner;
  PaletteInterner::Recent recent;
  std::vector<Palette> palettes;
  for (std::uint32_t i = 0; i < PaletteInterner::kChunk + 2; ++i) {
    Palette palette{};
    std::memcpy(palette.data(), &i, sizeof i);
    palettes.push_back(palette);
  }
  // The first chunk is there; the second is refused when first needed (and
  // so is the chunk made ahead, half way through the first).
  for (std::uint32_t i = 0; i < PaletteInterner::kChunk / 2; ++i) interner.Intern(palettes[i], recent);
  {
    const RefusePagesForTesting refused([] { return true; });
    for (std::uint32_t i = PaletteInterner::kChunk / 2; i < PaletteInterner::kChunk; ++i) {
      ASSERT_EQ(interner.Intern(palettes[i], recent), i);
    }
    EXPECT_THROW(interner.Intern(palettes[PaletteInterner::kChunk], recent), std::bad_alloc);
    EXPECT_EQ(interner.size(), PaletteInterner::kChunk);
  }
  EXPECT_EQ(interner.Intern(palettes[PaletteInterner::kChunk + 1], recent), PaletteInterner::kChunk);
  EXPECT_EQ(interner.Intern(palettes[PaletteInterner::kChunk], recent), PaletteInterner::kChunk + 1);
  const std::vector<CPaletteGroup*> blocks = interner.HandOver();
  ASSERT_EQ(blocks.size(), 2u);
  std::vector<std::uint32_t> order(interner.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  const CPaletteGroupTable table = CPaletteGroupTable::Adopt(blocks, interner.size(), order);
  ASSERT_EQ(table.size(), PaletteInterner::kChunk + 2);
  EXPECT_EQ(table[PaletteInterner::kChunk].m_palette, palettes[PaletteInterner::kChunk + 1]);
  EXPECT_EQ(table[PaletteInterner::kChunk + 1].m_palette, palettes[PaletteInterner::kChunk]);
}

}  // namespace
}  // namespace hueward
