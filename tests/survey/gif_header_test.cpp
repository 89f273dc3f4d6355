/*
 * Checks how the opening bytes of a GIF are parsed, first step by step and then as a whole.
 * GifStart builds the input, ReadHeader judges it and yields the colour count, and ReadColourTable
 * takes that count with the bytes after the header to fill a palette. Tables of cases pin the two
 * steps, and the combined ReadGifStart is then compared with a reference reader over a sweep of
 * signatures, packed bytes and lengths.
 */
#include "survey/format/gif_header.h"

#include <gtest/gtest.h>

#include "tests/support/gif_reference.h"
#include "tests/support/test_files.h"

namespace hueward {
namespace {

using testing::Bytes;
using testing::GifStart;

// Counts up from 1 so that a copied byte differs from zero fill and from its neighbours. The value
// wraps at index 255, which holds 0.
Bytes Ramp(std::size_t length) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  return bytes;
}

Bytes Cut(Bytes bytes, std::size_t length) {
  bytes.resize(length);
  return bytes;
}

struct HeaderCase {
  const char* why;
  Bytes file;
  HeaderStatus status;
};

// The 6 byte table fits packed byte 0, which means 2 colours of 3 bytes. Cutting a bare header to
// 12 bytes and then leaving it whole pins the limit at 13, with no table needed for a valid
// verdict.
TEST(ReadHeader, AcceptsOnlyTheTwoSignaturesExactly) {
  const Bytes table = Ramp(6);
  const std::vector<HeaderCase> cases = {
      {"GIF89a", GifStart("GIF89a", 1, 1, 0, table), HeaderStatus::kValid},
      {"GIF87a", GifStart("GIF87a", 1, 1, 0, table), HeaderStatus::kValid},
      {"lower case signature", GifStart("gif89a", 1, 1, 0, table), HeaderStatus::kUnknownSignature},
      {"lower case version letter", GifStart("GIF89A", 1, 1, 0, table),
       HeaderStatus::kUnknownSignature},
      {"another version", GifStart("GIF90a", 1, 1, 0, table), HeaderStatus::kUnknownSignature},
      {"a PNG", Bytes{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d, 'I', 'H'},
       HeaderStatus::kUnknownSignature},
      {"empty file", Bytes{}, HeaderStatus::kShorterThanHeader},
      {"signature alone", Bytes{'G', 'I', 'F', '8', '9', 'a'}, HeaderStatus::kShorterThanHeader},
      {"one byte short of the header", Cut(GifStart("GIF89a", 1, 1, 0, {}), 12),
       HeaderStatus::kShorterThanHeader},
      {"header alone, no colour table", GifStart("GIF89a", 1, 1, 0, {}), HeaderStatus::kValid},
  };
  for (const HeaderCase& headerCase : cases) {
    SCOPED_TRACE(headerCase.why);
    EXPECT_EQ(ReadHeader(headerCase.file).status, headerCase.status);
  }
}

// The two bytes of each size differ, so reading them in the wrong order would show, and 0xfedc
// would turn negative in a signed 16-bit value.
TEST(ReadHeader, ReadsScreenSizeLittleEndianAndColourCountFromTheSizeField) {
  struct Case {
    std::uint8_t packed;
    unsigned colours;
  };
  // Only the low three bits count, as 2 << (packed & 7): 0xF7 gives 256, while 0x78 and 0x80 both
  // give 2.
  const Case cases[] = {{0x00, 2},   {0x80, 2},  {0x01, 4},   {0x02, 8},   {0x03, 16}, {0x04, 32},
                        {0x05, 64},  {0x06, 128}, {0x07, 256}, {0xF7, 256}, {0x78, 2},  {0x7F, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.packed));
    const HeaderRead read = ReadHeader(GifStart("GIF89a", 0x1234, 0xfedc, c.packed, {}));
    ASSERT_EQ(read.status, HeaderStatus::kValid);
    EXPECT_EQ(read.header.Width(), 0x1234);
    EXPECT_EQ(read.header.Height(), 0xfedc);
    EXPECT_EQ(read.header.ColourCount(), c.colours);
  }
}

