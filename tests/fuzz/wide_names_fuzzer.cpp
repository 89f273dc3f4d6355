// Arbitrary input, taken both as UTF-16 units (two bytes each, low first) and
// as bytes: the conversions between Windows names and the survey's WTF-8 are
// checked against an encoder and a decoder written out here from the UTF-8
// table of well-formed sequences.
// - Any UTF-16, lone surrogates too, becomes the WTF-8 written here, and
//   comes back from it unit for unit.
// - Any bytes become the code points of their well-formed sequences (a lone
//   surrogate's three bytes among them), U+FFFD for each byte of none; bytes
//   that are WTF-8 come back from UTF-16 byte for byte.
#include <cstdlib>
#include <string>
#include <string_view>

#include "survey/platform/wide_names.h"
#include "tests/fuzz/reference_utf8.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

// Each pair of surrogates one code point, any other unit its own.
std::string ExpectedWtf8(std::u16string_view wide) {
  std::string out;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const char32_t unit = wide[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
      hueward::fuzzing::PutUtf8(0x10000 + ((unit - 0xD800) << 10) + (wide[i + 1] - 0xDC00), out);
      ++i;
    } else {
      hueward::fuzzing::PutUtf8(unit, out);
    }
  }
  return out;
}

// The well-formed sequence at bytes[at], by the table of first bytes and the
// range each allows for the second, with ED followed by A0-BF (a surrogate)
// allowed too: its length and code point, or length 0.
struct Sequence {
  std::size_t length = 0;
  char32_t point = 0;
};

Sequence SequenceAt(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) -> unsigned { return static_cast<unsigned char>(bytes[at + i]); };
  const unsigned first = byte(0);
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // of the second byte
  if (first <= 0x7F) return {1, first};
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first == 0xE0) {
    length = 3, low = 0xA0;
  } else if (first >= 0xE1 && first <= 0xEF) {
    length = 3;  // ED A0-BF: a surrogate, which WTF-8 lets stand
  } else if (first == 0xF0) {
    length = 4, low = 0x90;
  } else if (first >= 0xF1 && first <= 0xF3) {
    length = 4;
  } else if (first == 0xF4) {
    length = 4, high = 0x8F;
  } else {
    return {};
  }
  if (at + length > bytes.size()) return {};
  if (byte(1) < low || byte(1) > high) return {};
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return {};
  }
  char32_t point = first & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < length; ++i) point = point << 6 | (byte(i) & 0x3F);
  return {length, point};
}

// The UTF-16 of bytes: each sequence's code point (a surrogate as its unit),
// U+FFFD for each byte that begins none.
std::u16string ExpectedUtf16(std::string_view bytes) {
  std::u16string out;
  for (std::size_t at = 0; at < bytes.size();) {
    const Sequence sequence = SequenceAt(bytes, at);
    if (sequence.length == 0) {
      out += u'\uFFFD';
      ++at;
      continue;
    }
    if (sequence.point >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((sequence.point - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((sequence.point - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(sequence.point);
    }
    at += sequence.length;
  }
  return out;
}

// WTF-8: well-formed sequences only, and no high surrogate's bytes just
// before a low one's (the pair is written as its code point's four bytes).
bool IsWtf8(std::string_view bytes) {
  bool afterHigh = false;
  for (std::size_t at = 0; at < bytes.size();) {
    const Sequence sequence = SequenceAt(bytes, at);
    if (sequence.length == 0) return false;
    if (afterHigh && sequence.point >= 0xDC00 && sequence.point <= 0xDFFF) return false;
    afterHigh = sequence.point >= 0xD800 && sequence.point <= 0xDBFF;
    at += sequence.length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hueward;
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < size; i += 2) wide += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  const std::string wtf8 = Wtf8FromUtf16(wide);
  Check(wtf8 == ExpectedWtf8(wide));
  Check(IsWtf8(wtf8));
  Check(Utf16FromWtf8(wtf8) == wide);

  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string fromBytes = Utf16FromWtf8(bytes);
  Check(fromBytes == ExpectedUtf16(bytes));
  if (IsWtf8(bytes)) Check(Wtf8FromUtf16(fromBytes) == bytes);
  return 0;
}
