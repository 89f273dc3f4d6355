/*
 * Turns a palette group, and the deep findings about it, into the wording and marks of a palette
 * panel, without drawing or keeping anything. Entries fall into three ranges that the functions
 * share: colours up to where a cut table ends, zero fill from there to RealEntries, and padding
 * beyond. A group whose files all lack a table is a separate case, told by IsNoPalette and laid
 * over those ranges. The comparison texts need no group: they work on two bare palettes.
 */
#include "policy/palette_texts.h"

#include <algorithm>

#include "survey/deep/deep_texts.h"

#include <cstdio>

#include "survey/output/palette_formats.h"

namespace {
constexpr std::size_t kEntries = hueward::kPaletteBytes / 3;
}  // namespace

namespace hueward {

std::string ColourCountText(const CPaletteGroup& group) {
  const std::size_t most = RealEntries(group);
  // A fewest of 0 gives no lower end to show, so the text falls back to the one number.
  if (group.m_fewestColours != 0 && group.m_fewestColours != most) {
    return std::to_string(group.m_fewestColours) + "\u2013" + std::to_string(most) + " colours";
  }
  return std::to_string(most) + " colours";
}

std::string FileCountText(std::size_t files, const NumberText& number) {
  return files == 1 ? "1 file" : number(files) + " files";
}

// The caller keeps entry within the palette: entry 5 is read from bytes 15 to 17.
std::string HexColour(const Palette& palette, int entry) {
  const std::size_t at = 3 * static_cast<std::size_t>(entry);
  // Room for the #, six hex digits and the closing null.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", palette[at], palette[at + 1], palette[at + 2]);
  return text;
}

std::string EntryText(const CPaletteGroup& group, int entry) {
  const std::string start = "Entry " + std::to_string(entry) + ": ";
  if (static_cast<std::size_t>(entry) >= RealEntries(group)) return start + "padding";
  return start + HexColour(group.m_palette, entry);
}

bool IsNoPalette(const CPaletteGroup& group) {
  // Without the first test a group of no files would pass, since 0 >= 0.
  return group.m_count > 0 && group.m_withoutTable >= group.m_count;
}

std::string TableFlagText(const CPaletteGroup& group) {
  if (group.m_withoutTable == 0) return "";
  if (IsNoPalette(group)) return "No global colour table (the flag is off): these bytes are not a palette";
  // The verb follows the files without a table, not the total: "1 of 5 files has".
  return std::to_string(group.m_withoutTable) + " of " + std::to_string(group.m_count) +
         " files" + (group.m_withoutTable == 1 ? " has" : " have") + " no global colour table (the flag is off)";
}

// With 16 real entries and a table cut after 10 of them, entries 10 to 15 are zero fill and 16
// onwards is padding.
bool IsZeroFill(const CPaletteGroup& group, int entry) {
  return group.m_entriesBeforeEnd != CPaletteGroup::kWholeTables && entry >= group.m_entriesBeforeEnd &&
         static_cast<std::size_t>(entry) < RealEntries(group);
}

DeepSwatchMarks DeepMarks(const CPaletteGroup& group, const DeepSurveyResult& deep, std::size_t index) {
  // The smaller bound keeps marks off both padding and zero fill: with 16 real entries and 10
  // before the end, the loop stops after entry 9.
  const std::size_t colours = std::min<std::size_t>(RealEntries(group), group.m_entriesBeforeEnd);
  // index must be this group's own position, since deep.groups runs parallel to the table of
  // groups.
  const EntrySet unused = UnusedEntries(deep.groups[index].use);
  const EntrySet transparent = TransparentEntries(deep, index);
  DeepSwatchMarks marks;
  for (unsigned entry = 0; entry < colours; ++entry) {
    if (!IsNoPalette(group) && HasEntry(unused, entry)) AddEntry(marks.dimmed, entry);
    if (HasEntry(transparent, entry)) AddEntry(marks.ringed, entry);
  }
  return marks;
}

std::string CutTableText(const CPaletteGroup& group) {
  if (group.m_entriesBeforeEnd == CPaletteGroup::kWholeTables) return "";
  // Handled apart because the line below names the last entry the file holds, one less than the
  // count, and here there is none.
  if (group.m_entriesBeforeEnd == 0) return "The table ends before entry 0: all of it is zero fill";
  return "The table ends after entry " + std::to_string(group.m_entriesBeforeEnd - 1) + ": the rest is zero fill";
}

std::string SwatchLegendText(const CPaletteGroup& group) {
  std::vector<std::string> kinds;
  if (IsNoPalette(group)) kinds.push_back("crossed out: not a palette");
  if (group.m_entriesBeforeEnd != CPaletteGroup::kWholeTables) kinds.push_back("cross-hatched: zero fill");
  if (RealEntries(group) < kEntries) kinds.push_back("hatched: padding, no file's colour");
  std::string text;
  for (const std::string& kind : kinds) text += (text.empty() ? "" : "; ") + kind;
  // Only the first kind listed gets a capital; the sum relies on each kind starting with a
  // lower-case letter.
  if (!text.empty()) text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

std::string PanelEntryText(const CPaletteGroup& group, int entry) {
  // Asked before EntryText, which would give the zero bytes as the colour #000000.
  if (IsZeroFill(group, entry)) return "Entry " + std::to_string(entry) + ": zero fill";
  std::string text = EntryText(group, entry);
  if (IsNoPalette(group) && static_cast<std::size_t>(entry) < RealEntries(group)) text += " (not a palette)";
  return text;
}

std::string PointAtSwatchText() {
  return "Point at a swatch, or Tab to the grid and use the arrow keys, to see its colour";
}

std::string PanelHelpText() {
  return "The panel shows the selected group's palette, entry 0 first, 16 a row. Point at a swatch, or Tab to "
         "the grid and use the arrow keys, to see its colour.\n"
         "Hatched swatches are padding past the colours the files declare; cross-hatched ones are zero fill "
         "past the end of a file cut inside its table; crossed-out swatches are bytes of a file with no global "
         "colour table, not a palette.\n"
         "Save palette writes the group's colours as a GIMP palette (.gpl).\n"
         "Enter or a double-click on a file in the panel's list opens it; Ctrl+C copies the selected names. The "
         "picture is the selected file's first frame.\n"
         "With two groups selected, the panel shows both palettes side by side and marks the entries that "
         "differ.";
}

std::string DifferMarkText() { return "A corner mark: the entry differs between the two palettes"; }

std::vector<int> DifferingEntries(const Palette& first, const Palette& second, std::size_t realEntries) {
  std::vector<int> entries;
  // The second bound keeps a larger realEntries from reading past the palettes.
  for (std::size_t entry = 0; entry < realEntries && entry < kEntries; ++entry) {
    const std::size_t at = 3 * entry;
    if (first[at] != second[at] || first[at + 1] != second[at + 1] || first[at + 2] != second[at + 2]) {
      entries.push_back(static_cast<int>(entry));
    }
  }
  return entries;
}

std::string DifferingEntriesText(const Palette& first, const Palette& second, std::size_t realEntries) {
  // One entry with both colours fits a line; the next few as indices.
  constexpr std::size_t kWithColours = 1;
  constexpr std::size_t kListed = 12;
  const std::vector<int> entries = DifferingEntries(first, second, realEntries);
  if (entries.empty()) return "No entry differs";
  std::string text = entries.size() == 1 ? "1 entry differs: " : std::to_string(entries.size()) + " entries differ: ";
  // With 14 entries differing, the first comes with its colours, 11 follow as indices and the line
  // ends in "and 2 more".
  for (std::size_t i = 0; i < entries.size() && i < kListed; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(entries[i]);
    if (i < kWithColours) text += " (" + HexColour(first, entries[i]) + " / " + HexColour(second, entries[i]) + ")";
  }
  if (entries.size() > kListed) text += " and " + std::to_string(entries.size() - kListed) + " more";
  return text;
}

}  // namespace hueward
