/*
 * Turns byte strings into pieces of JSON from which the exact bytes can be recovered even when
 * they are not UTF-8. Utf8Length is the one judge of validity: AppendString and IsUtf8 both step
 * through a text with it, so a replacement character appears exactly when AppendText also gives
 * base64. No state is kept between calls.
 */
#include "survey/output/json_text.h"

#include <cstdint>
#include <cstdio>

namespace hueward {

std::string Hex(const std::uint8_t* rgb) {
  // Seven characters and the closing null fill this exactly.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  return text;
}

// The lead byte is read unchecked, so at must be less than text.size().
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
  // Rejects overlong forms, surrogates and codes past Unicode's end. C3 A9 gives 3 << 6 | 0x29 =
  // 0xE9 and passes; C0 80 gives 0, below its minimum of 0x80, and fails.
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

void AppendString(std::string_view text, std::string& out) {
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const std::size_t length = Utf8Length(text, at);
    // Moving on by one byte lets a valid sequence right after a bad byte survive.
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
    // Missing bytes count as zero bits and their digits become '='. The single byte 0x4D gives
    // 0x4D0000, digits 19 and 16, hence "TQ==".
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

// The key is written unescaped, so it must need no escaping; the caller adds whatever separator
// follows the pair.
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

}  // namespace hueward
