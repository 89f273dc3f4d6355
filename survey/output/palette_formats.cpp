#include "survey/output/palette_formats.h"

#include <cstdio>
#include <string_view>
#include <vector>

namespace hueward {
namespace {

std::string Hex(const Palette& palette, std::size_t entry) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", palette[3 * entry], palette[3 * entry + 1],
                palette[3 * entry + 2]);
  return text;
}

// The length of the UTF-8 sequence at text[at], or 0 when it is not one.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned minimum = 0;
  unsigned code = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, code = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, code = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, code = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3Fu);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8Length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// A JSON string; each byte that is not part of valid UTF-8 becomes U+FFFD.
void AppendString(std::string_view text, std::string& out) {
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const std::size_t length = Utf8Length(text, at);
    if (length == 0) {
      out += "\\ufffd";
      ++at;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  out += '"';
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    std::uint32_t chunk = static_cast<unsigned char>(bytes[at]) << 16;
    if (at + 1 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    if (at + 2 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[at + 2]);
    out += kDigits[(chunk >> 18) & 63];
    out += kDigits[(chunk >> 12) & 63];
    out += at + 1 < bytes.size() ? kDigits[(chunk >> 6) & 63] : '=';
    out += at + 2 < bytes.size() ? kDigits[chunk & 63] : '=';
  }
  return out;
}

// "KEY": the text, then ", "KEY_base64": its bytes, or null when it is UTF-8.
void AppendText(std::string_view key, std::string_view text, std::string_view between, std::string& out) {
  out += '"';
  out += key;
  out += "\": ";
  AppendString(text, out);
  out += between;
  out += '"';
  out += key;
  out += "_base64\": ";
  out += IsUtf8(text) ? std::string("null") : "\"" + Base64(text) + "\"";
}

}  // namespace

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
      out += (name[at] == '\n' || name[at] == '\r') ? std::string_view(" ") : name.substr(at, length);
      at += length;
    }
  }
  out += "\nColumns: 16\n#\n";
  for (std::size_t entry = 0; entry < RealEntries(group); ++entry) {
    char line[32];
    std::snprintf(line, sizeof line, "%3u %3u %3u\t", group.m_palette[3 * entry], group.m_palette[3 * entry + 1],
                  group.m_palette[3 * entry + 2]);
    out += line;
    out += Hex(group.m_palette, entry);
    out += '\n';
  }
  return out;
}

std::string JsonReport(const std::string& folder, const CPaletteGroupTable& groups,
                       const std::vector<UnusableFile>& unusable) {
  std::size_t files = 0;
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
  out += unusable.empty() ? "]" : "\n  ]";
  out += ",\n  \"groups\": [";
  bool firstGroup = true;
  for (const CPaletteGroup& group : groups) {
    out += firstGroup ? "\n    {" : ",\n    {";
    firstGroup = false;
    out += "\"count\": " + std::to_string(group.m_count);
    const std::vector<std::string_view> names = SplitFiles(group.m_files);
    out += ", \"files\": [";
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
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += IsUtf8(names[i]) ? std::string("null") : "\"" + Base64(names[i]) + "\"";
      }
      out += "]";
    }
    out += ", \"fewest_colours\": " + std::to_string(group.m_fewestColours);
    out += ", \"most_colours\": " + std::to_string(group.m_mostColours);
    out += ", \"palette\": [";
    for (std::size_t entry = 0; entry < RealEntries(group); ++entry) {
      if (entry) out += ", ";
      out += "\"" + Hex(group.m_palette, entry) + "\"";
    }
    out += "]}";
  }
  out += firstGroup ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

}  // namespace hueward
