// What one entry of a folder turned out to be: its start read and judged,
// its palette numbered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "survey/format/gif_header.h"
#include "survey/groups/palette_interner.h"
#include "survey/listing/gif_folder.h"

namespace hueward {

// What one entry turned out to be.
struct EntryExamined {
  // kReadAgain: the reader ran short (of descriptors, or of memory on a
  // helper thread), not the file; the survey thread reads it itself.
  // kOnlineOnly: its data is stored online only, and it was not opened.
  enum class Kind : std::uint8_t { kAccepted, kFailedToOpen, kNotAGif, kReadAgain, kOnlineOnly };
  Kind kind = Kind::kFailedToOpen;
  std::uint32_t palette = 0;  // the palette's number, when accepted
  GifScreenHeader header;     // when accepted
  // The whole table entries the file holds before it ends, when it ends
  // inside its table; CPaletteGroup::kWholeTables when it holds all.
  std::uint16_t entriesBeforeEnd = 0xFFFF;
};

// Reads an entry's start and judges it, numbering its palette.
EntryExamined ExamineEntry(const GifFolder& folder, std::size_t entry, PaletteInterner& palettes,
                           PaletteInterner::Recent& recent);
// The same for entries first to first + count - 1 (count at most
// GifFolder::kMostStartsAtOnce), read at once, into examined.
void ExamineEntries(const GifFolder& folder, std::size_t first, std::size_t count, EntryExamined* examined,
                    PaletteInterner& palettes, PaletteInterner::Recent& recent);
void ExamineEntries(const GifFolder& folder, std::size_t first, std::size_t count, EntryExamined* examined,
                    PaletteInterner& palettes, PaletteInterner::Recent& recent);

// Judges the start of a file read into buffer, numbering its palette.
EntryExamined JudgeStart(const StartOfFile& start, std::span<const std::uint8_t, kMaxReadBytes> buffer,
                         PaletteInterner& palettes, PaletteInterner::Recent& recent);

}  // namespace hueward
