#include "policy/palette_texts.h"

#include <cstdio>

#include "survey/output/palette_formats.h"

namespace hueward {

std::string ColourCountText(const CPaletteGroup& group) {
  const std::size_t most = RealEntries(group);
  if (group.m_fewestColours != 0 && group.m_fewestColours != most) {
    return std::to_string(group.m_fewestColours) + "\u2013" + std::to_string(most) + " colours";
  }
  return std::to_string(most) + " colours";
}

std::string FileCountText(std::size_t files, const NumberText& number) {
  return files == 1 ? "1 file" : number(files) + " files";
}

std::string HexColour(const Palette& palette, int entry) {
  const std::size_t at = 3 * static_cast<std::size_t>(entry);
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", palette[at], palette[at + 1], palette[at + 2]);
  return text;
}

std::string EntryText(const CPaletteGroup& group, int entry) {
  const std::string start = "Entry " + std::to_string(entry) + ": ";
  if (static_cast<std::size_t>(entry) >= RealEntries(group)) return start + "padding";
  return start + HexColour(group.m_palette, entry);
}

}  // namespace hueward
