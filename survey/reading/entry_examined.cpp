/*
 * Turns the first bytes of a file into an outcome: the read's status is sorted first, then the
 * header is parsed, and only a valid one has its palette interned. Reading one entry or several at
 * once ends in the same judgement, so both give outcomes by the same rules.
 */
#include "survey/reading/entry_examined.h"

#include <algorithm>
#include <array>

namespace hueward {

EntryExamined JudgeStart(const StartOfFile& start, std::span<const std::uint8_t, kMaxReadBytes> buffer,
                         PaletteInterner& palettes, PaletteInterner::Recent& recent) {
  EntryExamined examined;
  // A status matched by none of these tests leaves the kind at its default, kFailedToOpen.
  if (start.status == ReadStatus::kOutOfResources) examined.kind = EntryExamined::Kind::kReadAgain;
  if (start.status == ReadStatus::kOnlineOnly) examined.kind = EntryExamined::Kind::kOnlineOnly;
  if (start.status != ReadStatus::kRead) return examined;
  Palette palette;
  if (ReadGifStart(std::span<const std::uint8_t>(buffer.data(), start.length), examined.header, palette) !=
      HeaderStatus::kValid) {
    examined.kind = EntryExamined::Kind::kNotAGif;
    return examined;
  }
  examined.kind = EntryExamined::Kind::kAccepted;
  examined.palette = palettes.Intern(palette, recent);
  // A table cut by the end of the file is read as zeros past it.
  const std::size_t whole = (start.length - kHeaderBytes) / 3;
  // With 10 bytes past the header, whole is 3: a table of 4 colours is marked as ending after 3,
  // while one of 2 keeps the default. The subtraction above needs a length of at least
  // kHeaderBytes.
  if (whole < examined.header.ColourCount()) {
    examined.entriesBeforeEnd = static_cast<std::uint16_t>(whole);
  }
  return examined;
}

EntryExamined ExamineEntry(const GifFolder& folder, std::size_t entry, PaletteInterner& palettes,
                           PaletteInterner::Recent& recent) {
  std::array<std::uint8_t, kMaxReadBytes> buffer;
  return JudgeStart(folder.ReadStart(entry, buffer), buffer, palettes, recent);
}

void ExamineEntries(const GifFolder& folder, std::size_t first, std::size_t count, EntryExamined* examined,
                    PaletteInterner& palettes, PaletteInterner::Recent& recent) {
  std::array<std::array<std::uint8_t, kMaxReadBytes>, GifFolder::kMostStartsAtOnce> buffers;
  std::array<StartOfFile, GifFolder::kMostStartsAtOnce> starts;
  // A larger count is cut to what the buffers hold, and the outcomes past it are left untouched.
  count = std::min(count, GifFolder::kMostStartsAtOnce);
  folder.ReadStarts(first, count, buffers, starts);
  for (std::size_t i = 0; i < count; ++i) examined[i] = JudgeStart(starts[i], buffers[i], palettes, recent);
}

}  // namespace hueward
