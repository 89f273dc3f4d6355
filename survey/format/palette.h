// A global colour table as the survey compares it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hueward {

// 256 entries of red, green, blue; entries past a file's colour count are zero,
// so palettes of different sizes compare as their padded 768 bytes.
constexpr std::size_t kPaletteBytes = 256 * 3;
using Palette = std::array<std::uint8_t, kPaletteBytes>;

}  // namespace hueward
