// The deep read decodes LZW itself rather than through giflib. giflib
// decodes into line buffers that would then be counted, and reports a bad
// code as a failure of the whole file with no offset; counting straight
// from the string table needs no line, knows where each code was read, can
// stop at width x height pixels and go on to the next frame. Measured on
// one core (g++ -O2, the file in memory, the best of seven runs), counting
// every pixel either way, the counts agreeing on each file:
//
//   file                            bytes     this reader   giflib lines
//   3000 x 2000 plasma, 256 colours  4292218   61.3 ms       100.6 ms
//   3000 x 2000 noise, 64 colours    6125028   72.6 ms       104.2 ms
//   3000 x 2000 gradient, 32 colours  529106   20.0 ms        56.8 ms
//   2000 x 1500 photograph           1498476   24.0 ms        42.0 ms
//   8 frames of 400 x 300, animated   539169    8.5 ms        14.8 ms
//   65535 x 65535, mixed strings of    909222    3.1 s          7.0 s
//     some 2,000 pixels each, 1.23 billion pixels (giflib to its last
//     whole row)
//
// Since then each code read costs one step whatever its string's length,
// and the strings' counts are given to their indices once before the table
// is made anew (StringTable below): the read of the deep survey's benchmark
// folder of real GIFs went from 0.80 to 0.30 s on one core, its output the
// same to the byte. A read takes a few steps a code and at most one more
// for each entry a clear code lets go of, so its time is bounded by the
// data's length, not by width x height; only the last string of a frame
// with too many pixels is walked a pixel at a time. The data's bytes are
// taken into a 64-bit word eight at a time where they go on that far: the
// read of the benchmark's largest file 34 to 28 ms.
//
// giflib stays a peer of the tests, which compare its counts with these.
#include "survey/format/deep_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <span>

