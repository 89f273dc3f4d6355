// A reference model of reading a GIF's start, written as plainly as the rules
// read, for the exhaustive tests and the fuzzer to hold the reader against.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "survey/groups/palette_group.h"

namespace hueward::testing {

struct ReferenceGifStart {
  bool isGif = false;
  unsigned width = 0;
  unsigned height = 0;
  unsigned colours = 0;
  Palette palette{};
};

inline ReferenceGifStart ReadReferenceGifStart(std::span<const std::uint8_t> file) {
  ReferenceGifStart start;
  if (file.size() < 13) return start;
  start.isGif = std::memcmp(file.data(), "GIF89a", 6) == 0 || std::memcmp(file.data(), "GIF87a", 6) == 0;
  if (!start.isGif) return start;
  start.width = file[6] + 256u * file[7];
  start.height = file[8] + 256u * file[9];
  unsigned colours = 2;
  for (unsigned n = 0; n < (file[10] & 7u); ++n) colours *= 2;
  start.colours = colours;
  for (std::size_t i = 0; i < start.palette.size(); ++i) {
    const bool inTable = i < 3u * colours;
    const bool inFile = 13 + i < file.size();
    start.palette[i] = inTable && inFile ? file[13 + i] : 0;
  }
  return start;
}

}  // namespace hueward::testing
