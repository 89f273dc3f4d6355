// Arbitrary bytes as a whole file, read deep: the read must end, never read
// or write outside what it is given, count no frame past its width x height,
// and give the same file whatever sizes the bytes come in; and where giflib
// reads the same bytes whole, and both find the same frames and the read no
// fault, each frame's count of each index must be giflib's.
#include <cstdlib>
#include <array>
#include <cstring>

#include "survey/format/deep_reader.h"

#ifdef HUEWARD_WITH_GIFLIB
#include "tests/support/giflib_counts.h"
#endif

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

bool SameFrame(const hueward::DeepFrame& a, const hueward::DeepFrame& b) {
  if (a.faults.size() != b.faults.size()) return false;
  for (std::size_t index = 0; index < a.faults.size(); ++index) {
    if (a.faults[index].kind != b.faults[index].kind || a.faults[index].offset != b.faults[index].offset) return false;
  }
  return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height && a.used == b.used &&
         a.pixels == b.pixels && a.localPalette == b.localPalette && a.control.delay == b.control.delay &&
         a.control.transparentIndex == b.control.transparentIndex;
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hueward;
  MemorySource whole(data, size);
  const DeepFile file = ReadDeep(whole);
  Check(file.frameCount == file.frames.size());
  for (const DeepFault& fault : file.faults) Check(fault.offset <= size);
  for (const DeepFrame& frame : file.frames) {
    std::uint64_t sum = 0;
    for (const std::uint64_t count : frame.used) sum += count;
    Check(sum == frame.pixels);
    Check(frame.pixels <= std::uint64_t{frame.width} * frame.height);
    // Indices past the code size's colours are never made.
    if (frame.minimumCodeSize >= 1 && frame.minimumCodeSize < 8) {
      for (std::size_t index = std::size_t{1} << frame.minimumCodeSize; index < 256; ++index) {
        Check(frame.used[index] == 0);
      }
    }
  }

  // Read again a byte at a time or a few, handing frames on: the same file.
  const std::size_t chunk = size == 0 ? 1 : 1 + data[0] % 7;
  MemorySource pieces(data, size, chunk);
  std::size_t seen = 0;
  const DeepFile again = ReadDeep(pieces, [&](const DeepFrame& frame) {
    Check(seen < file.frames.size() && SameFrame(frame, file.frames[seen]));
    ++seen;
  });
  Check(seen == file.frames.size() && again.frameCount == file.frameCount);
  Check(again.trailer == file.trailer && again.comments == file.comments && again.loopCount == file.loopCount);
  Check(again.globalPalette == file.globalPalette && again.globalEntries == file.globalEntries);

#ifdef HUEWARD_WITH_GIFLIB
  // Only where the read found nothing amiss: giflib fills what a frame's
  // data leaves out, and misreads some blocks the read takes whole.
  bool clean = file.faults.empty() && file.trailer;
  for (const DeepFrame& frame : file.frames) clean = clean && frame.faults.empty();
  // A frame of a billion pixels would take giflib as many bytes.
  std::uint64_t pixels = 0;
  for (const DeepFrame& frame : file.frames) pixels += std::uint64_t{frame.width} * frame.height;
  if (clean && pixels <= (std::uint64_t{1} << 24)) {
    const std::vector<std::array<std::uint64_t, 256>> giflib = testing::GiflibCounts(data, size);
    if (giflib.size() == file.frames.size()) {
      for (std::size_t index = 0; index < giflib.size(); ++index) Check(file.frames[index].used == giflib[index]);
    }
  }
#endif
  return 0;
}
