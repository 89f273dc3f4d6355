// Arbitrary folders and groups, the names any bytes: the JSON report always
// parses as JSON (by the strict reader here: UTF-8 throughout, no control
// character unescaped, nothing after the document), holds the members the
// README lists in its order, and gives every name back: as its text when it
// is UTF-8, else as U+FFFD for each byte of no well-formed sequence, with its
// exact bytes in the key beside it (files_base64, folder_base64, file_base64,
// warning_base64), which is null for a text that is UTF-8.
//
// The input is the folder's name and a zero byte; four bytes, low first,
// whose value modulo 4 is how many unusable files follow, each a name and a
// warning, each ended by a zero byte; then the groups, each six
// bytes (its count, four bytes low first; its fewest and most colours, 255
// meaning 256) and its names, each ended by a zero byte; an empty name ends
// the group.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "survey/groups/palette_group.h"
#include "survey/output/palette_formats.h"
#include "tests/fuzz/reference_utf8.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

// The well-formed UTF-8 sequence at text[at], by the table of first bytes
// and the range each allows for the second: its length, or 0.
std::size_t SequenceAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) -> unsigned { return static_cast<unsigned char>(text[at + i]); };
  const unsigned first = byte(0);
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;
  if (first <= 0x7F) return 1;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first == 0xE0) {
    length = 3, low = 0xA0;
  } else if (first == 0xED) {
    length = 3, high = 0x9F;  // no surrogates
  } else if (first >= 0xE1 && first <= 0xEF) {
    length = 3;
  } else if (first == 0xF0) {
    length = 4, low = 0x90;
  } else if (first >= 0xF1 && first <= 0xF3) {
    length = 4;
  } else if (first == 0xF4) {
    length = 4, high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size() || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t at = 0, length; at < text.size(); at += length) {
    if ((length = SequenceAt(text, at)) == 0) return false;
  }
  return true;
}

// text with U+FFFD for each byte that begins no well-formed sequence.
std::string Replaced(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = SequenceAt(text, at);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++at;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

// Base64 of RFC 4648, padded; empty when text is not such.
bool FromBase64(std::string_view text, std::string& bytes) {
  static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return false;
  bytes.clear();
  for (std::size_t at = 0; at < text.size(); at += 4) {
    std::uint32_t chunk = 0;
    int padding = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = text[at + i];
      if (c == '=' && at + 4 == text.size() && i >= 2) {
        ++padding;
        chunk <<= 6;
        continue;
      }
      const std::size_t digit = kDigits.find(c);
      if (digit == std::string_view::npos || padding > 0) return false;
      chunk = chunk << 6 | static_cast<std::uint32_t>(digit);
    }
    bytes += static_cast<char>(chunk >> 16);
    if (padding < 2) bytes += static_cast<char>(chunk >> 8 & 0xFF);
    if (padding < 1) bytes += static_cast<char>(chunk & 0xFF);
  }
  return true;
}

// A JSON value as read: a number as its text, a string as its UTF-8.
struct Json {
  enum class Kind { kNull, kTrue, kFalse, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  std::string text;
  std::vector<Json> items;       // an array's, or an object's values
  std::vector<std::string> keys;  // an object's, in order
};

// RFC 8259, strictly; any departure aborts.
class Reader {
 public:
  explicit Reader(std::string_view text) : m_text(text) {}

  Json Document() {
    Json value = Value(0);
    Space();
    Check(m_at == m_text.size());
    return value;
  }