#include "survey/platform/file_to_read.h"

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace hueward {

std::size_t MemorySource::Read(std::uint8_t* into, std::size_t most) {
  std::size_t count = std::min(most, size_ - at_);
  if (chunk_ != 0) count = std::min(count, chunk_);
  // No bytes may come with no pointer at all, which memcpy is not given.
  if (count == 0) return 0;
  std::memcpy(into, bytes_ + at_, count);
  at_ += count;
  return count;
}

FileSource::FileSource(const std::string& path) : descriptor_(OpenFileToRead(path)) {
  if (descriptor_ >= 0) opened_ = Now();
}

FileSource::State FileSource::Now() const {
  State state;
#ifdef _WIN32
  struct _stat64 status;
  if (_fstat64(descriptor_, &status) != 0) return state;
  state.size = status.st_size;
  state.changed = status.st_mtime;
#else
  struct stat status;
  if (fstat(descriptor_, &status) != 0) return state;
  state.size = status.st_size;
  // The later of the content's change and the inode's: a write that keeps
  // the size and sets the time back still moves the second.
  const timespec latest = std::max(status.st_mtim, status.st_ctim, [](const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
  });
  state.changed = static_cast<std::int64_t>(latest.tv_sec) * 1'000'000'000 + latest.tv_nsec;
#endif
  return state;
}

bool FileSource::ChangedSinceOpened() const { return descriptor_ >= 0 && !(Now() == opened_); }

FileSource::~FileSource() { CloseFileToRead(descriptor_); }

std::size_t FileSource::Read(std::uint8_t* into, std::size_t most) {
  if (descriptor_ < 0 || failed_) return 0;
#ifdef _WIN32
  const int got = _read(descriptor_, into, static_cast<unsigned>(std::min<std::size_t>(most, INT_MAX)));
#else
  ssize_t got;
  do {
    got = read(descriptor_, into, most);
  } while (got < 0 && errno == EINTR);
#endif
  if (got < 0) {
    failed_ = true;
    return 0;
  }
  return static_cast<std::size_t>(got);
}

namespace {

// The one buffer a read passes its bytes through.
constexpr std::size_t kBufferBytes = 64 * 1024;
// GIF89a appendix F: codes are at most 12 bits.
constexpr unsigned kCodeLimit = 4096;
constexpr std::uint16_t kNoCode = 0xFFFF;

class Input {
 public:
  explicit Input(ByteSource& source) : source_(source), buffer_(new std::uint8_t[kBufferBytes]) {}

  std::uint64_t Offset() const { return before_ + at_; }

  bool Byte(std::uint8_t& byte) {
    if (at_ == end_ && !Refill()) return false;
    byte = buffer_[at_++];
    return true;
  }

  // Copies up to count bytes into into; how many there were.
  std::size_t Take(std::uint8_t* into, std::size_t count) {
    std::size_t taken = 0;
    while (taken < count) {
      const std::span<const std::uint8_t> piece = Next(count - taken);
      if (piece.empty()) break;
      std::memcpy(into + taken, piece.data(), piece.size());
      taken += piece.size();
    }
    return taken;
  }

  std::size_t Skip(std::size_t count) {
    std::size_t skipped = 0;
    while (skipped < count) {
      const std::size_t piece = Next(count - skipped).size();
      if (piece == 0) break;
      skipped += piece;
    }
    return skipped;
  }

  // Up to count of the bytes buffered, read in place and passed; empty at
  // the end of the bytes.
  std::span<const std::uint8_t> Next(std::size_t count) {
    if (at_ == end_ && !Refill()) return {};
    const std::size_t piece = std::min(count, end_ - at_);
    const std::span<const std::uint8_t> bytes(buffer_.get() + at_, piece);
    at_ += piece;
    return bytes;
  }

 private:
  bool Refill() {
    if (ended_) return false;
    before_ += end_;
    at_ = end_ = 0;
    const std::size_t got = std::min(source_.Read(buffer_.get(), kBufferBytes), kBufferBytes);
    if (got == 0) ended_ = true;
    end_ = got;
    return got != 0;
  }

  ByteSource& source_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  std::uint64_t before_ = 0;
  bool ended_ = false;
};

// The LZW string table (GIF89a appendix F). Each entry is the string of its
// prefix entry and one more index; besides the classic prefix and suffix it
// keeps each string's first index and length, and how often it was read.
// A code read costs one step whatever its string's length: a string read n
// times counts its last index n times and adds n to its prefix's count, and
// since a prefix is always an earlier entry, one pass from the last entry
// down, made before the entries are reused (at a clear code), turns the
// counts into the roots' counts, which are the frame's pixels once the
// frame ends. An entry's fields lie together, so that a code touches one
// place of the table.
struct StringEntry {
  std::uint64_t read;
  std::uint16_t prefix;
  std::uint16_t length;
  std::uint8_t suffix;
  std::uint8_t first;
};

struct StringTable {
  std::array<StringEntry, kCodeLimit> entries;
};

class DeepReading {
 public:
  DeepReading(ByteSource& source, DeepFile& file, const std::function<void(const DeepFrame&)>* frameRead)
      : input_(source), file_(file), frameRead_(frameRead) {}

  void Read() {
    if (!ReadScreen()) return;
    for (;;) {
      const std::uint64_t at = input_.Offset();
      std::uint8_t introducer;
      if (!input_.Byte(introducer)) {
        Fault(nullptr, DeepFaultKind::kNoTrailer, at);
        return;
      }
      // GIF89a section 27: what follows the trailer is not the GIF's.
      if (introducer == 0x3B) {
        file_.trailer = true;
        return;
      }
      bool whole;
      if (introducer == 0x21) {
        whole = ReadExtension();
      } else if (introducer == 0x2C) {
        whole = ReadFrame(at);
      } else {
        // No length says where a block of an unknown kind ends.
        Fault(nullptr, DeepFaultKind::kUnknownBlock, at);
        return;
      }
      if (!whole) return;
    }
  }

 private:
  void Fault(DeepFrame* frame, DeepFaultKind kind, std::uint64_t offset) {
    const DeepFault fault{kind, offset};
    if (frame != nullptr) frame->faults.push_back(fault);
    if (frame == nullptr || frameRead_ == nullptr) file_.faults.push_back(fault);
  }

  void Truncated(DeepFrame* frame) { Fault(frame, DeepFaultKind::kTruncated, input_.Offset()); }

  // GIF89a sections 17 to 19: the header, the Logical Screen Descriptor and
  // the Global Color Table.
  bool ReadScreen() {
    std::uint8_t header[13];
    const std::size_t got = input_.Take(header, sizeof header);
    const std::size_t signature = std::min<std::size_t>(got, 6);
    const bool known = std::memcmp(header, "GIF89a", signature) == 0 || std::memcmp(header, "GIF87a", signature) == 0;
    if (!known) {
      Fault(nullptr, DeepFaultKind::kNotAGif, 0);
      return false;
    }
    file_.isGif = got >= 6;
    if (got < sizeof header) {
      Truncated(nullptr);
      return false;
    }
    file_.width = static_cast<std::uint16_t>(header[6] | header[7] << 8);
    file_.height = static_cast<std::uint16_t>(header[8] | header[9] << 8);
    const std::uint8_t packed = header[10];
    file_.hasGlobalTable = (packed & 0x80) != 0;
    file_.colourResolution = ((packed >> 4) & 7u) + 1;
    file_.globalTableSorted = (packed & 0x08) != 0;
    file_.globalColourCount = 2u << (packed & 7u);
    file_.backgroundIndex = header[11];
    file_.aspect = header[12];
    if (!file_.hasGlobalTable) return true;
    return ReadTable(nullptr, file_.globalColourCount, file_.globalPalette, &file_.globalEntries,
                     &file_.globalTableCut);
  }

  bool ReadTable(DeepFrame* frame, unsigned colours, Palette& palette, unsigned* entries, bool* cut) {
    const std::size_t wanted = 3u * colours;
    const std::size_t got = input_.Take(palette.data(), wanted);
    if (entries != nullptr) *entries = static_cast<unsigned>(got / 3);
    if (got == wanted) return true;
    if (cut != nullptr) *cut = true;
    Truncated(frame);
    return false;
  }

  // One data sub-block into block; false when the bytes end inside it.
  bool ReadSubBlock(std::array<std::uint8_t, 255>& block, std::uint8_t& size) {
    if (!input_.Byte(size)) return false;
    return input_.Take(block.data(), size) == size;
  }

  bool SkipSubBlocks(DeepFrame* frame) {
    for (;;) {
      std::uint8_t size;
      if (!input_.Byte(size) || input_.Skip(size) != size) {
        Truncated(frame);
        return false;
      }
      if (size == 0) return true;
    }
  }

  bool ReadExtension() {
    std::uint8_t label;
    if (!input_.Byte(label)) {
      Truncated(nullptr);
      return false;
    }
    std::array<std::uint8_t, 255> block;
    bool looping = false;
    for (unsigned index = 0;; ++index) {
      std::uint8_t size;
      if (!ReadSubBlock(block, size)) {
        Truncated(nullptr);
        return false;
      }
      if (size == 0) break;
      if (index == 0 && label == 0xF9 && size >= 4) {
        // GIF89a section 23: packed, delay (low byte first), transparent index.
        pending_.present = true;
        pending_.disposal = (block[0] >> 2) & 7u;
        pending_.userInput = (block[0] & 0x02) != 0;
        pending_.transparent = (block[0] & 0x01) != 0;
        pending_.delay = static_cast<std::uint16_t>(block[1] | block[2] << 8);
        pending_.transparentIndex = block[3];
      } else if (index == 0 && label == 0xFF && size == 11) {
        looping = std::memcmp(block.data(), "NETSCAPE2.0", 11) == 0 ||
                  std::memcmp(block.data(), "ANIMEXTS1.0", 11) == 0;
      } else if (looping && size >= 3 && block[0] == 1) {
        // The looping sub-block: id 1, then the count, low byte first.
        file_.loopCount = static_cast<std::uint16_t>(block[1] | block[2] << 8);
      }
    }
    if (label == 0xFE) ++file_.comments;
    // GIF89a section 25: a Plain Text Extension is a graphic, and takes the
    // control before it as a frame would.
    if (label == 0x01) pending_ = {};
    return true;
  }

  // GIF89a section 20, the Image Descriptor, its local table and its data.
  bool ReadFrame(std::uint64_t at) {
    std::uint8_t descriptor[9];
    if (input_.Take(descriptor, sizeof descriptor) != sizeof descriptor) {
      Truncated(nullptr);
      return false;
    }
    DeepFrame frame;
    frame.left = static_cast<std::uint16_t>(descriptor[0] | descriptor[1] << 8);
    frame.top = static_cast<std::uint16_t>(descriptor[2] | descriptor[3] << 8);
    frame.width = static_cast<std::uint16_t>(descriptor[4] | descriptor[5] << 8);
    frame.height = static_cast<std::uint16_t>(descriptor[6] | descriptor[7] << 8);
    const std::uint8_t packed = descriptor[8];
    frame.hasLocalTable = (packed & 0x80) != 0;
    frame.interlaced = (packed & 0x40) != 0;
    frame.localTableSorted = (packed & 0x20) != 0;
    frame.control = pending_;
    pending_ = {};
    if (frame.left + frame.width > file_.width || frame.top + frame.height > file_.height) {
      Fault(&frame, DeepFaultKind::kFrameOutsideScreen, at);
    }
    const bool whole = ReadFrameData(frame, packed);
    ++file_.frameCount;
    if (frameRead_ != nullptr) {
      (*frameRead_)(frame);
    } else {
      file_.frames.push_back(std::move(frame));
    }
    return whole;
  }

  bool ReadFrameData(DeepFrame& frame, std::uint8_t packed) {
    if (frame.hasLocalTable) {
      frame.localColourCount = 2u << (packed & 7u);
      if (!ReadTable(&frame, frame.localColourCount, frame.localPalette, nullptr, nullptr)) return false;
    }
    const std::uint64_t at = input_.Offset();
    if (!input_.Byte(frame.minimumCodeSize)) {
      Truncated(&frame);
      return false;
    }
    // A code size of 1 is outside GIF89a's 2 to 8, yet it decodes the one
    // obvious way (clear 2, end 3, codes from 2 bits), as the common
    // decoders accept it and some encoders write it for two colours; so it
    // is read, not refused. 0 and past 8 make no codes that index colours.
    if (frame.minimumCodeSize == 0 || frame.minimumCodeSize > 8) {
      Fault(&frame, DeepFaultKind::kBadMinimumCodeSize, at);
      return SkipSubBlocks(&frame);
    }
    return Decode(frame);
  }

  enum class Step { kGoOn, kEnd, kFault, kTooMany };

  // Gives the strings read since the table was made anew to their roots
  // (see StringTable).
  void CountStrings() {
    StringEntry* const entries = table_->entries.data();
    for (unsigned code = next_; code-- > clear_ + 2u;) {
      // No test of a count of 0, whose adds change nothing: the branch
      // would be guessed wrong as often as right.
      StringEntry& entry = entries[code];
      const std::uint64_t times = entry.read;
      entry.read = 0;
      entries[entry.suffix].read += times;
      entries[entry.prefix].read += times;
    }
  }

  // Gives every string's count to the frame's pixels; the frame has ended.
  void CountFrame(DeepFrame& frame) {
    CountStrings();
    StringEntry* const entries = table_->entries.data();
    for (unsigned root = 0; root < clear_; ++root) {
      frame.used[root] += entries[root].read;
      entries[root].read = 0;
    }
  }

  void ResetTable() {
    next_ = static_cast<std::uint16_t>(clear_ + 2);
    width_ = minimumCodeSize_ + 1u;
    mask_ = (1u << width_) - 1;
    previous_ = kNoCode;
  }

  // The pixels of a string with more than the frame has room for: its
  // first ones, those nearest its root, the last ones walked.
  void CountPart(DeepFrame& frame, std::uint16_t code, unsigned taken) {
    const StringEntry* const entries = table_->entries.data();
    std::uint16_t at = code;
    for (unsigned place = entries[code].length; place > 0; --place, at = entries[at].prefix) {
      if (place <= taken) ++frame.used[entries[at].suffix];
    }
    frame.pixels += taken;
  }

  // Decodes the codes in bytes, which begin at offset, until they end, the
  // end code, a fault or width x height pixels. The state lives in locals
  // while it runs, apart from the frame's counts and the table, which no
  // local can alias: a code is then a handful of steps.
  Step DecodeBytes(DeepFrame& frame, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    StringEntry* const entries = table_->entries.data();
    const unsigned clear = clear_;
    std::uint64_t held = held_;
    unsigned bits = bits_;
    unsigned width = width_;
    std::uint32_t mask = mask_;
    unsigned next = next_;
    unsigned previous = previous_;
    std::uint64_t pixels = frame.pixels;
    const std::uint64_t expected = expected_;
    Step step = Step::kGoOn;
    std::size_t index = 0;
    const auto store = [&] {
      held_ = held;
      bits_ = bits;
      width_ = width;
      mask_ = mask;
      next_ = static_cast<std::uint16_t>(next);
      previous_ = static_cast<std::uint16_t>(previous);
      frame.pixels = pixels;
    };
    const auto load = [&] {
      width = width_;
      mask = mask_;
      next = next_;
      previous = previous_;
    };
    const std::size_t size = bytes.size();
    for (;;) {
      // As many whole bytes as the 64 bits hold: eight at once where the
      // bytes go on that far, the bytes past those taken then loaded again
      // at the same place next time, which changes no bit.
      if (std::endian::native == std::endian::little && index + 8 <= size) {
        // GIF's codes go low bits first, as a little-endian word's bytes.
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + index, 8);
        held |= word << bits;
        const unsigned taken = (63 - bits) >> 3;
        index += taken;
        bits += 8 * taken;
      } else {
        while (bits <= 56 && index < size) {
          held |= std::uint64_t{bytes[index++]} << bits;
          bits += 8;
        }
      }
      if (bits < width) break;
      while (bits >= width) {
        const auto code = static_cast<unsigned>(held & mask);
        held >>= width;
        bits -= width;
        if (code == clear) {
          store();
          CountStrings();
          ResetTable();
          load();
          continue;
        }
        if (code == clear + 1) {
          step = Step::kEnd;
          break;
        }
        if (previous == kNoCode) {
          if (code > clear) {
            step = Step::kFault;
            break;
          }
        } else if (code <= next) {
          // A code one past the last is the string just being made: the
          // last one and its own first index. (A full table's next is past
          // every 12-bit code.)
          if (next < kCodeLimit) {
            const StringEntry& before = entries[previous];
            StringEntry& made = entries[next];
            made.read = 0;
            made.prefix = static_cast<std::uint16_t>(previous);
            made.length = static_cast<std::uint16_t>(before.length + 1);
            made.suffix = code == next ? before.first : entries[code].first;
            made.first = before.first;
            ++next;
          }
        } else {
          step = Step::kFault;
          break;
        }
        previous = code;
        // The next code is a bit wider once the next free one needs it;
        // checked after the first code too, where only a code size of 1
        // starts full.
        if (next >= (1u << width) && width < 12) {
          ++width;
          mask = (1u << width) - 1;
        }
        StringEntry& string = entries[code];
        const unsigned stringLength = string.length;
        if (expected - pixels < stringLength) {
          store();
          CountPart(frame, static_cast<std::uint16_t>(code), static_cast<unsigned>(expected - pixels));
          pixels = frame.pixels;
          step = Step::kTooMany;
          break;
        }
        pixels += stringLength;
        ++string.read;
      }
      if (step != Step::kGoOn) break;
    }
    // The byte in which the last code read ends.
    const std::uint64_t at = offset + ((8 * index - bits - 1) >> 3);
    // What is held past the bits not yet a code is bytes loaded ahead.
    held &= bits == 0 ? 0 : ~std::uint64_t{0} >> (64 - bits);
    store();
    if (step == Step::kFault) Fault(&frame, DeepFaultKind::kBadCode, at);
    if (step == Step::kTooMany) Fault(&frame, DeepFaultKind::kTooManyPixels, at);
    stoppedAt_ = at;
    return step;
  }

  // GIF89a section 22 and appendix F: the data sub-blocks, decoded until
  // the end code, a fault or width x height pixels; what follows in the
  // sub-blocks is passed over.
  bool Decode(DeepFrame& frame) {
    minimumCodeSize_ = frame.minimumCodeSize;
    clear_ = static_cast<std::uint16_t>(1u << minimumCodeSize_);
    // The roots, each one index; a frame of a smaller code size before
    // may have made longer strings where this one's roots go.
    // Left unset: every entry is written before it is read.
    if (!table_) table_.reset(new StringTable);
    for (unsigned index = 0; index < clear_; ++index) {
      table_->entries[index] = {0, kNoCode, 1, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index)};
    }
    expected_ = std::uint64_t{frame.width} * frame.height;
    ResetTable();
    held_ = 0;
    bits_ = 0;
    bool decoding = true;
    bool fault = false;
    std::uint64_t ended = 0;
    for (;;) {
      const std::uint64_t sizeAt = input_.Offset();
      std::uint8_t size;
      if (!input_.Byte(size)) {
        CountFrame(frame);
        Truncated(&frame);
        return false;
      }
      if (size == 0) {
        if (decoding) ended = sizeAt;
        break;
      }
      std::size_t left = size;
      while (left > 0) {
        const std::uint64_t pieceAt = input_.Offset();
        const std::span<const std::uint8_t> piece = input_.Next(left);
        if (piece.empty()) {
          CountFrame(frame);
          Truncated(&frame);
          return false;
        }
        left -= piece.size();
        if (!decoding) continue;
        const Step step = DecodeBytes(frame, piece, pieceAt);
        if (step == Step::kGoOn) continue;
        decoding = false;
        fault = step != Step::kEnd;
        ended = stoppedAt_;
      }
    }
    CountFrame(frame);
    if (!fault && frame.pixels < expected_) Fault(&frame, DeepFaultKind::kTooFewPixels, ended);
    return true;
  }

  Input input_;
  DeepFile& file_;
  const std::function<void(const DeepFrame&)>* frameRead_;
  GraphicControl pending_;
  std::unique_ptr<StringTable> table_;
  unsigned minimumCodeSize_ = 2;
  std::uint16_t clear_ = 4;
  std::uint16_t next_ = 6;
  unsigned width_ = 3;
  std::uint32_t mask_ = 7;
  std::uint16_t previous_ = kNoCode;
  std::uint64_t expected_ = 0;
  // The bits of the data read but not yet a code, and where the last
  // decoding stopped.
  std::uint64_t held_ = 0;
  unsigned bits_ = 0;
  std::uint64_t stoppedAt_ = 0;
};

DeepFile Read(ByteSource& source, const std::function<void(const DeepFrame&)>* frameRead) {
  DeepFile file;
  DeepReading(source, file, frameRead).Read();
  return file;
}

}  // namespace

DeepFile ReadDeep(ByteSource& source) { return Read(source, nullptr); }

DeepFile ReadDeep(ByteSource& source, const std::function<void(const DeepFrame&)>& frameRead) {
  return Read(source, &frameRead);
}

DeepFile ReadDeepFile(const std::string& path) {
  FileSource source(path);
  if (!source.Opened()) {
    DeepFile file;
    file.faults.push_back({DeepFaultKind::kUnreadable, 0});
    return file;
  }
  DeepFile file = ReadDeep(source);
  if (source.Failed()) {
    const std::uint64_t at = file.faults.empty() ? 0 : file.faults.back().offset;
    file.faults.push_back({DeepFaultKind::kUnreadable, at});
  }
  if (source.ChangedSinceOpened()) {
    const std::uint64_t at = file.faults.empty() ? 0 : file.faults.back().offset;
    file.faults.push_back({DeepFaultKind::kChanged, at});
  }
  return file;
}

}  // namespace hueward