// The bytes taken are the smaller of what is available and three per colour. A colour cut short
// keeps what it has: 47 bytes for 16 colours fill 15 colours and two bytes of the last.
TEST(ReadColourTable, TakesThreeBytesPerColourAndZeroesTheRest) {
  struct Case {
    const char* why;
    std::size_t available;
    unsigned colours;
    std::size_t expectedTaken;
  };
  const Case cases[] = {
      {"2 colours take 6 bytes", 768, 2, 6},
      {"256 colours take all 768", 768, 256, 768},
      {"more bytes than the table: the rest is left", 900, 4, 12},
      {"cut short inside the table", 100, 256, 100},
      {"one byte short of the table", 47, 16, 47},
      {"no table at all", 0, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Bytes after = Ramp(c.available);
    Palette palette;
    palette.fill(0xEE);  // what an earlier, larger file might have left
    ReadColourTable(after, c.colours, palette);
    for (std::size_t i = 0; i < kPaletteBytes; ++i) {
      // expectedTaken never exceeds the bytes available, so after[i] stays in range.
      const std::uint8_t expected = i < c.expectedTaken ? after[i] : 0;
      ASSERT_EQ(palette[i], expected) << "byte " << i;
    }
  }
}

// Both packed bytes announce 16 colours, or 48 bytes, but only 24 follow. The palettes start
// unset, so they compare equal reliably only if ReadColourTable writes every byte.
TEST(ReadColourTable, FlagClearReadsTheSameBytesAsFlagSet) {
  const Bytes table = Ramp(24);
  Palette withFlag;
  Palette withoutFlag;
  const Bytes set = GifStart("GIF89a", 1, 1, 0x83, table);
  const Bytes clear = GifStart("GIF89a", 1, 1, 0x03, table);
  ReadColourTable(std::span(set).subspan(kHeaderBytes), ReadHeader(set).header.ColourCount(),
                  withFlag);
  ReadColourTable(std::span(clear).subspan(kHeaderBytes), ReadHeader(clear).header.ColourCount(),
                  withoutFlag);
  EXPECT_EQ(withFlag, withoutFlag);
  // Equal palettes could both be empty; the last table byte, 24, shows that the table was really
  // read.
  EXPECT_EQ(withFlag[23], 24);
}

}  // namespace
}  // namespace hueward

namespace hueward {
namespace {

// Every packed byte, at every length around each boundary, under each
// signature, against the reference model; one palette reused throughout, so
// that anything a larger file left behind would show.
TEST(ReadGifStart, AgreesWithTheReferenceModelAtEveryBoundary) {
  const std::vector<std::string> signatures = {"GIF87a", "GIF89a", "GIF88a", "gif89a",
                                               std::string("\x89PNG\r\n", 6)};
  Palette palette{};
  GifScreenHeader header;
  std::size_t compared = 0;
  for (const std::string& signature : signatures) {
    for (unsigned packed = 0; packed < 256; ++packed) {
      // For packed 2 this is 13 + 3 * 8 = 37.
      const std::size_t tableEnd = kHeaderBytes + 3u * ColourCountOf(static_cast<std::uint8_t>(packed));
      std::vector<std::size_t> lengths;
      for (std::size_t length = 0; length <= kHeaderBytes; ++length) lengths.push_back(length);
      // Packed 7 ends with a full 256 colour table, and packed 8 then has only 2 colours, so stale
      // bytes would show there.
      lengths.insert(lengths.end(), {tableEnd - 1, tableEnd, tableEnd + 1, kMaxReadBytes});
      // The largest table first, then this one: the reused palette must not
      // keep the larger file's tail.
      for (const std::size_t length : lengths) {
        testing::Bytes file = testing::GifStart(signature, 0x0102, 0x0304, static_cast<std::uint8_t>(packed),
                                                Ramp(kPaletteBytes + 1));
        file.resize(length);
        // Mixing in packed changes the byte at a given place from one packed value to the next, so
        // a leftover cannot pass for fresh data.
        for (std::size_t i = kHeaderBytes; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7 + packed);
        SCOPED_TRACE(::testing::Message() << signature << " packed " << packed << " length " << length);
        const testing::ReferenceGifStart expected = testing::ReadReferenceGifStart(file);
        const HeaderStatus status = ReadGifStart(file, header, palette);
        ASSERT_EQ(status == HeaderStatus::kValid, expected.isGif);
        // For a rejected file only the verdict is compared, not the header or palette.
        if (!expected.isGif) continue;
        ASSERT_EQ(header.Width(), expected.width);
        ASSERT_EQ(header.Height(), expected.height);
        ASSERT_EQ(header.ColourCount(), expected.colours);
        ASSERT_EQ(palette, expected.palette);
        ++compared;
      }
    }
  }
  // Guards against a loop that skips its comparisons. For packed 0 the five lengths are 13, 18,
  // 19, 20 and kMaxReadBytes.
  EXPECT_EQ(compared, 2u * 256 * 5);  // two signatures, five lengths holding a header
}

}  // namespace
}  // namespace hueward
