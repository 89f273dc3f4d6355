// What of a GIF is read to show its picture: the start of the file up to
// the end of its first frame, and only once the header and the first image
// descriptor have said that the frame is of a size to show. A decoder may
// keep an entry per frame when asked for a file's size or frame count, and
// decodes whatever screen a file declares: a large animation, or a small
// file that declares a huge screen, would freeze a window and take hundreds
// of megabytes. Both dialogs read their picture through this, and hand their
// decoder the bytes it returns.
//
// The blocks walked to the end of the first frame (GIF89a sections 17 to
// 26), in a 1 x 1 picture after its header and 2-colour table:
//
//   21 f9 04 00 0a 00 00 00   Graphic Control Extension: label f9, one
//                             sub-block of 4 bytes, then one of size 0
//   2c                        ',' Image Descriptor
//   00 00 00 00 01 00 01 00   left 0, top 0, width 1, height 1
//   00                        packed: no local colour table
//   02                        LZW minimum code size
//   02 44 01 00               the data: a sub-block of 2 bytes, then size 0
//   3b                        ';' the trailer
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace hueward {

struct PictureLimits {
  // Pixels of the logical screen, and of the first frame's extent: 8
  // megapixels, which a screen of 3840 x 2160 is within; 32 MB decoded.
  std::int64_t pixels = std::int64_t{8} << 20;
  // Bytes read from the start of the file: room for the first frame of the
  // largest picture let through even when it is noise, which LZW stores in
  // up to 12 bits a pixel, and for the extensions before it.
  std::int64_t bytes = std::int64_t{16} << 20;
};

// The first frame's place in the start of a file.
struct FirstFrameScan {
  enum class Result {
    kNeedMore,  // the bytes end before the first frame does
    kTooLarge,  // the screen or the first frame's extent is past the pixel limit
    kNoFrame,   // not a GIF, or the trailer or a byte that starts no block comes first
    kFound,     // the first frame ends at end
  };
  Result result = Result::kNeedMore;
  // Just past the frame's data, when found; when the bytes end after whole
  // sub-blocks of that data, where they end.
  std::size_t end = 0;
};

// Walks the start of a file, bytes, from its header to the end of its first
// frame's data. A decoder draws the frame on the logical screen, and some
// take the frame's extent for the screen when the screen is empty or far
// smaller: so both must be within pixels.
FirstFrameScan ScanFirstFrame(std::span<const std::uint8_t> bytes, std::int64_t pixels);

struct FirstFrame {
  enum class Status {
    kFound,        // bytes hold the first frame, to be decoded
    kTooLarge,     // a limit was met: the screen, the frame or the bytes
    kUndecodable,  // not a GIF, no frame before the trailer, or a frame cut short
    kCancelled,    // no longer wanted before it was read
  };
  Status status = Status::kUndecodable;
  // When found: the file's start up to the end of the first frame's data,
  // then the trailer, a whole GIF of one frame.
  std::vector<std::uint8_t> bytes;
};

// Reads into into at most most bytes of the file, from where the last read
// ended; 0 at its end or on an error.
using ReadFileBytes = std::function<std::size_t(std::uint8_t* into, std::size_t most)>;

// Reads the start of a file through read, in growing steps each scanned
// again from the start, until the first frame's end is in: a small file is
// read at once, a long animation no further than its first frame, and no
// file past limits.bytes. cancelled is asked before each step; once it
// holds, the read gives up. Memory the system does not give counts as a
// picture too large.
FirstFrame ReadFirstFrame(const ReadFileBytes& read, const PictureLimits& limits,
                          const std::function<bool()>& cancelled);

}  // namespace hueward
