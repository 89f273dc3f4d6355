#include "survey/format/first_frame.h"

#include <algorithm>
#include <limits>
#include <new>

#include "survey/format/gif_header.h"

namespace hueward {
namespace {

// The first step read: a small file whole, at once.
constexpr std::size_t kFirstStep = std::size_t{64} << 10;

std::int64_t Area(int width, int height) { return std::int64_t{width} * height; }

int LittleEndian(const std::uint8_t* bytes) { return bytes[0] | (bytes[1] << 8); }

FirstFrame Refused(FirstFrame::Status status) { return {status, {}}; }

}  // namespace

FirstFrameScan ScanFirstFrame(std::span<const std::uint8_t> bytes, std::int64_t pixels) {
  using Result = FirstFrameScan::Result;
  const HeaderRead header = ReadHeader(bytes.first(std::min(bytes.size(), kHeaderBytes)));
  if (header.status != HeaderStatus::kValid) {
    return {bytes.size() < kHeaderBytes ? Result::kNeedMore : Result::kNoFrame};
  }
  if (Area(header.header.Width(), header.header.Height()) > pixels) return {Result::kTooLarge};
  std::size_t at = kHeaderBytes;
  // Section 18: a global colour table follows when bit 7 is set.
  if ((header.header.bytes[10] & 0x80u) != 0) at += 3 * std::size_t{header.header.ColourCount()};
  // Data sub-blocks (section 15), each its size first, ended by one of size 0.
  // Whether the bytes end just where a sub-block would begin, every block
  // before it whole: a file cut there lacks only its block terminator and
  // trailer.
  bool cutBetweenBlocks = false;
  const auto skipSubBlocks = [&] {
    for (;;) {
      if (at >= bytes.size()) {
        cutBetweenBlocks = at == bytes.size();
        return false;
      }
      const std::size_t size = bytes[at++];
      if (size == 0) return true;
      at += size;
    }
  };
  for (;;) {
    if (at >= bytes.size()) return {Result::kNeedMore};
    const std::uint8_t introducer = bytes[at++];
    if (introducer == ',') {
      // Section 20, Image Descriptor: left, top, width and height, each
      // unsigned, low byte first, then a packed byte.
      if (bytes.size() - at < 9) return {Result::kNeedMore};
      const std::uint8_t* descriptor = bytes.data() + at;
      const int right = LittleEndian(descriptor) + LittleEndian(descriptor + 4);
      const int bottom = LittleEndian(descriptor + 2) + LittleEndian(descriptor + 6);
      if (Area(right, bottom) > pixels) return {Result::kTooLarge};
      at += 9;
      // A local colour table, then the LZW code size and the data (section 22).
      if ((descriptor[8] & 0x80u) != 0) at += 3 * std::size_t{ColourCountOf(descriptor[8])};
      at += 1;
      const std::size_t data = at;
      if (!skipSubBlocks()) {
        FirstFrameScan cut{Result::kNeedMore};
        // Some data, each block whole: what a writer that stopped before the
        // terminator leaves.
        if (cutBetweenBlocks && at > data) cut.end = at;
        return cut;
      }
      return {Result::kFound, at};
    }
    // The trailer, or a byte that starts no block: there is no frame.
    if (introducer != '!') return {Result::kNoFrame};
    // Sections 23 to 26: an extension is a label, then data sub-blocks.
    at += 1;
    if (!skipSubBlocks()) return {Result::kNeedMore};
  }
}

FirstFrame ReadFirstFrame(const ReadFileBytes& read, const PictureLimits& limits,
                          const std::function<bool()>& cancelled) {
  using Status = FirstFrame::Status;
  using Result = FirstFrameScan::Result;
  const std::size_t limit =
      limits.bytes <= 0 ? 0
                        : static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(limits.bytes),
                                                                            std::numeric_limits<std::size_t>::max()));
  FirstFrame frame{Status::kFound, {}};
  std::vector<std::uint8_t>& bytes = frame.bytes;
  std::size_t wanted = kFirstStep;
  FirstFrameScan scan;
  bool ended = false;
  try {
    for (;;) {
      if (cancelled()) return Refused(Status::kCancelled);
      const std::size_t target = std::min(wanted, limit);
      std::size_t filled = bytes.size();
      bytes.resize(target);
      while (filled < target) {
        const std::size_t got = read(bytes.data() + filled, target - filled);
        if (got == 0) break;
        filled += got;
      }
      ended = filled < target;
      bytes.resize(filled);
      scan = ScanFirstFrame(bytes, limits.pixels);
      if (scan.result != Result::kNeedMore || ended) break;
      if (target == limit) {
        // Whether the file goes on past the limit: then the frame does not fit in it.
        std::uint8_t more = 0;
        ended = read(&more, 1) == 0;
        break;
      }
      wanted = wanted > limit / 2 ? limit : wanted * 2;
    }
    // A file that ends after whole blocks of its first frame's data, with no
    // terminator or trailer (a writer stopped there), is shown as decoders
    // show it: the terminator is put back.
    const bool unterminated = scan.result == Result::kNeedMore && ended && scan.end == bytes.size() && scan.end > 0;
    if (unterminated) {
      bytes.push_back(0);
      scan = {Result::kFound, bytes.size()};
    }
    switch (scan.result) {
      case Result::kTooLarge: return Refused(Status::kTooLarge);
      case Result::kNoFrame: return Refused(Status::kUndecodable);
      case Result::kNeedMore: return Refused(ended ? Status::kUndecodable : Status::kTooLarge);
      case Result::kFound: break;
    }
    // The first frame alone, closed by the trailer: a decoder given it reads
    // no further, and needs no more of the file than has been read.
    bytes.resize(scan.end);
    bytes.push_back(';');
  } catch (const std::bad_alloc&) {
    return Refused(Status::kTooLarge);
  }
  return frame;
}

}  // namespace hueward