 private:
  bool More() const { return m_at < m_text.size(); }
  char Peek() const { return More() ? m_text[m_at] : '\0'; }
  void Expect(char c) {
    Check(Peek() == c && More());
    ++m_at;
  }
  void Space() {
    while (More() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++m_at;
  }
  void Word(std::string_view word) {
    Check(m_text.substr(m_at, word.size()) == word);
    m_at += word.size();
  }

  Json Value(int depth) {
    Check(depth < 16);
    Space();
    Json value;
    const char c = Peek();
    Check(More());
    if (c == '{') {
      value.kind = Json::Kind::kObject;
      ++m_at;
      Space();
      if (Peek() == '}') {
        ++m_at;
        return value;
      }
      for (;;) {
        Space();
        value.keys.push_back(String());
        Space();
        Expect(':');
        value.items.push_back(Value(depth + 1));
        Space();
        if (Peek() == ',') {
          ++m_at;
          continue;
        }
        Expect('}');
        return value;
      }
    }
    if (c == '[') {
      value.kind = Json::Kind::kArray;
      ++m_at;
      Space();
      if (Peek() == ']') {
        ++m_at;
        return value;
      }
      for (;;) {
        value.items.push_back(Value(depth + 1));
        Space();
        if (Peek() == ',') {
          ++m_at;
          continue;
        }
        Expect(']');
        return value;
      }
    }
    if (c == '"') {
      value.kind = Json::Kind::kString;
      value.text = String();
    } else if (c == 't') {
      value.kind = Json::Kind::kTrue;
      Word("true");
    } else if (c == 'f') {
      value.kind = Json::Kind::kFalse;
      Word("false");
    } else if (c == 'n') {
      value.kind = Json::Kind::kNull;
      Word("null");
    } else {
      value.kind = Json::Kind::kNumber;
      value.text = Number();
    }
    return value;
  }

  std::string Number() {
    const std::size_t start = m_at;
    const auto digits = [&] {
      const std::size_t from = m_at;
      while (More() && Peek() >= '0' && Peek() <= '9') ++m_at;
      Check(m_at > from);
    };
    if (Peek() == '-') ++m_at;
    if (Peek() == '0') {
      ++m_at;
    } else {
      digits();
    }
    if (Peek() == '.') {
      ++m_at;
      digits();
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++m_at;
      if (Peek() == '+' || Peek() == '-') ++m_at;
      digits();
    }
    return std::string(m_text.substr(start, m_at - start));
  }

  unsigned Hex4() {
    unsigned unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = Peek();
      Check(More());
      ++m_at;
      unit <<= 4;
      if (c >= '0' && c <= '9') {
        unit |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        unit |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        unit |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        Check(false);
      }
    }
    return unit;
  }

  std::string String() {
    Expect('"');
    std::string out;
    for (;;) {
      Check(More());
      const auto c = static_cast<unsigned char>(Peek());
      if (c == '"') {
        ++m_at;
        return out;
      }
      Check(c >= 0x20);
      if (c != '\\') {
        const std::size_t length = SequenceAt(m_text, m_at);
        Check(length > 0);
        out.append(m_text.substr(m_at, length));
        m_at += length;
        continue;
      }
      ++m_at;
      const char escape = Peek();
      Check(More());
      ++m_at;
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t point = Hex4();
          // Text the writer makes holds no surrogate that pairs with nothing.
          Check(point < 0xDC00 || point > 0xDFFF);
          if (point >= 0xD800 && point <= 0xDBFF) {
            Word("\\u");
            const unsigned low = Hex4();
            Check(low >= 0xDC00 && low <= 0xDFFF);
            point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
          }
          hueward::fuzzing::PutUtf8(point, out);
          break;
        }
        default: Check(false);
      }
    }
  }

  std::string_view m_text;
  std::size_t m_at = 0;
};

// The member of object named key, which must be the next in order.
const Json& Member(const Json& object, std::size_t& next, std::string_view key, Json::Kind kind) {
  Check(next < object.keys.size() && object.keys[next] == key && object.items[next].kind == kind);
  return object.items[next++];
}

// The same, of either kind: a key that is null when it has nothing to say.
const Json& Member(const Json& object, std::size_t& next, std::string_view key, Json::Kind kind,
                   Json::Kind other) {
  Check(next < object.keys.size() && object.keys[next] == key &&
        (object.items[next].kind == kind || object.items[next].kind == other));
  return object.items[next++];
}

// A text and its bytes in base64, null when the text is UTF-8.
void CheckName(const std::string& name, const Json& text, const Json& base64) {
  Check(text.kind == Json::Kind::kString && text.text == Replaced(name));
  if (IsUtf8(name)) {
    Check(base64.kind == Json::Kind::kNull);
  } else {
    std::string bytes;
    Check(base64.kind == Json::Kind::kString && FromBase64(base64.text, bytes) && bytes == name);
  }
}

void CheckText(const Json& object, std::size_t& next, std::string_view key, const std::string& text) {
  const Json& value = Member(object, next, key, Json::Kind::kString);
  CheckName(text, value, Member(object, next, std::string(key) + "_base64", Json::Kind::kNull, Json::Kind::kString));
}

