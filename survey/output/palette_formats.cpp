/*
 * Renders palette groups as three kinds of text: a comparison of two palettes, a GIMP palette and
 * the JSON document of a whole survey. RealEntries limits how much of a palette the last two list,
 * while the comparison looks at the padding too. Each function builds its result in one string and
 * changes none of its inputs. JsonReport leaves text escaping to AppendText and AppendString, and
 * hands the same string to AppendDeepJson for the last key.
 */
#include "survey/output/palette_formats.h"

#include "survey/output/deep_json.h"
#include "survey/output/json_text.h"

#include <cstdio>
#include <string_view>
#include <vector>

namespace hueward {

// A stored count of 0 selects all 256 entries. Callers index the palette up to this result, so the
// stored count must not exceed 256.
std::size_t RealEntries(const CPaletteGroup& group) {
  return group.m_mostColours == 0 ? 256 : group.m_mostColours;
}

std::vector<std::size_t> DifferingEntries(const Palette& first, const Palette& second) {
  std::vector<std::size_t> entries;
  for (std::size_t entry = 0; entry < kPaletteBytes / 3; ++entry) {
    if (first[3 * entry] != second[3 * entry] || first[3 * entry + 1] != second[3 * entry + 1] ||
        first[3 * entry + 2] != second[3 * entry + 2]) {
      entries.push_back(entry);
    }
  }
  return entries;
}

std::string PaletteDifferences(const CPaletteGroupTable& groups, std::size_t n, std::size_t m) {
  // The numbers count from 1, so group 1 is groups[0]; 0 would wrap round to a huge index.
  const Palette& first = groups[n - 1].m_palette;
  const Palette& second = groups[m - 1].m_palette;
  const std::vector<std::size_t> entries = DifferingEntries(first, second);
  std::string out = "groups " + std::to_string(n) + " and " + std::to_string(m);
  if (entries.empty()) return out + " have the same palette\n";
  out += " differ in " + std::to_string(entries.size()) + " of " + std::to_string(kPaletteBytes / 3) + " entries\n";
  for (const std::size_t entry : entries) {
    out += std::to_string(entry) + ' ' + Hex(first, entry) + ' ' + Hex(second, entry) + '\n';
  }
  return out;
}

std::string GimpPalette(const CPaletteGroup& group) {
  const std::vector<std::string_view> files = SplitFiles(group.m_files);
  std::string out = "GIMP Palette\nName: ";
  // GIMP reads the file as UTF-8: a byte of the name that is not part of
  // valid UTF-8 becomes U+FFFD. The line ends at the line's end: a newline
  // in a file name would start an entry.
  const std::string_view name = files.empty() ? std::string_view() : files.front();
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t length = Utf8Length(name, at);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++at;
    } else {
      // A line break is a valid one-byte sequence, so it gets past the length check and has to be
      // replaced here.
      out += (name[at] == '\n' || name[at] == '\r') ? std::string_view(" ") : name.substr(at, length);
      at += length;
    }
  }
  out += "\nColumns: 16\n#\n";
  for (std::size_t entry = 0; entry < RealEntries(group); ++entry) {
    // Three numbers of at most 255 take 11 characters, and the tab and closing null make 13.
    char line[32];
    std::snprintf(line, sizeof line, "%3u %3u %3u\t", group.m_palette[3 * entry], group.m_palette[3 * entry + 1],
                  group.m_palette[3 * entry + 2]);
    out += line;
    out += Hex(group.m_palette, entry);
    out += '\n';
  }
  return out;
}

// Builds the document in key order, each later key bringing its own leading comma so that none
// trails at the end. Array elements do the same, with the first one left bare.
std::string JsonReport(const std::string& folder, const CPaletteGroupTable& groups,
                       const std::vector<UnusableFile>& unusable, const DeepSurveyResult* deep) {
  std::size_t files = 0;
  // Sums the files of the groups only; unusable files are counted under their own key.
  for (const CPaletteGroup& group : groups) files += group.m_count;
  std::string out = "{\n  \"version\": " + std::to_string(kJsonReportVersion) + ",\n  ";
  AppendText("folder", folder, ",\n  ", out);
  out += ",\n  \"palettes\": " + std::to_string(groups.size());
  out += ",\n  \"files\": " + std::to_string(files);
  out += ",\n  \"unusable_count\": " + std::to_string(unusable.size());
  out += ",\n  \"unusable\": [";
  for (std::size_t i = 0; i < unusable.size(); ++i) {
    out += i ? ",\n    {" : "\n    {";
    AppendText("file", unusable[i].name, ", ", out);
    out += ", ";
    AppendText("warning", unusable[i].warning, ", ", out);
    out += "}";
  }
  // An empty array closes on the line it opened on, giving "[]".
  out += unusable.empty() ? "]" : "\n  ]";
  out += ",\n  \"groups\": [";
  bool firstGroup = true;
  for (const CPaletteGroup& group : groups) {
    out += firstGroup ? "\n    {" : ",\n    {";
    firstGroup = false;
    out += "\"count\": " + std::to_string(group.m_count);
    const std::vector<std::string_view> names = SplitFiles(group.m_files);
    out += ", \"files\": [";
    // Settled while the names are written, so the base64 array is built only when at least one
    // name needs it.
    bool allText = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) out += ", ";
      AppendString(names[i], out);
      allText = allText && IsUtf8(names[i]);
    }
    out += "], \"files_base64\": ";
    if (allText) {
      out += "null";
    } else {
      out += "[";
      // Keeps one element per name, so that index i means the same file in both arrays: a valid
      // name followed by a bad one gives null, then a string.
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += IsUtf8(names[i]) ? std::string("null") : "\"" + Base64(names[i]) + "\"";
      }
      out += "]";
    }
    out += ", \"fewest_colours\": " + std::to_string(group.m_fewestColours);
    // Written as stored: a group with 0 here still lists 256 colours below.
    out += ", \"most_colours\": " + std::to_string(group.m_mostColours);
    out += ", \"palette\": [";
    for (std::size_t entry = 0; entry < RealEntries(group); ++entry) {
      if (entry) out += ", ";
      out += "\"" + Hex(group.m_palette, entry) + "\"";
    }
    out += "]}";
  }
  // The flag is still true only when there were no groups, and then the bracket closes on its own
  // line.
  out += firstGroup ? "],\n  \"deep\": " : "\n  ],\n  \"deep\": ";
  if (deep) {
    AppendDeepJson(*deep, out);
  } else {
    out += "null";
  }
  out += "\n}\n";
  return out;
}

}  // namespace hueward
