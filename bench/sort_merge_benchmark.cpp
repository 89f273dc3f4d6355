// Micro-benchmarks of the groups: the exact-order sort beside the literal
// exchange procedure it reproduces, and palettes numbered as files come.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "survey/groups/palette_group.h"
#include "survey/groups/palette_interner.h"

namespace {

using hueward::CPaletteGroup;
using hueward::CPaletteGroupTable;

// Counts as folders give them: most groups hold one or two files, a few many.
std::vector<std::uint32_t> TiedCounts(std::size_t groups) {
  std::mt19937 random(42);
  std::geometric_distribution<std::uint32_t> files(0.4);
  std::vector<std::uint32_t> counts(groups);
  for (auto& count : counts) count = 1 + files(random);
  return counts;
}

std::vector<CPaletteGroup> Groups(const std::vector<std::uint32_t>& counts) {
  std::vector<CPaletteGroup> groups(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) {
    groups[i].m_count = counts[i];
    groups[i].m_palette[0] = static_cast<std::uint8_t>(i);
    groups[i].m_files = "img" + std::to_string(i) + ".gif";
  }
  return groups;
}

void ExactSortOrder(benchmark::State& state) {
  const auto counts = TiedCounts(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(hueward::ExchangeSortOrder(counts));
}
BENCHMARK(ExactSortOrder)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void ExactSortOfWholeGroups(benchmark::State& state) {
  const auto groups = Groups(TiedCounts(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    state.PauseTiming();
    CPaletteGroupTable table = CPaletteGroupTable::FromGroups(groups);
    state.ResumeTiming();
    table.SortByCount();
    benchmark::DoNotOptimize(table[0].m_count);
  }
}
BENCHMARK(ExactSortOfWholeGroups)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

// The procedure as it was first written: both loops over the whole table,
// exchanging whole 768-byte groups.
void LiteralExchangeOfWholeGroups(benchmark::State& state) {
  const auto groups = Groups(TiedCounts(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<CPaletteGroup> table = groups;
    state.ResumeTiming();
    for (std::size_t i = 0; i < table.size(); ++i) {
      for (std::size_t j = 0; j < table.size(); ++j) {
        if (table[i].m_count < table[j].m_count) {
          const CPaletteGroup temporary = table[i];
          table[i] = table[j];
          table[j] = temporary;
        }
      }
    }
    benchmark::DoNotOptimize(table[0].m_count);
  }
}
BENCHMARK(LiteralExchangeOfWholeGroups)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// 50,000 distinct palettes that share all but their last bytes, so that a
// byte-by-byte search would walk nearly all 768 bytes of each one.
void InternPrefixSharingPalettes(benchmark::State& state) {
  const auto distinct = static_cast<std::size_t>(state.range(0));
  std::vector<hueward::Palette> palettes(distinct);
  for (std::size_t i = 0; i < distinct; ++i) {
    for (std::size_t b = 0; b < hueward::kPaletteBytes; ++b) palettes[i][b] = static_cast<std::uint8_t>(b / 3);
    palettes[i][765] = static_cast<std::uint8_t>(i >> 16);
    palettes[i][766] = static_cast<std::uint8_t>(i >> 8);
    palettes[i][767] = static_cast<std::uint8_t>(i);
  }
  for (auto _ : state) {
    hueward::PaletteInterner interner;
    hueward::PaletteInterner::Recent recent;
    // Two files per palette, the second pass finding every palette again.
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < distinct; ++i) benchmark::DoNotOptimize(interner.Intern(palettes[i], recent));
    }
    benchmark::DoNotOptimize(interner.size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 2 * distinct));
}
BENCHMARK(InternPrefixSharingPalettes)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
