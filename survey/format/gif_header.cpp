/*
 * Parses a GIF's start from bytes in memory: ReadGifStart takes the header through ReadHeader and,
 * only for a known signature, passes the rest to ReadColourTable.
 */
#include "survey/format/gif_header.h"

#include <algorithm>
#include <cstring>

namespace hueward {

HeaderRead ReadHeader(std::span<const std::uint8_t> file) {
  HeaderRead result;
  if (file.size() < kHeaderBytes) return result;
  // Copied before the signature is checked, so an unknown signature still returns its 13 bytes.
  std::copy_n(file.begin(), kHeaderBytes, result.header.bytes.begin());
  const bool known = std::memcmp(file.data(), "GIF89a", 6) == 0 ||
                     std::memcmp(file.data(), "GIF87a", 6) == 0;
  result.status = known ? HeaderStatus::kValid : HeaderStatus::kUnknownSignature;
  return result;
}

void ReadColourTable(std::span<const std::uint8_t> afterHeader, unsigned colourCount,
                     Palette& palette) {
  const std::size_t wanted = std::min<std::size_t>(3u * colourCount, palette.size());
  const std::size_t taken = std::min(wanted, afterHeader.size());
  std::copy_n(afterHeader.begin(), taken, palette.begin());
  // With 2 colours but 4 bytes left, wanted is 6 and taken 4: bytes 4 to 767 become zero.
  std::fill(palette.begin() + static_cast<std::ptrdiff_t>(taken), palette.end(), 0);
}

HeaderStatus ReadGifStart(std::span<const std::uint8_t> file, GifScreenHeader& header,
                          Palette& palette) {
  const HeaderRead read = ReadHeader(file);
  if (read.status != HeaderStatus::kValid) return read.status;
  header = read.header;
  // kValid implies at least 13 bytes, which keeps subspan in range.
  ReadColourTable(file.subspan(kHeaderBytes), header.ColourCount(), palette);
  return read.status;
}

}  // namespace hueward
