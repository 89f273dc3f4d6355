#include "survey/groups/group_former.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "survey/platform/thread_start.h"

namespace hueward {
namespace {
// The groups' lists are written on several threads from this many files,
// with at most one place (12 bytes) for every kNamesPerPlace files.
constexpr std::size_t kNamesInPartsFrom = 1 << 16;
constexpr std::size_t kNamesPerPlace = 64;
}  // namespace

GroupFormer::GroupFormer(std::size_t entries) : m_groupOfEntry(entries, kNoGroup) {}

void GroupFormer::Add(std::size_t entry, std::uint32_t palette, std::size_t nameBytes, std::uint16_t colours,
                      bool withoutTable, std::uint16_t entriesBeforeEnd) {
  if (palette >= m_formingOf.size()) {
    m_formingOf.resize(std::max<std::size_t>(2 * m_formingOf.size(), palette + 1), 0);
  }
  std::uint32_t& place = m_formingOf[palette];
  if (place == 0) {
    m_forming.push_back({palette, 1, nameBytes, colours, colours, withoutTable ? 1u : 0u, entriesBeforeEnd});
    place = static_cast<std::uint32_t>(m_forming.size());
  } else {
    Forming& group = m_forming[place - 1];
    group.bytes += 1 + nameBytes;
    ++group.count;
    group.fewestColours = std::min(group.fewestColours, colours);
    group.mostColours = std::max(group.mostColours, colours);
    group.withoutTable += withoutTable ? 1 : 0;
    group.entriesBeforeEnd = std::min(group.entriesBeforeEnd, entriesBeforeEnd);
  }
  m_groupOfEntry[entry] = place - 1;
}

CPaletteGroupTable GroupFormer::Make(GifFolder& folder, std::size_t handled, PaletteInterner& palettes) {
  LetGo(m_formingOf);
  std::vector<std::string> files(m_forming.size());
  const std::size_t groups = m_forming.size();
  // A large folder of few groups has its lists written on several threads,
  // each a stretch of the names into its place in every list: it needs
  // where each stretch begins in each list, 8 bytes a stretch and group.
  const std::size_t parts =
      handled < kNamesInPartsFrom || groups == 0
          ? 1
          : std::clamp<std::size_t>(handled / (kNamesPerPlace * groups), 1, UsableCores());
  if (parts == 1) {
    WriteLists(folder, handled, files);
  } else {
    WriteListsInParts(folder, handled, parts, files);
  }
  LetGo(m_groupOfEntry);
  // Each group is made where its palette was put when first met, and the
  // table takes the blocks as they are: no palette is copied.
  std::vector<std::uint32_t> order;
  order.reserve(groups);  // before the blocks are handed over: nothing throws past it
  std::vector<CPaletteGroup*> blocks = palettes.HandOver();
  const std::size_t made = std::min(palettes.size(), blocks.size() * CPaletteGroupTable::kBlock);
  for (std::size_t g = 0; g < groups; ++g) {
    const Forming& group = m_forming[g];
    CPaletteGroup& place = blocks[group.palette / CPaletteGroupTable::kBlock][group.palette % CPaletteGroupTable::kBlock];
    place.m_files = std::move(files[g]);
    place.m_count = group.count;
    place.m_fewestColours = group.fewestColours;
    place.m_mostColours = group.mostColours;
    place.m_withoutTable = group.withoutTable;
    place.m_entriesBeforeEnd = group.entriesBeforeEnd;
    order.push_back(group.palette);
  }
  CPaletteGroupTable table = CPaletteGroupTable::Adopt(std::move(blocks), made, std::move(order));
  LetGo(m_forming);
  return table;
}

void GroupFormer::WriteLists(GifFolder& folder, std::size_t handled, std::vector<std::string>& files) {
  for (std::size_t g = 0; g < m_forming.size(); ++g) files[g].reserve(m_forming[g].bytes);
  folder.TakeNames(handled, [&](std::size_t entry, std::string_view name) {
    const std::uint32_t g = m_groupOfEntry[entry];
    if (g != kNoGroup) AddFile(files[g], name);
  });
}

void GroupFormer::WriteListsInParts(GifFolder& folder, std::size_t handled, std::size_t parts,
                                    std::vector<std::string>& files) {
  const std::size_t groups = m_forming.size();
  // at[p * groups + g]: the names' bytes of group g before part p, then
  // where part p writes its first name of the group.
  std::vector<std::size_t> at(parts * groups, 0);
  std::vector<std::uint32_t> namesBefore(parts * groups, 0);
  RunInParts(parts, [&](std::size_t p) {
    const std::size_t end = GifFolder::NamesPartBegin(handled, parts, p + 1);
    for (std::size_t e = GifFolder::NamesPartBegin(handled, parts, p); e < end; ++e) {
      const std::uint32_t g = m_groupOfEntry[e];
      if (g == kNoGroup) continue;
      at[p * groups + g] += folder.NameSize(e);
      ++namesBefore[p * groups + g];
    }
  });
  for (std::size_t g = 0; g < groups; ++g) {
    std::size_t bytes = 0, names = 0;
    for (std::size_t p = 0; p < parts; ++p) {
      const std::size_t here = at[p * groups + g];
      const std::size_t namesHere = namesBefore[p * groups + g];
      // Every name but the list's first comes after a separator.
      at[p * groups + g] = names == 0 ? 0 : bytes + (names - 1);
      bytes += here;
      names += namesHere;
    }
    files[g].resize(m_forming[g].bytes);
  }
  LetGo(namesBefore);
  folder.TakeNamesInParts(handled, parts, [&](std::size_t p, std::size_t entry, std::string_view name) {
    const std::uint32_t g = m_groupOfEntry[entry];
    if (g == kNoGroup) return;
    std::size_t& place = at[p * groups + g];
    char* const list = files[g].data();
    if (place != 0) list[place++] = kFileSeparator;
    std::memcpy(list + place, name.data(), name.size());
    place += name.size();
  });
}

}  // namespace hueward
