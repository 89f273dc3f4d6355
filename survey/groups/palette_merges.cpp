#include "survey/groups/palette_merges.h"

#include <algorithm>
#include <bit>
#include <set>
#include <tuple>
#include <utility>

namespace hueward {
namespace {

constexpr std::size_t kEntries = 256;
using EntryBits = std::array<std::uint64_t, 4>;

bool Has(const EntryBits& bits, std::size_t entry) { return (bits[entry / 64] >> (entry % 64)) & 1U; }

bool IsEmpty(const EntryBits& bits) { return (bits[0] | bits[1] | bits[2] | bits[3]) == 0; }

std::size_t CountOf(const PaletteUse& group) { return std::min<std::size_t>(group.colourCount, kEntries); }

// Whether a and b hold the same colour in every entry of entries.
bool AgreeOn(const PaletteUse& a, const PaletteUse& b, const EntryBits& entries) {
  for (std::size_t word = 0; word < entries.size(); ++word) {
    for (std::uint64_t bits = entries[word]; bits != 0; bits &= bits - 1) {
      const std::size_t entry = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      if (ColourAt(a, entry) != ColourAt(b, entry)) return false;
    }
  }
  return true;
}

EntryBits Union(const EntryBits& a, const EntryBits& b) {
  return {a[0] | b[0], a[1] | b[1], a[2] | b[2], a[3] | b[3]};
}

// The groups sorted by the colour they hold at entry, each run of one
// colour in ascending order: the colour in the high 32 bits, the group's
// place in the low.
void SortByColourAt(std::span<const PaletteUse> groups, std::size_t entry, std::vector<std::uint64_t>& keys) {
  keys.resize(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    keys[i] = (std::uint64_t{ColourAt(groups[i], entry)} << 32) | i;
  }
  std::sort(keys.begin(), keys.end());
}

// Calls visit(first, last) for each run of keys of one colour.
template <typename Visit>
void ForEachRun(const std::vector<std::uint64_t>& keys, Visit visit) {
  for (std::size_t first = 0; first < keys.size();) {
    std::size_t last = first + 1;
    while (last < keys.size() && (keys[last] >> 32) == (keys[first] >> 32)) ++last;
    visit(first, last);
    first = last;
  }
}

std::uint32_t PlaceOf(std::uint64_t key) { return static_cast<std::uint32_t>(key); }

// The compatible pairs, each once, the lower place first; or none, with made
// false, past the limit.
struct PairSearch {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  std::uint64_t comparisons = 0;
  bool made = true;
};

PairSearch FindCompatiblePairs(std::span<const PaletteUse> groups, const std::vector<EntryBits>& used,
                               std::uint64_t maxComparisons) {
  const std::size_t n = groups.size();
  PairSearch search;
  // For each group that uses an entry, the one it uses whose colour the
  // fewest groups hold there: every group compatible with it is among them.
  std::vector<std::uint32_t> bestSize(n, UINT32_MAX);
  std::vector<std::uint16_t> bestEntry(n, 0);
  std::vector<std::uint64_t> keys;
  std::array<bool, kEntries> someoneBest{};
  for (std::size_t entry = 0; entry < kEntries; ++entry) {
    SortByColourAt(groups, entry, keys);
    ForEachRun(keys, [&](std::size_t first, std::size_t last) {
      const auto size = static_cast<std::uint32_t>(last - first);
      for (std::size_t k = first; k < last; ++k) {
        const std::uint32_t place = PlaceOf(keys[k]);
        if (Has(used[place], entry) && size < bestSize[place]) {
          bestSize[place] = size;
          bestEntry[place] = static_cast<std::uint16_t>(entry);
        }
      }
    });
  }
  // A group that uses nothing is compatible with another that uses nothing
  // as well, and is met by every other group it is compatible with.
  std::vector<std::uint32_t> usingNothing;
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
  for (std::size_t i = 0; i < usingNothing.size(); ++i) {
    for (std::size_t j = i + 1; j < usingNothing.size(); ++j) search.pairs.emplace_back(usingNothing[i], usingNothing[j]);
  }
  for (std::size_t entry = 0; entry < kEntries; ++entry) {
    if (!someoneBest[entry]) continue;
    SortByColourAt(groups, entry, keys);
    ForEachRun(keys, [&](std::size_t first, std::size_t last) {
      for (std::size_t k = first; k < last; ++k) {
        const std::uint32_t a = PlaceOf(keys[k]);
        if (IsEmpty(used[a]) || bestEntry[a] != entry) continue;
        for (std::size_t m = first; m < last; ++m) {
          const std::uint32_t b = PlaceOf(keys[m]);
          // A pair of two groups that use entries is met from both; it is
          // taken from the lower one's side.
          const bool bUsesNothing = IsEmpty(used[b]);
          if (b == a || (!bUsesNothing && b < a)) continue;
          if (AgreeOn(groups[a], groups[b], Union(used[a], used[b]))) {
            search.pairs.emplace_back(std::min(a, b), std::max(a, b));
          }
        }
      }
    });
  }
  return search;
}

// The greedy cover of the rules, over places; each set ascending.
std::vector<std::vector<std::uint32_t>> ChooseSets(std::span<const PaletteUse> groups,
                                                   const std::vector<std::vector<std::uint32_t>>& adjacent) {
  const std::size_t n = groups.size();
  std::vector<std::uint32_t> degree(n);
  std::vector<bool> covered(n, false);
  // The first key is the next to start a set: most compatible others, then
  // most files, then the lowest place.
  using Key = std::tuple<std::uint32_t, std::uint64_t, std::uint32_t>;
  auto keyOf = [&](std::uint32_t place) {
    return Key{UINT32_MAX - degree[place], UINT64_MAX - groups[place].files, place};
  };
  std::set<Key> waiting;
  for (std::uint32_t i = 0; i < n; ++i) {
    degree[i] = static_cast<std::uint32_t>(adjacent[i].size());
    if (degree[i] > 0) waiting.insert(keyOf(i));
  }
  auto isCompatible = [&](std::uint32_t a, std::uint32_t b) {
    return std::binary_search(adjacent[a].begin(), adjacent[a].end(), b);
  };
  std::vector<std::vector<std::uint32_t>> sets;
  while (!waiting.empty()) {
    const std::uint32_t seed = std::get<2>(*waiting.begin());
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
    for (std::uint32_t member : members) {
      covered[member] = true;
      waiting.erase(keyOf(member));
    }
    for (std::uint32_t member : members) {
      for (std::uint32_t other : adjacent[member]) {
        if (covered[other]) continue;
        waiting.erase(keyOf(other));
        if (--degree[other] > 0) waiting.insert(keyOf(other));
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

// FNV-1a over the colour count and the sorted colours: a fixed function, so
// that the classes come out in the same order on every run and system.
std::uint64_t MultisetHash(const std::vector<std::uint32_t>& sorted) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  auto mix = [&](std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
      hash ^= (value >> shift) & 0xFFU;
      hash *= 0x100000001b3ULL;
    }
  };
  mix(static_cast<std::uint32_t>(sorted.size()));
  for (std::uint32_t colour : sorted) mix(colour);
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
    if (CountOf(groups[i]) > 0) hashed.emplace_back(MultisetHash(SortedColours(groups[i])), i);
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
  std::vector<std::vector<std::uint32_t>> adjacent(groups.size());
  for (const auto& [a, b] : search.pairs) {
    adjacent[a].push_back(b);
    adjacent[b].push_back(a);
  }
  for (std::vector<std::uint32_t>& others : adjacent) std::sort(others.begin(), others.end());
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
