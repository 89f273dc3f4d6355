// The texts both dialogs' palette panels show about a group, written once,
// in UTF-8.
#pragma once

#include <cstddef>
#include <string>

#include "policy/survey_texts.h"
#include "survey/groups/palette_group.h"

namespace hueward {

// "16 colours", or "2–4 colours" when the group's files declare sizes that
// differ but pad to the same table.
std::string ColourCountText(const CPaletteGroup& group);

// "1 file" / "N files".
std::string FileCountText(std::size_t files, const NumberText& number = PlainNumber);

// An entry of a palette as "#rrggbb", lower case.
std::string HexColour(const Palette& palette, int entry);

// "Entry N: #rrggbb", or "Entry N: padding" past the group's real colours.
std::string EntryText(const CPaletteGroup& group, int entry);

}  // namespace hueward
