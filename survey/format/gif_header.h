// What the survey knows of the GIF format: the 13-byte header and logical
// screen descriptor, and the global colour table that follows them.
//
// A worked example, the start of a 2-colour GIF89a of 3 x 5 pixels:
//
//   47 49 46 38 39 61   "GIF89a"   signature and version
//   03 00               width 3    (little-endian)
//   05 00               height 5   (little-endian)
//   80                  packed     flag set, size field 0: 2^(0+1) = 2 colours
//   00                  background colour index (not used)
//   00                  pixel aspect ratio (not used)
//   00 00 00 ff ff ff   colour table: black, white
//
// Only bits 0 to 2 of the packed byte are used. The global-colour-table flag
// (bit 7) is not looked at: the size field alone says how many bytes are the
// palette, as the files this tool groups have always been read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "survey/format/palette.h"

namespace hueward {

constexpr std::size_t kHeaderBytes = 13;
// The most the survey ever needs from a file.
constexpr std::size_t kMaxReadBytes = kHeaderBytes + kPaletteBytes;

// Size of Global Color Table: 2^(N+1) with N the packed byte's low 3 bits.
constexpr unsigned ColourCountOf(std::uint8_t packed) { return 2u << (packed & 7u); }

// Whether the first length bytes of a file hold its header and all of the
// colour table the header declares: all a read of the start must get.
constexpr bool HoldsHeaderAndTable(const std::uint8_t* bytes, std::size_t length) {
  return length >= kHeaderBytes && length >= kHeaderBytes + 3u * ColourCountOf(bytes[10]);
}

struct GifScreenHeader {
  std::array<std::uint8_t, kHeaderBytes> bytes{};

  // GIF89a section 18, Logical Screen Descriptor: unsigned, low byte first.
  std::uint16_t Width() const { return static_cast<std::uint16_t>(bytes[6] | (bytes[7] << 8)); }
  std::uint16_t Height() const { return static_cast<std::uint16_t>(bytes[8] | (bytes[9] << 8)); }
  unsigned ColourCount() const { return ColourCountOf(bytes[10]); }
  // Global Color Table Flag: bit 7 of the packed byte. The survey reads the
  // bytes after the header as a table either way.
  bool HasGlobalTable() const { return (bytes[10] & 0x80u) != 0; }
};

enum class HeaderStatus {
  kValid,
  kShorterThanHeader,  // fewer than 13 bytes: never a GIF, whatever they hold
  kUnknownSignature,   // neither "GIF89a" nor "GIF87a", compared exactly
};

struct HeaderRead {
  GifScreenHeader header;
  HeaderStatus status = HeaderStatus::kShorterThanHeader;
};

// Reads the header from the first bytes of a file.
HeaderRead ReadHeader(std::span<const std::uint8_t> file);

// Fills palette from the bytes that follow the header: 3 x colourCount bytes,
// or as many as there are; every other palette byte is zero.
void ReadColourTable(std::span<const std::uint8_t> afterHeader, unsigned colourCount,
                     Palette& palette);

// Reads the start of a file as the survey does: the header and, for a GIF,
// its colour table into palette. Returns the header's status; palette is
// left as it was unless the status is kValid.
HeaderStatus ReadGifStart(std::span<const std::uint8_t> file, GifScreenHeader& header,
                          Palette& palette);

}  // namespace hueward
