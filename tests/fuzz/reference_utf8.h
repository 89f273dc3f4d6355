// A code point as UTF-8 bytes, written from the UTF-8 table (RFC 3629)
// rather than taken from the survey, for the fuzzers to check it against.
// A surrogate comes out as the three bytes its code point would take, as
// WTF-8 has it.
#pragma once

#include <string>

namespace hueward::fuzzing {

inline void PutUtf8(char32_t point, std::string& out) {
  const auto put = [&](unsigned byte) { out += static_cast<char>(byte); };
  if (point <= 0x7F) {
    put(point);
  } else if (point <= 0x7FF) {
    put(0xC0 + (point >> 6));
    put(0x80 + (point & 0x3F));
  } else if (point <= 0xFFFF) {
    put(0xE0 + (point >> 12));
    put(0x80 + ((point >> 6) & 0x3F));
    put(0x80 + (point & 0x3F));
  } else {
    put(0xF0 + (point >> 18));
    put(0x80 + ((point >> 12) & 0x3F));
    put(0x80 + ((point >> 6) & 0x3F));
    put(0x80 + (point & 0x3F));
  }
}

}  // namespace hueward::fuzzing
