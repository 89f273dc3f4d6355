// GIF89a parts for the pictures' cases of both dialogs' panels: whole
// files of a few bytes, frames, animations, comments and plain LZW data.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/test_files.h"

namespace hueward::testing {

inline void Append(Bytes& bytes, const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }

// An image descriptor, with no table of its own, and its LZW data.
inline Bytes Frame(std::uint16_t left, std::uint16_t top, std::uint16_t width, std::uint16_t height, const Bytes& data) {
  Bytes bytes = {','};
  for (const std::uint16_t field : {left, top, width, height}) {
    bytes.push_back(static_cast<std::uint8_t>(field & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(field >> 8));
  }
  bytes.push_back(0);
  Append(bytes, data);
  return bytes;
}

// One pixel of colour 0: code size 2, then clear, 0 and end, 3 bits each.
inline const Bytes kOnePixel = {2, 2, 0x44, 0x01, 0};
// A Graphic Control Extension of 10/100 s, which makes frames an animation.
inline const Bytes kDelay = {'!', 0xF9, 4, 0, 10, 0, 0, 0};

// LZW data for pixels all of one colour (0 to 3), stored as plainly as LZW
// allows: a clear code before every two pixels keeps each code 3 bits wide.
inline Bytes Lzw(std::size_t pixels, std::uint8_t colour) {
  Bytes packed;
  unsigned held = 0;
  unsigned bits = 0;
  const auto put = [&](unsigned code) {
    held |= code << bits;
    for (bits += 3; bits >= 8; bits -= 8, held >>= 8) packed.push_back(static_cast<std::uint8_t>(held & 0xff));
  };
  for (std::size_t pixel = 0; pixel < pixels; ++pixel) {
    if (pixel % 2 == 0) put(4);  // clear
    put(colour);
  }
  put(5);  // end of information
  if (bits > 0) packed.push_back(static_cast<std::uint8_t>(held & 0xff));
  Bytes data = {2};
  for (std::size_t at = 0; at < packed.size(); at += 255) {
    const std::size_t length = std::min<std::size_t>(255, packed.size() - at);
    data.push_back(static_cast<std::uint8_t>(length));
    data.insert(data.end(), packed.begin() + static_cast<std::ptrdiff_t>(at),
                packed.begin() + static_cast<std::ptrdiff_t>(at + length));
  }
  data.push_back(0);
  return data;
}

// A screen of width x height whose table is (shade, shade, shade) and
// black, then blocks, then the trailer.
inline Bytes Gif(std::uint16_t width, std::uint16_t height, const std::vector<Bytes>& blocks, std::uint8_t shade = 255) {
  Bytes bytes = GifStart("GIF89a", width, height, 0x80, {shade, shade, shade, 0, 0, 0});
  for (const Bytes& block : blocks) Append(bytes, block);
  bytes.push_back(';');
  return bytes;
}

// An animation of 1 x 1 frames, at least size bytes long.
inline Bytes Animation(std::size_t size) {
  Bytes frame = kDelay;
  Append(frame, Frame(0, 0, 1, 1, kOnePixel));
  Bytes bytes = GifStart("GIF89a", 1, 1, 0x80, {255, 255, 255, 0, 0, 0});
  bytes.reserve(size + frame.size() + 1);
  while (bytes.size() < size) Append(bytes, frame);
  bytes.push_back(';');
  return bytes;
}

// A Comment Extension of at least length bytes.
inline Bytes Comment(std::size_t length) {
  Bytes bytes = {'!', 0xFE};
  for (std::size_t written = 0; written < length; written += 255) {
    bytes.push_back(255);
    bytes.insert(bytes.end(), 255, 'x');
  }
  bytes.push_back(0);
  return bytes;
}

// The smallest whole GIF: 1 x 1, two colours (white, black), one pixel.
inline const Bytes kWholeGif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,  // header, 2 colours
                         0xFF, 0xFF, 0xFF, 0, 0, 0,                             // colour table
                         ',', 0, 0, 0, 0, 1, 0, 1, 0, 0,                        // image descriptor
                         2, 2, 0x44, 0x01, 0,                                   // LZW data
                         ';'};

}  // namespace hueward::testing
