/*
 * Checks how the first frame of a GIF is found in a run of bytes and how it is read from a file as
 * a GIF of its own. Small builders put together headers, extensions and frames of known size, so
 * the expected ends can be worked out by adding lengths. The ScanFirstFrame tests pass bytes
 * directly and expect an end, a call for more or a refusal. The ReadFirstFrame tests go through
 * ShortReads, which limits each read and counts what was served, so they also check how far a file
 * is read, when cancelling takes effect and what a failed allocation gives.
 */
#include "survey/format/first_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "tests/support/test_files.h"

namespace hueward {
namespace {

using testing::Bytes;
using testing::GifStart;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// Drops bytes from the end; dropped must not be more than bytes holds.
Bytes Cut(const Bytes& bytes, std::size_t dropped) { return Bytes(bytes.begin(), bytes.end() - dropped); }

// A 1 x 1 screen with a 2-colour table: white and black.
const Bytes kStart = GifStart("GIF89a", 1, 1, 0x80, {255, 255, 255, 0, 0, 0});
// A Graphic Control Extension: label f9, a sub-block of 4 bytes, then size 0.
const Bytes kDelay = {'!', 0xF9, 4, 0, 10, 0, 0, 0};

// An Image Descriptor at left, top of width x height, then LZW data of one
// pixel of colour 0: code size 2, a sub-block of 2 bytes (clear, 0, end,
// 3 bits each), then size 0.
Bytes Frame(std::uint16_t left, std::uint16_t top, std::uint16_t width, std::uint16_t height,
            std::uint8_t packed = 0, const Bytes& localTable = {}) {
  Bytes bytes = {','};
  // Two bytes a field, the low one first: 400 is 0x0190 and goes in as 0x90, 0x01.
  for (const std::uint16_t field : {left, top, width, height}) {
    bytes.push_back(static_cast<std::uint8_t>(field & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(field >> 8));
  }
  bytes.push_back(packed);
  bytes.insert(bytes.end(), localTable.begin(), localTable.end());
  // Codes are taken from the low bits up: 0x44 gives 100 (4, clear) and 000 (colour 0), and its
  // last two bits, 01, join the low bit of 0x01 to make 101 (5, end). The data is the same for any
  // width and height, so without a local table a frame is 15 bytes even when it claims 400 x 100
  // pixels.
  bytes.insert(bytes.end(), {2, 2, 0x44, 0x01, 0});
  return bytes;
}

// These constants are built in the order they are written, so the parts must stay above kWhole,
// which joins them: 19 + 15 + 1 = 35 bytes.
const Bytes kFrame = Frame(0, 0, 1, 1);
const Bytes kTrailer = {';'};
// The smallest whole GIF: header, table, one frame, trailer.
const Bytes kWhole = Join({kStart, kFrame, kTrailer});

// A Comment Extension of size bytes in all, size neither 4 nor under 3:
// its label, sub-blocks of text, and the one of size 0 that ends them.
Bytes Comment(std::size_t size) {
  Bytes bytes = {'!', 0xFE};
  // Three bytes are fixed: the two that open the extension and the closing 0. A size of 3 thus
  // skips the loop, a size under 3 would wrap around, and 4 would leave one byte, which can only
  // be a sub-block of size 0. For 300, left is 297 and goes as 256 and 41.
  for (std::size_t left = size - 3; left > 0;) {
    // No sub-block of size 0 but the last, so none of 1 byte is left over.
    std::size_t length = std::min<std::size_t>(255, left - 1);
    // For a size of 260, left is 257: a full sub-block takes 256 and would strand one byte, so its
    // length drops to 254, and the 2 bytes left make a sub-block of one character.
    if (left - (length + 1) == 1) --length;
    bytes.push_back(static_cast<std::uint8_t>(length));
    bytes.insert(bytes.end(), length, 'x');
    left -= length + 1;
  }
  bytes.push_back(0);
  return bytes;
}

// An animation of frames of 1 x 1, at least size bytes long.
Bytes Animation(std::size_t size) {
  Bytes bytes = kStart;
  // Each round adds 8 + 15 = 23 bytes and frames are not cut, so the result can run past size.
  // Animation(400) stops at 410 bytes, then gets its trailer.
  while (bytes.size() < size) {
    bytes.insert(bytes.end(), kDelay.begin(), kDelay.end());
    bytes.insert(bytes.end(), kFrame.begin(), kFrame.end());
  }
  bytes.push_back(';');
  return bytes;
}

TEST(ScanFirstFrame, FindsTheFirstFramesEndOrWhyNot) {
  using enum FirstFrameScan::Result;
  // The limit is 40,000 pixels, held against the area from the screen's corner to the far edge of
  // the frame, not the frame's own size alone. A 400 x 100 frame at left 1 reaches column 401,
  // which makes 40,100 and is too large.
  constexpr std::int64_t kPixels = 400 * 100;
  struct Row {
    const char* why;
    Bytes bytes;
    FirstFrameScan::Result result;
    std::size_t end;  // when found
  };
  // The end is the offset just past the frame's closing 0, so for kWhole it is 35 - 1 = 34, the
  // trailer left out. The pixel limit is judged from the screen and the descriptor, before the
  // data: a 1000 x 1000 frame that is cut short gives kTooLarge, not kNeedMore. A byte that rules
  // out a frame gives kNoFrame, however much follows it.
  const std::vector<Row> rows = {
      {"the smallest whole GIF", kWhole, kFound, kWhole.size() - 1},
      {"its frame and no trailer", Join({kStart, kFrame}), kFound, kWhole.size() - 1},
      {"a second frame after the first", Join({kStart, kFrame, kFrame, kTrailer}), kFound, kWhole.size() - 1},
      {"extensions before the frame", Join({kStart, kDelay, Comment(300), kFrame, kTrailer}), kFound,
       kStart.size() + kDelay.size() + Comment(300).size() + kFrame.size()},
      {"no global table: the flag is clear, whatever the size field says",
       Join({GifStart("GIF87a", 1, 1, 0x07, {}), kFrame}), kFound, 13 + kFrame.size()},
      {"a local table of 4 colours after the descriptor",
       Join({kStart, Frame(0, 0, 1, 1, 0x81, Bytes(12, 7)), kTrailer}), kFound, kWhole.size() - 1 + 12},
      {"a frame of as many pixels as the limit", Join({GifStart("GIF89a", 400, 100, 0, {}), Frame(0, 0, 400, 100)}),
       kFound, 13 + kFrame.size()},
      {"nothing", {}, kNeedMore, 0},
      {"a header one byte short", Bytes(kStart.begin(), kStart.begin() + 12), kNeedMore, 0},
      {"the header only, its table to come", Bytes(kStart.begin(), kStart.begin() + 13), kNeedMore, 0},
      {"the global table cut", Cut(kStart, 1), kNeedMore, 0},
      {"an extension cut in its sub-blocks", Join({kStart, Cut(kDelay, 1)}), kNeedMore, 0},
      {"an extension's label alone", Join({kStart, {'!'}}), kNeedMore, 0},
      {"a descriptor one byte short", Join({kStart, Bytes(kFrame.begin(), kFrame.begin() + 9)}), kNeedMore, 0},
      {"a frame whose data is cut", Join({kStart, Cut(kFrame, 1)}), kNeedMore, 0},
      {"a local table cut", Join({kStart, Cut(Frame(0, 0, 1, 1, 0x81, Bytes(12, 7)), 10)}), kNeedMore, 0},
      {"not a GIF", Bytes(20, 'x'), kNoFrame, 0},
      {"another version", Join({GifStart("GIF90a", 1, 1, 0x80, {0, 0, 0, 0, 0, 0}), kFrame}), kNoFrame, 0},
      {"the trailer before any frame", Join({kStart, kDelay, kTrailer, kFrame}), kNoFrame, 0},
      {"a byte that starts no block", Join({kStart, {0}, kFrame}), kNoFrame, 0},
      {"a screen a row past the pixel limit", Join({GifStart("GIF89a", 400, 101, 0, {}), Frame(0, 0, 1, 1)}),
       kTooLarge, 0},
      {"a huge screen in a few bytes", GifStart("GIF89a", 65535, 65535, 0, {}), kTooLarge, 0},
      {"a frame a column past the pixel limit", Join({GifStart("GIF89a", 400, 100, 0, {}), Frame(1, 0, 400, 100)}),
       kTooLarge, 0},
      {"an empty screen and a huge frame", Join({GifStart("GIF89a", 0, 0, 0, {}), kDelay, Frame(0, 0, 60000, 60000)}),
       kTooLarge, 0},
      {"a frame far down a small screen", Join({kStart, Frame(0, 60000, 1, 1)}), kTooLarge, 0},
      {"a frame past the limit, its data cut", Join({kStart, Cut(Frame(0, 0, 1000, 1000), 5)}), kTooLarge, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const FirstFrameScan scan = ScanFirstFrame(row.bytes, kPixels);
    EXPECT_EQ(scan.result, row.result);
    // The end means something only when a frame was found, so the other rows leave it unchecked.
    if (row.result == kFound) {
      EXPECT_EQ(scan.end, row.end);
    }
  }
}

TEST(ScanFirstFrame, NeedsMoreUntilTheFramesLastByteAndNoMore) {
  // The lengths are 19 + 8 + 3 + 21 for the first frame with its local table, then 15 and 1, which
  // puts end at 51 of 67. The pixel limit of 1 used below is just enough for a 1 x 1 frame.
  const Bytes file = Join({kStart, kDelay, Comment(3), Frame(0, 0, 1, 1, 0x80, {1, 2, 3, 4, 5, 6}), kFrame, kTrailer});
  const std::size_t end = file.size() - kFrame.size() - kTrailer.size();
  // Tries every prefix, the empty one and the whole file included. Up to 50 bytes the scan must
  // ask for more, and from 51 on the answer must stay the same whatever follows.
  for (std::size_t length = 0; length <= file.size(); ++length) {
    SCOPED_TRACE("the first " + std::to_string(length) + " bytes");
    const FirstFrameScan scan = ScanFirstFrame(std::span(file).first(length), 1);
    if (length < end) {
      EXPECT_EQ(scan.result, FirstFrameScan::Result::kNeedMore);
    } else {
      EXPECT_EQ(scan.result, FirstFrameScan::Result::kFound);
      EXPECT_EQ(scan.end, end);
    }
  }
}

// A file in memory, read at most chunk bytes at a time, as a disk or a
// network share may give it.
class ShortReads {
 public:
  // Keeps a reference to file, not a copy, so the bytes must outlive this object.
  ShortReads(const Bytes& file, std::size_t chunk) : m_file(file), m_chunk(chunk) {}

  // The function returned holds this, so the object must stay alive and in place while it is in
  // use. Each call goes on from m_at, and a return of 0 means the end of the file.
  ReadFileBytes Reader() {
    return [this](std::uint8_t* into, std::size_t most) {
      const std::size_t got = std::min({most, m_chunk, m_file.size() - m_at});
      // An empty file may have a null data pointer, which memcpy must not be given even for 0
      // bytes.
      if (got > 0) std::memcpy(into, m_file.data() + m_at, got);
      m_at += got;
      return got;
    };
  }
  // The total handed out so far, by which the tests tell how far a file was read.
  std::size_t Served() const { return m_at; }

 private:
  const Bytes& m_file;
  const std::size_t m_chunk;
  std::size_t m_at = 0;
};

// The 65,536 bytes ReadFirstFrame is expected to read in one step; the exact counts of bytes
// served below depend on it.
constexpr std::size_t kStep = std::size_t{64} << 10;

TEST(ReadFirstFrame, GivesTheFirstFrameClosedByTheTrailerOrWhyNot) {
  using enum FirstFrame::Status;
  constexpr std::int64_t kFewBytes = 100;
  const PictureLimits fewBytes{.bytes = kFewBytes};
  const PictureLimits fewPixels{.pixels = 400 * 100};
  const Bytes animation = Animation(4 * kStep);
  // Comments that put the end of the first frame at the byte limit, and a
  // byte past it: the header and table are 19 bytes, a frame 15.
  const Bytes toTheLimit = Comment(kFewBytes - 19 - 15);
  // Comment(67) moves the frame's end to byte 101.
  const Bytes pastTheLimit = Comment(kFewBytes - 19 - 15 + 1);
  struct Row {
    const char* why;
    Bytes file;
    PictureLimits limits;
    FirstFrame::Status status;
    Bytes bytes;  // when found
  };
  // The bytes expected are those up to the first frame's end plus a trailer, whatever followed in
  // the file. A frame that lacks only its closing 0 is completed, while one cut inside a
  // sub-block, or with no data at all, is kUndecodable. At the byte limit it matters whether the
  // file goes on: 19 + 69 + 12 = 100 bytes that end within the frame are kUndecodable, but a
  // longer file whose frame is not done by then is kTooLarge. The bytes added do not count: 19 +
  // 67 + 14 = 100 is found, and given back as 102.
  const std::vector<Row> rows = {
      {"the smallest whole GIF", kWhole, {}, kFound, kWhole},
      {"an animation: its first frame alone", animation, {}, kFound, Join({kStart, kDelay, kFrame, kTrailer})},
      {"its frame and no trailer: one is added", Join({kStart, kFrame}), {}, kFound, kWhole},
      {"extensions before the frame, kept",
       Join({kStart, kDelay, Comment(300), kFrame, kFrame, kTrailer}), {}, kFound,
       Join({kStart, kDelay, Comment(300), kFrame, kTrailer})},
      {"a frame past the first step read", Join({kStart, Comment(kStep + 1000), kFrame, kTrailer}), {}, kFound,
       Join({kStart, Comment(kStep + 1000), kFrame, kTrailer})},
      {"a file longer than the byte limit, its first frame within it", Animation(4 * kFewBytes), fewBytes, kFound,
       Join({kStart, kDelay, kFrame, kTrailer})},
      {"a frame ending at the byte limit exactly", Join({kStart, toTheLimit, kFrame, kFrame, kTrailer}), fewBytes,
       kFound, Join({kStart, toTheLimit, kFrame, kTrailer})},
      {"a frame ending a byte past the byte limit", Join({kStart, pastTheLimit, kFrame, kTrailer}), fewBytes,
       kTooLarge, {}},
      {"a comment past the byte limit before the first frame", Join({kStart, Comment(2 * kFewBytes), kFrame, kTrailer}),
       fewBytes, kTooLarge, {}},
      {"a frame past a byte limit between two steps",
       Join({kStart, Comment(kStep + 1000), kFrame, kTrailer}), {.bytes = kStep + 500}, kTooLarge, {}},
      {"a file of the byte limit exactly, cut in its frame's data",
       Join({kStart, Comment(kFewBytes - 19 - 15 + 3), Cut(kFrame, 3)}), fewBytes, kUndecodable, {}},
      {"a file of the byte limit exactly, its frame's data whole but unterminated",
       Join({kStart, pastTheLimit, Cut(kFrame, 1)}), fewBytes, kFound, Join({kStart, pastTheLimit, kFrame, kTrailer})},
      {"a screen a row past the pixel limit", Join({GifStart("GIF89a", 400, 101, 0, {}), kFrame, kTrailer}), fewPixels,
       kTooLarge, {}},
      {"a frame a column past the pixel limit",
       Join({GifStart("GIF89a", 400, 100, 0, {}), Frame(1, 0, 400, 100), kTrailer}), fewPixels, kTooLarge, {}},
      {"an empty screen and a huge frame", Join({GifStart("GIF89a", 0, 0, 0, {}), Frame(0, 0, 60000, 60000), kTrailer}),
       {}, kTooLarge, {}},
      {"the header only", Bytes(kStart.begin(), kStart.begin() + 13), {}, kUndecodable, {}},
      {"a header and table only", kStart, {}, kUndecodable, {}},
      {"the global table cut", Cut(kStart, 1), {}, kUndecodable, {}},
      {"a frame whose data is cut", Cut(kWhole, 4), {}, kUndecodable, {}},
      {"its data whole but no terminator or trailer: both put back", Join({kStart, Cut(kFrame, 1)}), {}, kFound,
       kWhole},
      {"its code size and no data at all", Join({kStart, Cut(kFrame, 4)}), {}, kUndecodable, {}},
      {"no frame before the trailer", Join({kStart, kDelay, kTrailer}), {}, kUndecodable, {}},
      {"the trailer at the byte limit of a file that goes on",
       Join({kStart, Comment(kFewBytes - 19 - 1), kTrailer, kFrame}), fewBytes, kUndecodable, {}},
      {"not a GIF", Bytes(20, 'x'), {}, kUndecodable, {}},
      {"an empty file", {}, {}, kUndecodable, {}},
  };
  for (const Row& row : rows) {
    // The small chunks check that a short read is not taken for the end of the file. The largest
    // is longer than any file here, so only the reader's own requests limit a read.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, kStep * 8}) {
      SCOPED_TRACE(std::string(row.why) + ", read " + std::to_string(chunk) + " bytes at a time");
      // A new reader for each chunk size, since m_at does not go back to the start.
      ShortReads file(row.file, chunk);
      const FirstFrame frame = ReadFirstFrame(file.Reader(), row.limits, [] { return false; });
      EXPECT_EQ(frame.status, row.status);
      EXPECT_EQ(frame.bytes, row.bytes);
      // The one byte over the limit leaves room to find out whether the file ends there or goes
      // on.
      EXPECT_LE(file.Served(), static_cast<std::size_t>(row.limits.bytes) + 1)
          << "no more than a byte past the limit is read";
    }
  }
}

TEST(ReadFirstFrame, ReadsALongAnimationNoFurtherThanTheFirstStep) {
  // The first frame ends at 19 + 8 + 15 = 42 bytes, so one step is enough. With a chunk as long as
  // the file, Served shows just how much was asked for: one step of the sixteen.
  const Bytes animation = Animation(16 * kStep);
  ShortReads file(animation, animation.size());
  EXPECT_EQ(ReadFirstFrame(file.Reader(), {}, [] { return false; }).status, FirstFrame::Status::kFound);
  EXPECT_EQ(file.Served(), kStep);
}

TEST(ReadFirstFrame, GivesUpOnceNoLongerWanted) {
  // The comment alone is three steps long, so the frame starts in the fourth and neither cancelled
  // row can reach it.
  const Bytes farFrame = Join({kStart, Comment(3 * kStep), kFrame, kTrailer});
  struct Row {
    const char* why;
    // A reference, so each row needs a named object that outlives the table, as kWhole and
    // farFrame do.
    const Bytes& file;
    int wantedSteps;  // how many times cancelled says no before it says yes
    FirstFrame::Status status;
    std::size_t served;
  };
  const std::vector<Row> rows = {
      {"cancelled before the first read: nothing is read", kWhole, 0, FirstFrame::Status::kCancelled, 0},
      {"cancelled after the first step of a frame further on", farFrame, 1, FirstFrame::Status::kCancelled, kStep},
      {"cancelled after the second step", farFrame, 2, FirstFrame::Status::kCancelled, 2 * kStep},
      {"cancelled after a small file is read whole: it is given", kWhole, 1, FirstFrame::Status::kFound,
       kWhole.size()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ShortReads file(row.file, row.file.size());
    int asked = 0;
    // Says no wantedSteps times and yes from then on. With 1, the first call compares 0 >= 1 and
    // lets a step be read, and the second compares 1 >= 1 and cancels. A frame already complete in
    // that first step, as in kWhole, is still given.
    const FirstFrame frame = ReadFirstFrame(file.Reader(), {}, [&] { return asked++ >= row.wantedSteps; });
    EXPECT_EQ(frame.status, row.status);
    EXPECT_EQ(file.Served(), row.served);
    if (row.status == FirstFrame::Status::kCancelled) {
      // A cancelled read hands back none of the bytes it had gathered.
      EXPECT_TRUE(frame.bytes.empty());
    }
  }
}

TEST(ReadFirstFrame, MemoryNotGivenCountsAsTooLarge) {
  // Throwing from the reader brings about a failed allocation without the need for a huge file.
  // The exception must not leave ReadFirstFrame: it becomes a status, with no bytes.
  const ReadFileBytes refused = [](std::uint8_t*, std::size_t) -> std::size_t { throw std::bad_alloc(); };
  const FirstFrame frame = ReadFirstFrame(refused, {}, [] { return false; });
  EXPECT_EQ(frame.status, FirstFrame::Status::kTooLarge);
  EXPECT_TRUE(frame.bytes.empty());
}

}  // namespace
}  // namespace hueward
