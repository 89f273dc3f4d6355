// A small LZW encoder for GIF frames, for tests that build their files:
// colour indices to the code size byte, data sub-blocks and terminator, as
// GIF89a appendix F has an encoder write them; and codes packed by hand,
// for data no encoder would write.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "tests/support/test_files.h"

namespace hueward::testing {

// Codes packed low bit first, each at the width given with it.
class CodePacker {
 public:
  void Put(unsigned code, unsigned width) {
    held_ |= std::uint64_t{code} << bits_;
    for (bits_ += width; bits_ >= 8; bits_ -= 8, held_ >>= 8) packed_.push_back(static_cast<std::uint8_t>(held_ & 0xff));
  }

  // The code size byte, the packed codes in sub-blocks of at most
  // blockSize bytes, and the terminator unless left off.
  Bytes Data(std::uint8_t minimumCodeSize, std::size_t blockSize = 255, bool terminator = true) const {
    Bytes packed = packed_;
    if (bits_ > 0) packed.push_back(static_cast<std::uint8_t>(held_ & 0xff));
    Bytes data = {minimumCodeSize};
    for (std::size_t at = 0; at < packed.size(); at += blockSize) {
      const std::size_t length = std::min(blockSize, packed.size() - at);
      data.push_back(static_cast<std::uint8_t>(length));
      data.insert(data.end(), packed.begin() + static_cast<std::ptrdiff_t>(at),
                  packed.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    if (terminator) data.push_back(0);
    return data;
  }

 private:
  Bytes packed_;
  std::uint64_t held_ = 0;
  unsigned bits_ = 0;
};

struct LzwChoices {
  std::size_t blockSize = 255;
  // Whether a full table is cleared, as most encoders do, or kept as it is
  // to the end, which GIF89a allows.
  bool clearWhenFull = true;
  bool endCode = true;
};

// The frame's data for indices, each below 2^minimumCodeSize. The widths
// follow the decoder's table, which is one entry behind the encoder's.
inline Bytes LzwData(const std::vector<std::uint8_t>& indices, std::uint8_t minimumCodeSize,
                     const LzwChoices& choices = {}) {
  const unsigned clear = 1u << minimumCodeSize;
  CodePacker packer;
  std::map<std::pair<unsigned, std::uint8_t>, unsigned> strings;
  unsigned encoderNext = clear + 2;
  unsigned decoderNext = clear + 2;
  unsigned width = minimumCodeSize + 1u;
  bool firstAfterClear = true;
  const auto emit = [&](unsigned code) {
    packer.Put(code, width);
    if (!firstAfterClear && decoderNext < 4096) ++decoderNext;
    firstAfterClear = false;
    if (decoderNext >= (1u << width) && width < 12) ++width;
  };
  const auto reset = [&] {
    packer.Put(clear, width);
    strings.clear();
    encoderNext = decoderNext = clear + 2;
    width = minimumCodeSize + 1u;
    firstAfterClear = true;
  };
  reset();
  bool started = false;
  unsigned prefix = 0;
  for (const std::uint8_t index : indices) {
    if (!started) {
      prefix = index;
      started = true;
      continue;
    }
    const auto found = strings.find({prefix, index});
    if (found != strings.end()) {
      prefix = found->second;
      continue;
    }
    emit(prefix);
    if (encoderNext < 4096) strings[{prefix, index}] = encoderNext++;
    if (encoderNext == 4096 && choices.clearWhenFull) reset();
    prefix = index;
  }
  if (started) emit(prefix);
  if (choices.endCode) packer.Put(clear + 1, width);
  return packer.Data(minimumCodeSize, choices.blockSize);
}

}  // namespace hueward::testing
