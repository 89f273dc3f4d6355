// The deep survey: after the folder survey has grouped its files by their
// global tables, every accepted file is read whole (ReadDeep), to tell what
// it really holds: its frames, the table each frame's pixels use and the
// entries they use, local tables, the transparent entry, and the faults met.
// Of each group it tells the entries its files' pixels use in its table,
// and which groups could share one palette (FindPaletteMerges).
//
// What a group uses of its table: the pixels of its files' frames that have
// no local table of their own. A frame with a local table uses that table,
// not the group's, so a group whose every frame has its own uses no entry
// of its table. Such groups, and groups whose files all have the global
// table flag off (their bytes are no palette), are left out of the search
// for groups that could be one: they would join any set, and tell nothing.
//
// What it keeps: one record of each file, holding at most kFramesKept frames
// and kFaultsKept faults (the rest are counted, and still count toward the
// entries used; a fault that the file changed or could not be read is
// always kept), and each distinct local table of a file once, at most
// kLocalTablesKept of them (fewer when asked: DeepKept), frames and tables
// of all files together at most kDeepKeptBytes; and of each group its used
// counts, 2 KB. A read itself takes the same memory whatever a file
// declares or holds. Files with the table flag off add nothing to their
// group's use: their frames without a table of their own have no table.
//
// Out of memory on any of its threads, it throws std::bad_alloc on the
// calling thread, every thread joined.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "survey/folder_survey.h"
#include "survey/format/deep_reader.h"
#include "survey/groups/palette_group.h"
#include "survey/groups/palette_merges.h"

namespace hueward {

inline constexpr std::size_t kFramesKept = 4096;
inline constexpr std::size_t kFaultsKept = 64;
inline constexpr std::size_t kLocalTablesKept = 1024;
// The most a survey keeps of frames and local tables, all files together: a
// folder of hostile files (or many names of one) cannot make it grow past
// this and the files' records.
inline constexpr std::size_t kDeepKeptBytes = std::size_t{64} << 20;

// The entries of a table a set of pixels uses, one bit each.
using EntrySet = std::array<std::uint64_t, 4>;
inline bool HasEntry(const EntrySet& set, unsigned entry) { return (set[entry >> 6] >> (entry & 63)) & 1u; }
inline void AddEntry(EntrySet& set, unsigned entry) { set[entry >> 6] |= std::uint64_t{1} << (entry & 63); }
unsigned EntryCount(const EntrySet& set);

struct DeepFileFault {
  DeepFaultKind kind = DeepFaultKind::kTruncated;
  std::uint64_t offset = 0;
  // The frame it was met in, from 0; empty outside any frame.
  std::optional<std::uint64_t> frame;
};

struct LocalTable {
  // Red, green, blue of each of its colours: 3 x colours bytes, no more,
  // so that a small table costs what it holds.
  std::vector<std::uint8_t> palette;
  std::uint16_t colours = 0;
  bool sorted = false;
};

struct DeepFrameFinding {
  std::uint16_t left = 0;
  std::uint16_t top = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool interlaced = false;
  // The frame's own table, an index into its file's localTables; empty when
  // it uses the global table (or one past kLocalTablesKept: see
  // localTableKept).
  std::optional<std::uint32_t> localTable;
  bool hasLocalTable = false;
  GraphicControl control;
  std::uint64_t pixels = 0;  // decoded, at most width x height
  EntrySet used{};           // of the table it uses
};

struct DeepFileFindings {
  std::string name;        // the bare name, as the group lists it
  std::uint32_t group = 0; // its group, from 0 in report order
  // From the file's header and blocks (DeepFile).
  bool isGif = false;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool hasGlobalTable = false;
  unsigned globalColourCount = 0;
  bool globalTableSorted = false;
  unsigned colourResolution = 0;
  std::uint8_t backgroundIndex = 0;
  std::uint8_t aspect = 0;
  bool globalTableCut = false;
  unsigned globalEntries = 0;
  std::optional<std::uint16_t> loopCount;
  std::uint64_t comments = 0;
  std::uint64_t frameCount = 0;
  bool trailer = false;
  // Frames past kFramesKept are counted here, not kept.
  std::vector<DeepFrameFinding> frames;
  std::vector<LocalTable> localTables;  // distinct, in order first used
  std::uint64_t framesWithLocalTables = 0;
  // The entries of the global table that frames without a local table use.
  EntrySet globalUsed{};
  // The transparent indices of all its frames, and of those that use the
  // global table, kept or not.
  EntrySet transparent{};
  EntrySet transparentGlobal{};
  std::uint64_t globalPixels = 0;
  // The faults met, the first kFaultsKept; faultCount counts them all.
  std::vector<DeepFileFault> faults;
  std::uint64_t faultCount = 0;
  // False when what its pixels use is not known whole: it could not be
  // read, a frame could not be decoded, the read stopped at a byte that
  // starts no block, or the file changed while it was read.
  bool usedKnown = true;
};

struct DeepGroupFindings {
  // The group's palette, its largest colour count, what its files' pixels
  // use of it (with counts), and its number of files.
  PaletteUse use;
  std::uint64_t frames = 0;
  std::uint64_t framesWithLocalTables = 0;
  std::uint32_t filesWithoutTable = 0;  // the flag off
  std::uint32_t filesWithCutTable = 0;
  std::uint32_t filesWithFaults = 0;
  // Whether it took part in the search for groups that could be one (see
  // above).
  bool merged = false;
};

struct DeepSurveyResult {
  // One a group, in report order.
  std::vector<DeepGroupFindings> groups;
  // One a file, group by group in report order, each group's files in its
  // order.
  std::vector<DeepFileFindings> files;
  // Where each group's files begin in files; one more than groups, the
  // last being files.size().
  std::vector<std::size_t> groupStarts;
  // Numbered as the report numbers groups, from 1.
  PaletteMerges merges;
  // Progress asked to stop: the files are then not all read, and there are
  // no merges.
  bool cancelled = false;
  // The frames and tables kept reached kDeepKeptBytes (DeepKept::bytes):
  // those met after were counted, not kept.
  bool keptCut = false;
};

// How much of each file a deep survey keeps beyond its counts: a summary
// alone needs no frame, and then a folder of a million animations costs a
// few hundred bytes a file.
struct DeepKept {
  std::size_t frames = kFramesKept;
  std::size_t localTables = kLocalTablesKept;
  std::size_t faults = kFaultsKept;
  std::size_t bytes = kDeepKeptBytes;  // of frames and tables, all files together
};

// The deep survey of the groups of folder, as SurveyFolder found them. progress is told
// how many files of how many are read, every few files; false stops it.
// threads as SurveyFolder's readAheadThreads: kReadAheadAuto chooses for
// the machine, 0 reads on the calling thread alone.
DeepSurveyResult SurveyDeep(const std::string& folder, const CPaletteGroupTable& groups,
                            const ProgressOperation& progress = {}, unsigned threads = kReadAheadAuto,
                            MergeLimits limits = {}, DeepKept kept = {});

// The first file record of group (from 0), and one past its last.
inline std::pair<std::size_t, std::size_t> FilesOfGroup(const DeepSurveyResult& result, std::size_t group) {
  return {result.groupStarts[group], result.groupStarts[group + 1]};
}

}  // namespace hueward
