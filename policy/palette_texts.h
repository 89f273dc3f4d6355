// The texts both dialogs' palette panels show about a group, written once,
// in UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "policy/survey_texts.h"
#include "survey/deep/deep_survey.h"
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

// What the bytes a group holds as its table are, when they are not all a
// file's palette: "" when every file declares its table and holds it whole.
// When every file has the global-table flag off: "No global colour table
// (the flag is off): these bytes are not a palette"; when some do: "2 of 5
// files have no global colour table (the flag is off)".
std::string TableFlagText(const CPaletteGroup& group);
// Whether the group's bytes are no palette at all: every file has the flag
// off.
bool IsNoPalette(const CPaletteGroup& group);

// "The table ends after entry N: the rest is zero fill" when a file ends
// inside its table; "" when every table is whole.
std::string CutTableText(const CPaletteGroup& group);
// Whether entry is past a file's end, read as zeros: no colour of a file.
bool IsZeroFill(const CPaletteGroup& group, int entry);

// The marks a deep survey adds to a group's swatches, of those drawn as
// colours only (not padding, zero fill, nor bytes that are no palette, which
// are drawn muted already): the entries no pixel uses, dimmed, and the
// transparent ones, ringed; index is the group's, from 0. A legend is shown
// for a kind of mark when some swatch has it.
struct DeepSwatchMarks {
  EntrySet dimmed{};
  EntrySet ringed{};
};
DeepSwatchMarks DeepMarks(const CPaletteGroup& group, const DeepSurveyResult& deep, std::size_t index);

// What the panel's swatches are drawn as, for the kinds the group shows:
// padding, zero fill, not a palette; "" when all are colours.
std::string SwatchLegendText(const CPaletteGroup& group);

// An entry as the panel names it: EntryText, but "Entry N: zero fill" past
// a file's end, and "(not a palette)" after the colour when the flag is off.
std::string PanelEntryText(const CPaletteGroup& group, int entry);

// What the panel shows in place of the entry read-out while no swatch is
// pointed at.
std::string PointAtSwatchText();

// The panel's part of the help text (F1): the swatches, Save palette, the
// file list; lines joined by "\n".
std::string PanelHelpText();

// The legend of the mark on a swatch that differs between two palettes.
std::string DifferMarkText();

// The entries, of the first realEntries, whose colours differ between two
// palettes, in table order.
std::vector<int> DifferingEntries(const Palette& first, const Palette& second, std::size_t realEntries);

// "3 entries differ: 13 (#f4f4f4 / #f4f4f5), 14, 200": the first with both
// colours, then the next as indices, then "and N more"; "No entry differs"
// when none does.
std::string DifferingEntriesText(const Palette& first, const Palette& second, std::size_t realEntries);

}  // namespace hueward
