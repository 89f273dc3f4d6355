// The pieces of the JSON documents the survey writes: strings that are
// kept exact when they are not UTF-8, and colours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "survey/format/palette.h"

namespace hueward {

// "#rrggbb" of the three bytes at rgb, and of a palette's entry.
std::string Hex(const std::uint8_t* rgb);
inline std::string Hex(const Palette& palette, std::size_t entry) { return Hex(palette.data() + 3 * entry); }

// The length of the UTF-8 sequence at text[at], or 0 when it is not one.
std::size_t Utf8Length(std::string_view text, std::size_t at);
bool IsUtf8(std::string_view text);

// A JSON string; each byte that is not part of valid UTF-8 becomes U+FFFD.
void AppendString(std::string_view text, std::string& out);

std::string Base64(std::string_view bytes);

// "KEY": the text, then between, then "KEY_base64": its bytes, or null when
// it is UTF-8.
void AppendText(std::string_view key, std::string_view text, std::string_view between, std::string& out);

}  // namespace hueward
