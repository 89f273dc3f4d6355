// The groups formed as the survey accepts files: each file goes to the
// group of its palette's number, and the groups are made, in the order
// their palettes were first met, once every file is in. Each group's list of
// names is written once, at the size it ends at: grown name by name, the
// lists would hold a third more than they use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "survey/groups/palette_group.h"
#include "survey/groups/palette_interner.h"
#include "survey/listing/gif_folder.h"
#include "survey/platform/mapped_memory.h"

namespace hueward {

class GroupFormer {
 public:
  // For a folder of entries entries.
  explicit GroupFormer(std::size_t entries);

  // Entry (in name order) is a file of the palette numbered palette, whose
  // header declares colours colours, and whose name is nameBytes long.
  // withoutTable: its header's flag says there is no global table;
  // entriesBeforeEnd: as EntryExamined has it.
  void Add(std::size_t entry, std::uint32_t palette, std::size_t nameBytes, std::uint16_t colours,
           bool withoutTable = false, std::uint16_t entriesBeforeEnd = CPaletteGroup::kWholeTables);

  // The groups of the first handled entries, their lists written from the
  // folder's names (which are given back as they are taken: none can be read
  // afterwards), each made where palettes put its palette: the table takes
  // palettes' blocks, and nothing may be asked of palettes afterwards.
  CPaletteGroupTable Make(GifFolder& folder, std::size_t handled, PaletteInterner& palettes);

 private:
  struct Forming {
    std::uint32_t palette;
    std::uint32_t count;
    std::size_t bytes;  // of the names, each but the first after a separator
    std::uint16_t fewestColours;
    std::uint16_t mostColours;
    std::uint32_t withoutTable;
    std::uint16_t entriesBeforeEnd;
  };
  static constexpr std::uint32_t kNoGroup = UINT32_MAX;

  // The lists written from the names on one thread, or on several.
  void WriteLists(GifFolder& folder, std::size_t handled, std::vector<std::string>& files);
  void WriteListsInParts(GifFolder& folder, std::size_t handled, std::size_t parts, std::vector<std::string>& files);

  std::vector<Forming> m_forming;
  std::vector<std::uint32_t> m_formingOf;  // palette number -> place in m_forming + 1
  PagedVector<std::uint32_t> m_groupOfEntry;
};

}  // namespace hueward