std::uint32_t Take32(const std::uint8_t*& data, const std::uint8_t* end) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4 && data < end; ++i) value |= std::uint32_t{*data++} << (8 * i);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hueward;
  const std::uint8_t* at = data;
  const std::uint8_t* const end = data + size;
  const auto nextName = [&] {
    std::string name;
    while (at < end && *at != 0) name += static_cast<char>(*at++);
    if (at < end) ++at;
    return name;
  };
  const std::string folder = nextName();
  // A few unusable files, each a name and a warning.
  std::vector<UnusableFile> unusable(Take32(at, end) % 4);
  for (UnusableFile& file : unusable) {
    file.name = nextName();
    file.warning = nextName();
  }
  std::vector<CPaletteGroup> groups;
  std::vector<std::vector<std::string>> names;
  while (at < end) {
    CPaletteGroup group;
    group.m_count = Take32(at, end);
    group.m_fewestColours = at < end ? *at++ : 0;
    group.m_mostColours = at < end ? *at++ : 0;
    if (group.m_mostColours == 255) group.m_mostColours = 256;
    std::vector<std::string> files;
    for (std::string name = nextName(); !name.empty(); name = nextName()) files.push_back(name);
    if (files.empty()) continue;
    for (const std::string& name : files) AddFile(group.m_files, name);
    for (std::size_t i = 0; i < group.m_palette.size(); ++i) {
      group.m_palette[i] = static_cast<std::uint8_t>(group.m_count * 7 + i * 37 + (i >> 8));
    }
    groups.push_back(group);
    names.push_back(files);
  }
  const CPaletteGroupTable table = CPaletteGroupTable::FromGroups(groups);
  const std::string report = JsonReport(folder, table, unusable);

  const Json root = Reader(report).Document();
  Check(root.kind == Json::Kind::kObject);
  std::size_t next = 0;
  Check(Member(root, next, "version", Json::Kind::kNumber).text == std::to_string(kJsonReportVersion));
  CheckText(root, next, "folder", folder);
  std::size_t files = 0;
  for (const CPaletteGroup& group : groups) files += group.m_count;
  Check(Member(root, next, "palettes", Json::Kind::kNumber).text == std::to_string(groups.size()));
  Check(Member(root, next, "files", Json::Kind::kNumber).text == std::to_string(files));
  Check(Member(root, next, "unusable_count", Json::Kind::kNumber).text == std::to_string(unusable.size()));
  const Json& unusableJson = Member(root, next, "unusable", Json::Kind::kArray);
  Check(unusableJson.items.size() == unusable.size());
  for (std::size_t u = 0; u < unusable.size(); ++u) {
    const Json& object = unusableJson.items[u];
    Check(object.kind == Json::Kind::kObject);
    std::size_t member = 0;
    CheckText(object, member, "file", unusable[u].name);
    CheckText(object, member, "warning", unusable[u].warning);
    Check(member == object.keys.size());
  }
  const Json& groupsJson = Member(root, next, "groups", Json::Kind::kArray);
  // No deep survey was made: its key is there, null.
  Member(root, next, "deep", Json::Kind::kNull);
  Check(next == root.keys.size() && groupsJson.items.size() == groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const CPaletteGroup& group = groups[g];
    const Json& object = groupsJson.items[g];
    Check(object.kind == Json::Kind::kObject);
    std::size_t member = 0;
    Check(Member(object, member, "count", Json::Kind::kNumber).text == std::to_string(group.m_count));
    const Json& filesJson = Member(object, member, "files", Json::Kind::kArray);
    bool allText = true;
    for (const std::string& name : names[g]) allText = allText && IsUtf8(name);
    // Null when every name is UTF-8, else an entry for each name.
    const Json& base64 = Member(object, member, "files_base64", Json::Kind::kNull, Json::Kind::kArray);
    Check((base64.kind == Json::Kind::kNull) == allText);
    Check(filesJson.items.size() == names[g].size());
    Check(allText || base64.items.size() == names[g].size());
    const Json null;
    for (std::size_t i = 0; i < names[g].size(); ++i) {
      CheckName(names[g][i], filesJson.items[i], allText ? null : base64.items[i]);
    }
    Check(Member(object, member, "fewest_colours", Json::Kind::kNumber).text ==
          std::to_string(group.m_fewestColours));
    Check(Member(object, member, "most_colours", Json::Kind::kNumber).text == std::to_string(group.m_mostColours));
    const Json& palette = Member(object, member, "palette", Json::Kind::kArray);
    Check(member == object.keys.size());
    const std::size_t entries = group.m_mostColours == 0 ? 256 : group.m_mostColours;
    Check(palette.items.size() == entries);
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t e = 0; e < entries; ++e) {
      std::string colour = "#";
      for (std::size_t c = 0; c < 3; ++c) {
        colour += kHex[group.m_palette[3 * e + c] >> 4];
        colour += kHex[group.m_palette[3 * e + c] & 15];
      }
      Check(palette.items[e].kind == Json::Kind::kString && palette.items[e].text == colour);
    }
  }
  return 0;
}
