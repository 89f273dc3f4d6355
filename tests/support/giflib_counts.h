// giflib, the field's reference decoder, reading a GIF's bytes: how many
// pixels of each frame have each colour index, for the tests and the fuzzer
// to hold the deep reader's counts against.
#pragma once

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace hueward::testing {

// Each frame's count of each index; empty when giflib does not read the
// bytes whole.
inline std::vector<std::array<std::uint64_t, 256>> GiflibCounts(const std::uint8_t* data, std::size_t size) {
  struct Memory {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
  } memory{data, size, 0};
  const auto input = [](GifFileType* gif, GifByteType* into, int most) -> int {
    auto* from = static_cast<Memory*>(gif->UserData);
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(most), from->size - from->at);
    if (count != 0) std::memcpy(into, from->data + from->at, count);
    from->at += count;
    return static_cast<int>(count);
  };
  int error = 0;
  GifFileType* gif = DGifOpen(&memory, input, &error);
  std::vector<std::array<std::uint64_t, 256>> counts;
  if (gif == nullptr) return counts;
  if (DGifSlurp(gif) == GIF_OK) {
    for (int index = 0; index < gif->ImageCount; ++index) {
      const SavedImage& image = gif->SavedImages[index];
      std::array<std::uint64_t, 256> used{};
      const std::size_t pixels = static_cast<std::size_t>(image.ImageDesc.Width) * image.ImageDesc.Height;
      for (std::size_t pixel = 0; pixel < pixels; ++pixel) ++used[image.RasterBits[pixel]];
      counts.push_back(used);
    }
  }
  DGifCloseFile(gif, &error);
  return counts;
}

}  // namespace hueward::testing
