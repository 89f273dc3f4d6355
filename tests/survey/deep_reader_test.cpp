/*
 * Checks the deep GIF reader on files put together byte by byte, so that each test knows the
 * indices, fields and faults to expect. Small builders make blocks, Join strings them into a file,
 * and Deep runs ReadDeep over the bytes in memory. Pixels are compared as counts for each colour
 * index, not as pictures. The shared constants are built from one another, so they must stay in
 * their order of definition. Further cases cover damaged and cut files, read sizes, data that
 * expands enormously, frames passed to a callback and, when giflib is built in, its counts for the
 * same bytes.
 */
#include "survey/format/deep_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#ifdef HUEWARD_WITH_GIFLIB
#include "tests/support/giflib_counts.h"
#endif

#include "tests/support/gif_lzw.h"
#include "tests/support/test_files.h"

namespace hueward {
namespace {

using testing::Bytes;
using testing::CodePacker;
using testing::GifStart;
using testing::LzwChoices;
using testing::LzwData;
using Indices = std::vector<std::uint8_t>;
using Kinds = std::vector<DeepFaultKind>;

// Later helpers build whole files with this, so a file reads in the tests in the order of its
// blocks.
Bytes Join(std::initializer_list<Bytes> pieces) {
  Bytes joined;
  for (const Bytes& piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
  return joined;
}

// GIF numbers are stored low byte first: 300 becomes 2c 01.
Bytes Word(std::uint16_t value) { return {static_cast<std::uint8_t>(value & 0xff), static_cast<std::uint8_t>(value >> 8)}; }

// GIF89a section 20: ',', left, top, width, height, packed.
Bytes Descriptor(std::uint16_t left, std::uint16_t top, std::uint16_t width, std::uint16_t height,
                 std::uint8_t packed = 0) {
  return Join({{','}, Word(left), Word(top), Word(width), Word(height), {packed}});
}

// GIF89a section 23: packed (disposal << 2, user input 2, transparent 1),
// delay, transparent index.
Bytes Control(std::uint8_t packed, std::uint16_t delay, std::uint8_t index) {
  return Join({{'!', 0xF9, 4, packed}, Word(delay), {index, 0}});
}

// An application extension: a block of 11 name bytes, then a 3-byte sub-block of 1 and the loop
// count, then the ending 0. name must have at least 11 characters, since exactly that many are
// copied.
Bytes Looping(const char* name, std::uint16_t count) {
  Bytes bytes = {'!', 0xFF, 11};
  bytes.insert(bytes.end(), name, name + 11);
  return Join({bytes, {3, 1}, Word(count), {0}});
}

// Three bytes a colour, climbing by 7 and wrapping at 256. Seed 10 gives 10, 17, 24 for the first
// colour, so neighbouring entries differ and a table read at the wrong place shows up.
Bytes Table(unsigned colours, std::uint8_t seed) {
  Bytes table;
  for (unsigned entry = 0; entry < 3 * colours; ++entry) table.push_back(static_cast<std::uint8_t>(seed + entry * 7));
  return table;
}

// The reader gives a palette of fixed size whatever the table's length, so the expected one is the
// table followed by zeros. The table must not be longer than a Palette.
Palette Padded(const Bytes& table) {
  Palette palette{};
  std::copy(table.begin(), table.end(), palette.begin());
  return palette;
}

// The expected counts come straight from the indices before they are encoded, and so do not depend
// on any LZW code.
std::array<std::uint64_t, 256> CountsOf(const Indices& indices) {
  std::array<std::uint64_t, 256> counts{};
  for (const std::uint8_t index : indices) ++counts[index];
  return counts;
}

// mt19937 gives the same sequence for a seed on every platform, so a failure can be repeated.
// colours must be 1 to 256: 0 would divide by zero, and more would not fit an index.
Indices Noise(std::size_t count, unsigned colours, unsigned seed) {
  std::mt19937 random(seed);
  Indices indices(count);
  for (std::uint8_t& index : indices) index = static_cast<std::uint8_t>(random() % colours);
  return indices;
}

// chunk goes to the source and sets how much one read gives; EveryReadSizeGivesTheSameFile varies
// it, and the other tests keep the default.
DeepFile Deep(const Bytes& bytes, std::size_t chunk = 0) {
  MemorySource source(bytes.data(), bytes.size(), chunk);
  return ReadDeep(source);
}

// Keeps the order in which the faults were noted, so comparisons check order as well as kind.
Kinds KindsOf(const std::vector<DeepFault>& faults) {
  Kinds kinds;
  for (const DeepFault& fault : faults) kinds.push_back(fault.kind);
  return kinds;
}

// A 4 x 2 screen with a global table of 4 colours.
const Bytes kTable4 = Table(4, 10);
// Packed 0x81 is the global table flag with size field 1, so 2 << 1 = 4 colours. The whole start
// is 13 + 12 = 25 bytes, which the offset tests build on.
const Bytes kScreen = GifStart("GIF89a", 4, 2, 0x81, kTable4);
// Eight indices fill the 4 x 2 screen, with counts of 2, 2, 1 and 3 for colours 0 to 3. No two
// neighbouring colours in the 1, 2, 3 run share a count, so a shifted index is noticed.
const Indices kPixels = {0, 1, 1, 2, 3, 3, 3, 0};
const Bytes kGoodFrame = Join({Descriptor(0, 0, 4, 2), LzwData(kPixels, 2)});

TEST(DeepReader, StillImageWithAGlobalTable) {
  // Packed f9: a global table, colour resolution 8, sorted, 4 colours.
  const Bytes file = Join({GifStart("GIF89a", 4, 2, 0xF9, kTable4), Descriptor(0, 0, 4, 2), LzwData(kPixels, 2), {';'}});
  const DeepFile deep = Deep(file);
  EXPECT_TRUE(deep.isGif);
  EXPECT_EQ(deep.width, 4);
  EXPECT_EQ(deep.height, 2);
  EXPECT_TRUE(deep.hasGlobalTable);
  EXPECT_EQ(deep.globalColourCount, 4u);
  EXPECT_TRUE(deep.globalTableSorted);
  EXPECT_EQ(deep.colourResolution, 8u);
  EXPECT_FALSE(deep.globalTableCut);
  EXPECT_EQ(deep.globalEntries, 4u);
  EXPECT_EQ(deep.globalPalette, Padded(kTable4));
  EXPECT_FALSE(deep.loopCount.has_value());
  EXPECT_TRUE(deep.trailer);
  EXPECT_TRUE(deep.faults.empty());
  ASSERT_EQ(deep.frames.size(), 1u);
  EXPECT_EQ(deep.frameCount, 1u);
  const DeepFrame& frame = deep.frames[0];
  EXPECT_FALSE(frame.hasLocalTable);
  EXPECT_FALSE(frame.control.present);
  EXPECT_EQ(frame.minimumCodeSize, 2);
  EXPECT_EQ(frame.used, CountsOf(kPixels));
  EXPECT_EQ(frame.pixels, 8u);
}

TEST(DeepReader, WorkedExampleOfTheHeader) {
  // The bytes deep_reader.h walks through, after a 2 x 1 screen.
  const Bytes frame = Join({Descriptor(0, 0, 2, 1, 0x81), Table(4, 0), {2, 2, 0x0c, 0x0a, 0}});
  const Bytes file = Join({GifStart("GIF89a", 2, 1, 0x00, {}), Looping("NETSCAPE2.0", 0), Control(0x09, 10, 1), frame,
                           frame, {';'}});
  const DeepFile deep = Deep(file);
  EXPECT_TRUE(deep.faults.empty());
  EXPECT_EQ(deep.loopCount, std::optional<std::uint16_t>(0));
  ASSERT_EQ(deep.frames.size(), 2u);
  EXPECT_EQ(deep.frames[0].control.disposal, 2u);
  EXPECT_EQ(deep.frames[0].control.transparentIndex, 1);
  EXPECT_FALSE(deep.frames[1].control.present);
  for (const DeepFrame& each : deep.frames) {
    EXPECT_EQ(each.localColourCount, 4u);
    // The data bytes 0c 0a, taken three bits at a time from the low end, are the codes 4, 1, 0, 5:
    // clear, colour 1, colour 0, end. That makes one pixel of each colour.
    EXPECT_EQ(each.used[0], 1u);
    EXPECT_EQ(each.used[1], 1u);
  }
}

TEST(DeepReader, HeaderFieldsAsStored) {
  // Packed 0x25 without the flag: colour resolution 3, size field 5; the
  // background index and aspect byte as stored; no table is read.
  Bytes file = Join({GifStart("GIF87a", 300, 2, 0x25, {}), Descriptor(0, 0, 4, 2), LzwData(kPixels, 2), {';'}});
  // GifStart writes bytes 11 and 12 as 0, so they are set here to values that can be told apart.
  file[11] = 7;
  file[12] = 49;
  const DeepFile deep = Deep(file);
  EXPECT_EQ(deep.width, 300);
  EXPECT_FALSE(deep.hasGlobalTable);
  // The size field still gives 2 << 5 = 64 without a table, while globalEntries below stays 0
  // because no entry was read.
  EXPECT_EQ(deep.globalColourCount, 64u);
  // Bits 4 to 6 of 0x25 hold 2, and the resolution is one more.
  EXPECT_EQ(deep.colourResolution, 3u);
  EXPECT_FALSE(deep.globalTableSorted);
  EXPECT_EQ(deep.backgroundIndex, 7);
  EXPECT_EQ(deep.aspect, 49);
  EXPECT_EQ(deep.globalEntries, 0u);
  EXPECT_EQ(deep.globalPalette, Palette{});
  ASSERT_EQ(deep.frames.size(), 1u);
  EXPECT_EQ(deep.frames[0].used, CountsOf(kPixels));
  EXPECT_TRUE(deep.faults.empty());
}

// An animation with no global table whose frames each bring their own, with
// a control, comments and a loop count.
const Bytes kLocal8 = Table(8, 100);
const Bytes kLocal2 = Table(2, 200);
// Twelve indices for the 4 x 3 first frame; kSecond has four for the 2 x 2 second one.
const Indices kFirst = Noise(12, 8, 1);
const Indices kSecond = {1, 0, 1, 1};
// The first descriptor's 0x82 announces a local table of 2 << 2 = 8 colours; the second's 0xA0
// announces one of 2 and marks it sorted. The second frame's data uses code size 2 though its
// table has two colours. CutAtEveryByteKeepsWhatCameBefore and the giflib test also use this file,
// so a change here reaches them.
const Bytes kAnimation =
    Join({GifStart("GIF89a", 4, 3, 0x70, {}), Looping("NETSCAPE2.0", 5), {'!', 0xFE, 2, 'h', 'i', 0},
          // Disposal 2, transparent index 7, delay 0.25 s.
          Control(0x09, 25, 7), Descriptor(0, 0, 4, 3, 0x82), kLocal8, LzwData(kFirst, 3),
          {'!', 0xFE, 1, 'x', 0},
          // Disposal 3, user input, no transparency, delay 1 s.
          Control(0x0E, 100, 0), Descriptor(1, 1, 2, 2, 0xA0), kLocal2, LzwData(kSecond, 2), {';'}});

TEST(DeepReader, AnimationWithLocalTables) {
  const DeepFile deep = Deep(kAnimation);
  EXPECT_FALSE(deep.hasGlobalTable);
  ASSERT_TRUE(deep.loopCount.has_value());
  EXPECT_EQ(*deep.loopCount, 5);
  EXPECT_EQ(deep.comments, 2u);
  EXPECT_TRUE(deep.faults.empty());
  ASSERT_EQ(deep.frames.size(), 2u);
  const DeepFrame& first = deep.frames[0];
  EXPECT_TRUE(first.hasLocalTable);
  EXPECT_FALSE(first.localTableSorted);
  EXPECT_EQ(first.localColourCount, 8u);
  EXPECT_EQ(first.localPalette, Padded(kLocal8));
  EXPECT_TRUE(first.control.present);
  EXPECT_EQ(first.control.disposal, 2u);
  EXPECT_TRUE(first.control.transparent);
  EXPECT_EQ(first.control.transparentIndex, 7);
  EXPECT_FALSE(first.control.userInput);
  EXPECT_EQ(first.control.delay, 25);
  EXPECT_EQ(first.used, CountsOf(kFirst));
  const DeepFrame& second = deep.frames[1];
  EXPECT_EQ(second.left, 1);
  EXPECT_EQ(second.top, 1);
  EXPECT_EQ(second.width, 2);
  EXPECT_EQ(second.height, 2);
  EXPECT_TRUE(second.localTableSorted);
  EXPECT_EQ(second.localColourCount, 2u);
  EXPECT_EQ(second.localPalette, Padded(kLocal2));
  EXPECT_EQ(second.control.disposal, 3u);
  EXPECT_TRUE(second.control.userInput);
  EXPECT_FALSE(second.control.transparent);
  EXPECT_EQ(second.control.delay, 100);
  EXPECT_EQ(second.used, CountsOf(kSecond));
}

// One control before two frames: if the reader did not clear it after the first, the second would
// show it as present.
TEST(DeepReader, ControlBelongsToTheNextFrameOnly) {
  const Bytes file = Join({kScreen, Control(0x01, 3, 2), Descriptor(0, 0, 4, 2), LzwData(kPixels, 2),
                           Descriptor(0, 0, 4, 2), LzwData(kPixels, 2), {';'}});
  const DeepFile deep = Deep(file);
  ASSERT_EQ(deep.frames.size(), 2u);
  EXPECT_TRUE(deep.frames[0].control.present);
  EXPECT_FALSE(deep.frames[1].control.present);
}

TEST(DeepReader, ExtensionOfNoSubBlocksIsWhole) {
  const DeepFile deep = Deep(Join({kScreen, {'!', 0xFE, 0}, {'!', 0x99, 0}, kGoodFrame, {';'}}));
  // The block labelled FE counts as a comment even when empty, and the unknown label 99 is passed
  // over without a fault. In both, the byte after the label is already the ending 0.
  EXPECT_EQ(deep.comments, 1u);
  EXPECT_EQ(deep.frames.size(), 1u);
  EXPECT_TRUE(deep.faults.empty());
}

TEST(DeepReader, LoopCountFromEitherApplication) {
  const struct {
    const char* name;
    bool counted;
  } rows[] = {{"NETSCAPE2.0", true}, {"ANIMEXTS1.0", true}, {"XMP DataXMP", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const DeepFile deep = Deep(Join({kScreen, Looping(row.name, 0), Descriptor(0, 0, 4, 2), LzwData(kPixels, 2), {';'}}));
    // A stored count of 0 must differ from no count at all, so presence is checked apart from the
    // value. The third name carries the same sub-block but is not read as a loop count.
    EXPECT_EQ(deep.loopCount.has_value(), row.counted);
    if (row.counted) {
      EXPECT_EQ(*deep.loopCount, 0);
    }
    EXPECT_TRUE(deep.faults.empty());
  }
}

// Interlacing changes the order of rows, not their number, so the counts match the plain indices.
// With nine rows each of the four passes has some: 2, 1, 2 and 4.
TEST(DeepReader, InterlacedFrameCountsEveryRow) {
  const Indices pixels = Noise(4 * 9, 4, 3);
  const DeepFile deep = Deep(Join({GifStart("GIF89a", 4, 9, 0x81, kTable4), Descriptor(0, 0, 4, 9, 0x40),
                                   LzwData(pixels, 2), {';'}}));
  ASSERT_EQ(deep.frames.size(), 1u);
  EXPECT_TRUE(deep.frames[0].interlaced);
  EXPECT_EQ(deep.frames[0].used, CountsOf(pixels));
  EXPECT_TRUE(deep.faults.empty());
}

// Frames of every code size, long enough that the codes widen to 12 bits
// and the table fills, cleared or kept full, in sub-blocks of odd sizes.
struct EncodedCase {
  const char* why;
  std::uint8_t codeSize;
  unsigned colours;
  // A multiple of 100, the width the tests use, and at least 1500, because
  // EncodedFramesCountAsEncoded writes a run over pixels 100 to 1499.
  std::size_t pixels;
  LzwChoices choices;
};

// EveryReadSizeGivesTheSameFile takes row 5, the 256-colour noise, by its position, so new rows
// belong at the end.
const EncodedCase kEncodedCases[] = {
    {"two colours at code size 1", 1, 2, 3000, {}},
    {"two colours at code size 2", 2, 2, 5000, {}},
    {"four colours, the table cleared when full", 2, 4, 40000, {}},
    {"four colours, the table kept full", 2, 4, 40000, {7, false, true}},
    {"sixteen colours in one-byte sub-blocks", 4, 16, 9000, {1, true, true}},
    {"256 colours, noise", 8, 256, 70000, {}},
    {"256 colours, the table kept full", 8, 256, 70000, {254, false, true}},
    {"no end code: the sub-blocks end the data", 3, 8, 2000, {255, true, false}},
};

// width must divide the number of pixels exactly: the height is rounded down, and pixels left over
// would be reported as too many. The global table has 256 colours, so every index in the rows has
// an entry.
Bytes EncodedFile(const EncodedCase& row, const Indices& pixels, std::uint16_t width) {
  const auto height = static_cast<std::uint16_t>(pixels.size() / width);
  return Join({GifStart("GIF89a", width, height, 0x87, Table(256, 1)), Descriptor(0, 0, width, height),
               LzwData(pixels, row.codeSize, row.choices), {';'}});
}

TEST(DeepReader, EncodedFramesCountAsEncoded) {
  for (const EncodedCase& row : kEncodedCases) {
    SCOPED_TRACE(row.why);
    // The noise alone gives mixed strings; the run laid over it below gives long ones of a single
    // colour.
    Indices pixels = Noise(row.pixels, row.colours, row.codeSize);
    // Runs, so that long one-colour strings are made as well as mixed ones.
    std::fill(pixels.begin() + 100, pixels.begin() + 1500, static_cast<std::uint8_t>(row.colours - 1));
    const DeepFile deep = Deep(EncodedFile(row, pixels, 100));
    ASSERT_EQ(deep.frames.size(), 1u);
    EXPECT_EQ(deep.frames[0].used, CountsOf(pixels));
    EXPECT_TRUE(deep.faults.empty());
  }
}

// Each fault, made from a good file; what the read found before it stays.
struct FaultCase {
  const char* why;
  Bytes file;
  // The complete list of faults, in order: an extra one fails the case as surely as a missing one.
  Kinds kinds;
  // Frames begun, which includes one whose data or local table broke off.
  std::size_t frames;
  std::uint64_t lastPixels;  // the last frame's pixels counted
};

// Writes each code at the one width given, so it suits short runs whose width does not grow. At
// code size 2, codes are 3 bits, 4 clears, 5 ends and 6 is the first free code; the width stays 3
// until the next free code reaches 8.
Bytes Packed(std::uint8_t codeSize, std::initializer_list<unsigned> codes, unsigned width) {
  CodePacker packer;
  for (const unsigned code : codes) packer.Put(code, width);
  return packer.Data(codeSize);
}

std::vector<FaultCase> FaultCases() {
  using K = DeepFaultKind;
  // Where a good frame follows the fault, a count of 8 shows that the reader found the next block.
  // The cut global table keeps 8 of its 12 bytes. The frame outside the screen starts at 3, 1 and
  // so reaches column 7 and row 3 of a 4 x 2 screen, yet its 8 pixels still count. In the row of
  // too many pixels, 4 of 300 belong to the first frame.
  return {
      {"not a GIF", {'G', 'I', 'F', '9', '0', 'a', 0, 0, 0, 0, 0, 0, 0, ';'}, {K::kNotAGif}, 0, 0},
      {"an empty file", {}, {K::kTruncated}, 0, 0},
      {"the global table cut short", Bytes(kScreen.begin(), kScreen.end() - 4), {K::kTruncated}, 0, 0},
      {"no trailer after whole frames", Join({kScreen, kGoodFrame}), {K::kNoTrailer}, 1, 8},
      {"a byte that starts no block", Join({kScreen, kGoodFrame, {0x99}, kGoodFrame, {';'}}), {K::kUnknownBlock}, 1, 8},
      // Clear, then 0; 7 is past the next free code, 6.
      {"a code past the next free one, then a good frame",
       Join({kScreen, Descriptor(0, 0, 4, 2), Packed(2, {4, 0, 7, 5}, 3), kGoodFrame, {';'}}),
       {K::kBadCode},
       2,
       8},
      {"a string code first after a clear", Join({kScreen, Descriptor(0, 0, 4, 2), Packed(2, {4, 6, 5}, 3), {';'}}),
       {K::kBadCode},
       1,
       0},
      {"code size 0, then a good frame", Join({kScreen, Descriptor(0, 0, 4, 2), {0, 1, 0, 0}, kGoodFrame, {';'}}),
       {K::kBadMinimumCodeSize},
       2,
       8},
      {"code size 9", Join({kScreen, Descriptor(0, 0, 4, 2), {9, 2, 0xff, 0xff, 0}, {';'}}),
       {K::kBadMinimumCodeSize},
       1,
       0},
      {"too few pixels", Join({kScreen, Descriptor(0, 0, 4, 2), LzwData({0, 1, 2}, 2), {';'}}),
       {K::kTooFewPixels},
       1,
       3},
      {"too many pixels, the rest passed over",
       Join({kScreen, Descriptor(0, 0, 2, 2), LzwData(Noise(300, 4, 9), 2), kGoodFrame, {';'}}),
       {K::kTooManyPixels},
       2,
       8},
      {"a frame past the screen is only a note",
       Join({kScreen, Descriptor(3, 1, 4, 2), LzwData(kPixels, 2), {';'}}),
       {K::kFrameOutsideScreen},
       1,
       8},
      {"a local table cut short", Join({kScreen, Descriptor(0, 0, 4, 2, 0x81), {1, 2, 3, 4}}), {K::kTruncated}, 1, 0},
      // 44 holds the clear code and the index 0: one pixel.
      {"a sub-block cut short", Join({kScreen, Descriptor(0, 0, 4, 2), {2, 5, 0x44}}), {K::kTruncated}, 1, 1},
      {"an extension cut short", Join({kScreen, {'!', 0xFE, 10, 'a'}}), {K::kTruncated}, 0, 0},
  };
}

TEST(DeepReader, FaultsAndWhatWasFoundBeforeThem) {
  for (const FaultCase& row : FaultCases()) {
    SCOPED_TRACE(row.why);
    const DeepFile deep = Deep(row.file);
    EXPECT_EQ(KindsOf(deep.faults), row.kinds);
    ASSERT_EQ(deep.frames.size(), row.frames);
    // Cases that expect no frame have no last one to look at.
    if (row.frames > 0) {
      EXPECT_EQ(deep.frames.back().pixels, row.lastPixels);
    }
    // An offset equal to the size is allowed: it is where a file that broke off ends.
    for (const DeepFault& fault : deep.faults) EXPECT_LE(fault.offset, row.file.size());
  }
}

TEST(DeepReader, FaultOffsetsPointAtTheBlock) {
  const Bytes unknown = Join({kScreen, kGoodFrame, {0x99}});
  ASSERT_EQ(Deep(unknown).faults.size(), 1u);
  // The unknown byte is the file's last, so its offset is one less than the size.
  EXPECT_EQ(Deep(unknown).faults[0].offset, unknown.size() - 1);
  const Bytes noTrailer = Join({kScreen, kGoodFrame});
  EXPECT_EQ(Deep(noTrailer).faults.at(0).offset, noTrailer.size());
  // Code size 0: the fault is at the code size byte, after the descriptor.
  const Bytes codeSize = Join({kScreen, Descriptor(0, 0, 4, 2), {0, 0}, {';'}});
  // A descriptor is 10 bytes long, so the code size byte is the tenth after its start.
  EXPECT_EQ(Deep(codeSize).faults.at(0).offset, kScreen.size() + 10);
  // The bad code 7 is bits 6 to 8, and ends in the second data byte.
  const Bytes badCode = Join({kScreen, Descriptor(0, 0, 4, 2), Packed(2, {4, 0, 7}, 3), {';'}});
  // Past the start and the 10-byte descriptor come the code size and the sub-block length, 2
  // bytes, and then 1 more to the second data byte.
  EXPECT_EQ(Deep(badCode).faults.at(0).offset, kScreen.size() + 10 + 2 + 1);
  const DeepFile outside = Deep(Join({kScreen, Descriptor(3, 1, 4, 2), LzwData(kPixels, 2), {';'}}));
  // This fault points at the descriptor's first byte, directly after the screen and its table.
  EXPECT_EQ(outside.faults.at(0).offset, kScreen.size());
  // A fault within a frame is listed with that frame as well as with the file.
  EXPECT_EQ(outside.frames.at(0).faults.size(), 1u);
}

TEST(DeepReader, TooManyPixelsCountsOnlyTheFirstOnes) {
  // Code 6 is "0 1" and would be the third and fourth of three pixels: only
  // its 0 is counted.
  const DeepFile deep = Deep(Join({kScreen, Descriptor(0, 0, 3, 1), Packed(2, {4, 0, 1, 6, 5}, 3), {';'}}));
  ASSERT_EQ(deep.frames.size(), 1u);
  // The pixels taken are 0, 1, 0, which gives the counts of 2 and 1 below.
  EXPECT_EQ(deep.frames[0].pixels, 3u);
  EXPECT_EQ(deep.frames[0].used[0], 2u);
  EXPECT_EQ(deep.frames[0].used[1], 1u);
  EXPECT_EQ(KindsOf(deep.faults), Kinds{DeepFaultKind::kTooManyPixels});
}

// The lengths run from an empty file to one that lacks just the trailer. Each cut must report its
// end and leave the frames before it as they are in the whole file.
TEST(DeepReader, CutAtEveryByteKeepsWhatCameBefore) {
  const DeepFile whole = Deep(kAnimation);
  for (std::size_t length = 0; length < kAnimation.size(); ++length) {
    SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
    const DeepFile cut = Deep(Bytes(kAnimation.begin(), kAnimation.begin() + static_cast<std::ptrdiff_t>(length)));
    EXPECT_FALSE(cut.trailer);
    ASSERT_FALSE(cut.faults.empty());
    const DeepFault last = cut.faults.back();
    // A cut between blocks lacks a trailer, and one inside a block is truncated; where each falls
    // is not worked out here, so either is accepted.
    EXPECT_TRUE(last.kind == DeepFaultKind::kTruncated || last.kind == DeepFaultKind::kNoTrailer);
    // The last fault lies exactly at the cut, whatever block it fell in.
    EXPECT_EQ(last.offset, length);
    ASSERT_LE(cut.frames.size(), whole.frames.size());
    for (std::size_t index = 0; index < cut.frames.size(); ++index) {
      EXPECT_EQ(cut.frames[index].left, whole.frames[index].left);
      EXPECT_EQ(cut.frames[index].control.delay, whole.frames[index].control.delay);
      for (std::size_t colour = 0; colour < 256; ++colour) {
        // A frame that broke off may have fewer pixels of a colour than the whole one, but never
        // more.
        EXPECT_LE(cut.frames[index].used[colour], whole.frames[index].used[colour]);
      }
      // A frame without faults claims to be complete, so its counts must then be equal and not
      // just smaller.
      if (cut.frames[index].faults.empty()) {
        EXPECT_EQ(cut.frames[index].used, whole.frames[index].used);
      }
    }
  }
}

TEST(DeepReader, EveryReadSizeGivesTheSameFile) {
  const Bytes file = EncodedFile(kEncodedCases[5], Noise(70000, 256, 4), 100);
  // The trailer is dropped so that another control and a frame with a local table can follow the
  // long one. Reads then also split small fields and a table, not just image data.
  const Bytes joined = Join({Bytes(file.begin(), file.end() - 1), Control(0x05, 4, 3), Descriptor(0, 0, 4, 2, 0x81),
                             kTable4, LzwData(kPixels, 2), {';'}});
  const DeepFile whole = Deep(joined);
  // The sizes lie on and around the 255 bytes of a full sub-block, its 256 with the length byte,
  // and 65536, so that read edges fall at many places in the blocks.
  for (const std::size_t chunk : {1, 2, 3, 7, 255, 256, 4096, 65536, 65537}) {
    SCOPED_TRACE("reads of " + std::to_string(chunk) + " bytes");
    const DeepFile read = Deep(joined, chunk);
    EXPECT_TRUE(read.faults.empty());
    ASSERT_EQ(read.frames.size(), whole.frames.size());
    for (std::size_t index = 0; index < read.frames.size(); ++index) {
      EXPECT_EQ(read.frames[index].used, whole.frames[index].used);
      EXPECT_EQ(read.frames[index].localPalette, whole.frames[index].localPalette);
      EXPECT_EQ(read.frames[index].control.transparentIndex, whole.frames[index].control.transparentIndex);
    }
  }
}

// The data of a frame as an LZW bomb: the table kept full of ever longer
// runs of colour 0, then its last code again and again, some 2,700 pixels a
// byte.
Bytes Bomb(std::size_t repeats) {
  CodePacker packer;
  unsigned width = 3;
  // Follows the decoder's next free code: at code size 2 that is 6, after the clear code 4 and the
  // end code 5.
  unsigned next = 6;
  packer.Put(4, width);
  packer.Put(0, width);
  // Each code is the string just being made, one longer than the last.
  for (unsigned code = 6; code < 4096; ++code) {
    // The code sent is the one the decoder is about to define, which stands for the previous
    // string plus its own first pixel. Code 6 is thus two pixels of colour 0, code 7 three, and
    // code 4095 is 4091.
    packer.Put(code, width);
    ++next;
    // The width must grow in step with the decoder. After code 7, next is 8 and no longer fits 3
    // bits, so code 8 is written with 4; growth stops at 12 bits.
    if (next >= (1u << width) && width < 12) ++width;
  }
  // The table is full and no clear code follows, so 4095 keeps its meaning. Each repeat costs 12
  // bits and stands for 4091 pixels.
  for (std::size_t repeat = 0; repeat < repeats; ++repeat) packer.Put(4095, 12);
  packer.Put(5, 12);
  return packer.Data(2);
}

// Two frames take the same data. The first is too large for it to fill, so every pixel is counted;
// the second is filled early, and the rest must be passed over to reach the next frame.
TEST(DeepReader, LzwBombIsCountedNotExpanded) {
  // The strings 6 to 4095 are 2 to 4091 pixels: 1 + the sum of 2..4091.
  const std::uint64_t built = 1 + (std::uint64_t{4091} * 4092 / 2 - 1);
  const std::size_t repeats = 40000;
  const Bytes data = Bomb(repeats);
  {
    SCOPED_TRACE("a frame of 65535 x 65535 takes every pixel");
    const DeepFile deep = Deep(Join({kScreen, Descriptor(0, 0, 65535, 65535), data, {';'}}));
    ASSERT_EQ(deep.frames.size(), 1u);
    // Building the table gives 8,370,186 pixels and the repeats 163,640,000, together 172,010,186.
    // That is far below the 4,294,836,225 of the frame, hence the fault for too few.
    EXPECT_EQ(deep.frames[0].pixels, built + repeats * std::uint64_t{4091});
    EXPECT_EQ(deep.frames[0].used[0], deep.frames[0].pixels);
    EXPECT_EQ(KindsOf(deep.faults), (Kinds{DeepFaultKind::kFrameOutsideScreen, DeepFaultKind::kTooFewPixels}));
  }
  {
    SCOPED_TRACE("a frame of 1000 x 1000 takes its million");
    const DeepFile deep = Deep(Join({GifStart("GIF89a", 1000, 1000, 0x81, kTable4), Descriptor(0, 0, 1000, 1000), data,
                                     kGoodFrame, {';'}}));
    ASSERT_EQ(deep.frames.size(), 2u);
    // The million is reached while the strings are still growing, inside the one of 1414 pixels:
    // those up to 1413 make 998,991, so 1009 more are taken from it.
    EXPECT_EQ(deep.frames[0].pixels, 1000000u);
    EXPECT_EQ(deep.frames[0].used[0], 1000000u);
    // The frame after the bomb is whole, which shows that its remaining sub-blocks were skipped to
    // the end.
    EXPECT_EQ(deep.frames[1].used, CountsOf(kPixels));
    EXPECT_EQ(KindsOf(deep.faults), Kinds{DeepFaultKind::kTooManyPixels});
  }
}

// A file that never ends its frame's data: a header, a descriptor, then
// sub-blocks of 255 zero bytes to the end of size bytes, made as read.
class EndlessChain : public ByteSource {
 public:
  // start_ ends with the code size byte 2, so the first byte made after it is a sub-block length.
  explicit EndlessChain(std::uint64_t size) : size_(size) {
    start_ = Join({kScreen, Descriptor(0, 0, 65535, 65535), {2}});
  }
  // Gives up to most bytes and moves at_ on, so each call continues where the last one stopped. It
  // returns 0 once size_ bytes have been given, which is the end of the file.
  std::size_t Read(std::uint8_t* into, std::size_t most) override {
    std::size_t given = 0;
    for (; given < most && at_ < size_; ++given, ++at_) {
      if (at_ < start_.size()) {
        into[given] = start_[at_];
      } else {
        // Every 256 bytes past the start are one sub-block: the length 255, then 255 zeros. A
        // length of 0, which would end the data, never comes up.
        into[given] = (at_ - start_.size()) % 256 == 0 ? 255 : 0;
      }
    }
    return given;
  }

 private:
  Bytes start_;
  std::uint64_t size_;
  std::uint64_t at_ = 0;
};

TEST(DeepReader, EndlessSubBlockChainEndsAtTheEndOfTheFile) {
  // 48 MiB, about 50 million bytes, made as they are read and not held in memory. Even at 3 bits a
  // code they would give some 134 million pixels, too few to fill the frame of 65535 x 65535.
  const std::uint64_t size = std::uint64_t{48} << 20;
  EndlessChain source(size);
  std::uint64_t frames = 0;
  const DeepFile deep = ReadDeep(source, [&](const DeepFrame& frame) {
    ++frames;
    // All zero bits: code 0 again and again, one pixel a code.
    EXPECT_EQ(frame.used[0], frame.pixels);
    EXPECT_GT(frame.pixels, 0u);
    // The frame is handed over although its data broke off, with that fault as its last.
    EXPECT_EQ(frame.faults.back().kind, DeepFaultKind::kTruncated);
  });
  EXPECT_EQ(frames, 1u);
  // With a callback the frames are counted in frameCount but not stored.
  EXPECT_TRUE(deep.frames.empty());
  EXPECT_EQ(deep.frameCount, 1u);
  // Only the fault outside any frame is the file's when frames go by.
  EXPECT_TRUE(deep.faults.empty());
}

TEST(DeepReader, FramesHandedOnAreNotKept) {
  MemorySource source(kAnimation.data(), kAnimation.size());
  std::vector<std::array<std::uint64_t, 256>> seen;
  // The callback copies the counts out, since it is given a reference and the result keeps no
  // frames.
  const DeepFile deep = ReadDeep(source, [&](const DeepFrame& frame) { seen.push_back(frame.used); });
  EXPECT_TRUE(deep.frames.empty());
  EXPECT_EQ(deep.frameCount, 2u);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], CountsOf(kFirst));
  EXPECT_EQ(seen[1], CountsOf(kSecond));
}

TEST(DeepReader, ReadsAFileByItsPath) {
  const testing::TempFolder folder;
  folder.Write("a.gif", kAnimation);
  const DeepFile deep = ReadDeepFile(folder.PathOf("a.gif"));
  EXPECT_TRUE(deep.faults.empty());
  ASSERT_EQ(deep.frames.size(), 2u);
  EXPECT_EQ(deep.frames[1].used, CountsOf(kSecond));
  // A file that is not there gives an ordinary result with one fault rather than an exception.
  const DeepFile missing = ReadDeepFile(folder.PathOf("none.gif"));
  EXPECT_FALSE(missing.isGif);
  EXPECT_EQ(KindsOf(missing.faults), Kinds{DeepFaultKind::kUnreadable});
}

#ifdef HUEWARD_WITH_GIFLIB
// GiflibCounts gives nothing when giflib cannot read the whole file, so this suits files without
// damage. A failed ASSERT leaves this helper but not the test that called it.
void ExpectSameAsGiflib(const Bytes& file) {
  const std::vector<std::array<std::uint64_t, 256>> expected = testing::GiflibCounts(file.data(), file.size());
  const DeepFile deep = Deep(file);
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(deep.frames.size(), expected.size());
  for (std::size_t index = 0; index < expected.size(); ++index) {
    SCOPED_TRACE("frame " + std::to_string(index));
    EXPECT_EQ(deep.frames[index].used, expected[index]);
  }
}

TEST(DeepReader, CountsAgreeWithGiflibOnEncodedFrames) {
  for (const EncodedCase& row : kEncodedCases) {
    SCOPED_TRACE(row.why);
    // The same rows as EncodedFramesCountAsEncoded, with other noise and a run of colour 0 in
    // place of the highest colour.
    Indices pixels = Noise(row.pixels, row.colours, 11);
    std::fill(pixels.begin() + 10, pixels.begin() + 900, static_cast<std::uint8_t>(0));
    ExpectSameAsGiflib(EncodedFile(row, pixels, 100));
  }
  // giflib misreads an extension of no sub-blocks; kAnimation has none.
  ExpectSameAsGiflib(kAnimation);
}

TEST(DeepReader, CountsAgreeWithGiflibOnFilesOfOtherEncoders) {
  // Written by ImageMagick and gifsicle: an interlaced still, a transparent
  // one, and an animation of three frames with a loop count.
  for (const char* name : {"interlaced.gif", "transparent.gif", "animation.gif"}) {
    SCOPED_TRACE(name);
    // HUEWARD_DEEP_FIXTURES must be defined by the build as a string that names the folder of
    // these files.
    std::ifstream in(std::string(HUEWARD_DEEP_FIXTURES) + "/" + name, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened reads as empty, so a missing one fails here rather than in
    // the comparison.
    ASSERT_FALSE(file.empty());
    ExpectSameAsGiflib(file);
    EXPECT_TRUE(Deep(file).faults.empty());
  }
}
#endif

}  // namespace
}  // namespace hueward
