// Arbitrary bytes as the start of a file: the reader must agree with the
// reference model, and never read or write outside what it is given.
#include <cstdlib>

#include "survey/format/gif_header.h"
#include "tests/support/gif_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hueward;
  // One palette for every input, as the survey keeps one for every file.
  static Palette palette{};
  const std::span<const std::uint8_t> file(data, size);
  GifScreenHeader header;
  const HeaderStatus status = ReadGifStart(file, header, palette);
  const testing::ReferenceGifStart expected = testing::ReadReferenceGifStart(file);
  if ((status == HeaderStatus::kShorterThanHeader) != (size < kHeaderBytes)) std::abort();
  if ((status == HeaderStatus::kValid) != expected.isGif) std::abort();
  if (expected.isGif &&
      (header.Width() != expected.width || header.Height() != expected.height ||
       header.ColourCount() != expected.colours || palette != expected.palette)) {
    std::abort();
  }
  return 0;
}
