// The deep read of a GIF: every block from the header to the trailer, each
// frame's pixels decoded only to count how often each colour index is used.
// No frame's pixels are ever held: the bytes pass through one fixed buffer
// and the LZW string table, so a read that hands its frames on takes the
// same memory whatever the file declares or holds.
//
// The blocks of a two-frame animation after its header and global table
// (GIF89a sections 17 to 27), as the reader meets them:
//
//   21 ff 0b "NETSCAPE2.0"    Application Extension, an 11-byte sub-block
//   03 01 00 00 00            loop sub-block: id 1, loop count 0 (for ever)
//   21 f9 04 09 0a 00 01 00   Graphic Control Extension: packed 09 (disposal
//                             2, transparent), delay 10/100 s, index 1
//   2c 00 00 00 00 02 00 01 00 81
//                             Image Descriptor: left 0, top 0, 2 x 1, packed
//                             81: a local table of 2^(1+1) = 4 colours
//   .. 12 bytes ..            the local table
//   02 02 0c 0a 00            LZW minimum code size 2, one 2-byte sub-block
//                             (clear, 1, 0, end), then the terminator
//   2c ...                    the second frame, with no control of its own
//   3b                        ';' the trailer
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "survey/format/palette.h"

namespace hueward {

// Where the bytes come from: each call fills into with up to most bytes
// from where the last ended and returns how many; 0 at the end (or on an
// error, which the source keeps to itself).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::size_t Read(std::uint8_t* into, std::size_t most) = 0;
};

// Bytes already in memory, handed out at most chunk bytes a call (all that
// is asked when chunk is 0), so that a test can cut the reads anywhere.
class MemorySource : public ByteSource {
 public:
  MemorySource(const std::uint8_t* bytes, std::size_t size, std::size_t chunk = 0)
      : bytes_(bytes), size_(size), chunk_(chunk) {}
  std::size_t Read(std::uint8_t* into, std::size_t most) override;

 private:
  const std::uint8_t* bytes_;
  std::size_t size_;
  std::size_t chunk_;
  std::size_t at_ = 0;
};

// A file opened by its path's bytes as the survey opens entries
// (OpenFileToRead), read from start to end and closed with the source.
class FileSource : public ByteSource {
 public:
  explicit FileSource(const std::string& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  bool Opened() const { return descriptor_ >= 0; }
  // Whether a read failed, which ended the bytes early.
  bool Failed() const { return failed_; }
  // Whether the file's size or its time of change is not what it was when
  // opened: it was written while it was read, so the bytes read may be of
  // neither its old content nor its new.
  bool ChangedSinceOpened() const;
  std::size_t Read(std::uint8_t* into, std::size_t most) override;

  // What tells one state of a file from the next.
  struct State {
    std::int64_t size = -1;
    std::int64_t changed = 0;  // nanoseconds (seconds on Windows)
    bool operator==(const State&) const = default;
  };

 private:
  State Now() const;

  int descriptor_;
  bool failed_ = false;
  State opened_;
};

// What a deep read met that a well-made GIF does not have. Stable names for
// the code; the sentences a person reads are made by the front ends.
enum class DeepFaultKind {
  kNotAGif,                  // the first six bytes are neither "GIF87a" nor "GIF89a"
  kUnreadable,               // the file did not open, or a read of it failed
  kTruncated,                // the bytes end inside a block
  kBadMinimumCodeSize,       // an LZW minimum code size of 0 or past 8: the frame is not decoded
  kBadCode,                  // a code past the next free one, or not a colour right after a clear
  kTooFewPixels,             // the frame's data ends before width x height pixels
  kTooManyPixels,            // the frame's data goes on past width x height pixels
  kNoTrailer,                // the bytes end after a whole block, with no ';'
  kUnknownBlock,             // a byte that starts no block (the read stops there)
  kFrameOutsideScreen,       // a note: a frame reaches past the logical screen
  kChanged,                  // the file changed while it was read (its size or time
                             // of change, or its table is not what the survey read)
};

struct DeepFault {
  DeepFaultKind kind = DeepFaultKind::kTruncated;
  // The offset in the file of the byte where it was met.
  std::uint64_t offset = 0;
};

// GIF89a section 23, Graphic Control Extension: what the last one before a
// frame said of it.
struct GraphicControl {
  bool present = false;
  unsigned disposal = 0;     // bits 2 to 4 of its packed byte
  bool userInput = false;    // bit 1
  bool transparent = false;  // bit 0
  std::uint16_t delay = 0;   // hundredths of a second
  std::uint8_t transparentIndex = 0;
};

// GIF89a section 20, Image Descriptor, and what its data decoded to.
struct DeepFrame {
  std::uint16_t left = 0;
  std::uint16_t top = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool interlaced = false;
  bool hasLocalTable = false;
  bool localTableSorted = false;
  unsigned localColourCount = 0;  // from the size field, when the flag is set; else 0
  Palette localPalette{};         // all zeros without a local table
  GraphicControl control;
  std::uint8_t minimumCodeSize = 0;
  // How many decoded pixels had each index; pixels past width x height are
  // not counted.
  std::array<std::uint64_t, 256> used{};
  std::uint64_t pixels = 0;  // the sum of used
  // What was met in this frame, in file order.
  std::vector<DeepFault> faults;
};

struct DeepFile {
  bool isGif = false;
  // GIF89a section 18, Logical Screen Descriptor.
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool hasGlobalTable = false;
  unsigned globalColourCount = 0;  // 2^(N+1) from the size field, whether or not the flag is set
  bool globalTableSorted = false;
  unsigned colourResolution = 0;   // bits per primary colour, 1 to 8
  std::uint8_t backgroundIndex = 0;
  std::uint8_t aspect = 0;         // the byte as stored; 0 means none given
  // The global table: read only when the flag is set; cut short when the
  // bytes end inside it, and then holding globalEntries whole entries.
  bool globalTableCut = false;
  unsigned globalEntries = 0;
  Palette globalPalette{};
  // From a NETSCAPE2.0 or ANIMEXTS1.0 Application Extension; 0 is for ever.
  std::optional<std::uint16_t> loopCount;
  std::uint64_t comments = 0;
  std::uint64_t frameCount = 0;
  bool trailer = false;
  // Every frame, unless they were handed to a callback instead.
  std::vector<DeepFrame> frames;
  // Every fault in file order, those of frames too; when frames go to a
  // callback, only those met outside any frame.
  std::vector<DeepFault> faults;
};

// Reads a whole GIF from source, keeping every frame in frames.
DeepFile ReadDeep(ByteSource& source);

// Reads a whole GIF from source, handing each frame to frameRead as soon as
// its data has been read and keeping none: the memory a read takes is then
// the same for a file of a million frames as for one.
DeepFile ReadDeep(ByteSource& source, const std::function<void(const DeepFrame&)>& frameRead);

// Reads the file at path (its bytes, as the survey names entries); a file
// that does not open, or whose read fails, has the fault kUnreadable, and
// one written while it was read kChanged, at the offset of its end.
DeepFile ReadDeepFile(const std::string& path);

}  // namespace hueward
