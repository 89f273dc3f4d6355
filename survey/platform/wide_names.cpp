/*
 * Converts names between UTF-16 and UTF-8-shaped bytes, one code point at a time. Towards bytes,
 * surrogate pairs are joined before encoding; towards UTF-16, a strict decoder feeds an encoder
 * that splits large points into pairs again. A surrogate without a partner goes through both ways
 * as an ordinary three-byte point, which keeps the round trip lossless.
 */
#include "survey/platform/wide_names.h"

#include <cstdint>

namespace hueward {
namespace {

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Surrogates are not refused here: a lone 0xD800 becomes ED A0 80. U+20AC takes the three-byte
// branch and gives E2 82 AC.
void AppendUtf8(char32_t point, std::string& out) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | point >> 6);
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | point >> 12);
    out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | point >> 18);
    out += static_cast<char>(0x80 | (point >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

void AppendUtf16(char32_t point, std::u16string& out) {
  if (point < 0x10000) {
    out += static_cast<char16_t>(point);
  } else {
    // The 20 bits left are split ten and ten: U+1F600 leaves 0xF600, giving 0xD83D and 0xDE00.
    point -= 0x10000;
    out += static_cast<char16_t>(0xD800 | point >> 10);
    out += static_cast<char16_t>(0xDC00 | (point & 0x3FF));
  }
}

// The code point at bytes[at], advancing at past it; U+FFFD for a byte that
// starts no sequence, or a sequence cut short, overlong or out of range.
char32_t NextPoint(std::string_view bytes, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(at);
  std::size_t length = 0;
  char32_t point = 0;
  // The smallest point that needs this length; C0 80 decodes to 0, below 0x80, and is refused as
  // overlong.
  char32_t least = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, point = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, point = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, point = lead & 0x07, least = 0x10000;
  } else {
    ++at;
    return 0xFFFD;
  }
  // Checked before any following byte is read. Only the lead is skipped on failure, so the bytes
  // after it are judged afresh: E2 82 at the end gives two U+FFFD.
  if (at + length > bytes.size()) {
    ++at;
    return 0xFFFD;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    point = point << 6 | (byte(at + i) & 0x3F);
  }
  // Surrogate points pass on purpose, since lone ones must come back as they were.
  if (point < least || point > 0x10FFFF) {
    ++at;
    return 0xFFFD;
  }
  at += length;
  return point;
}

}  // namespace

std::string Wtf8FromUtf16(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t unit = wide[i];
    if (IsHighSurrogate(unit) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(unit, out);
  }
  return out;
}

std::u16string Utf16FromWtf8(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) AppendUtf16(NextPoint(bytes, at), out);
  return out;
}

}  // namespace hueward
