// What the deep survey found, as words: the stable names scripts read (the
// JSON's), and the sentences a person reads, on standard error and in both
// dialogs' panels, written once, in UTF-8.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "survey/deep/deep_survey.h"

namespace hueward {

// "truncated", "bad_code", ...: a fault's name for scripts.
const char* DeepFaultName(DeepFaultKind kind);

// "data cut short at byte 1234 (frame 3)".
std::string DeepFaultText(const DeepFileFault& fault);

// Runs of entries: "0–13, 200" (en dashes); "none" when empty.
std::string EntrySetText(const EntrySet& set);
std::vector<EntryRange> EntryRanges(const EntrySet& set);

// The entries a group's table has, 1 to 256, as its use counts them.
unsigned TableEntries(const PaletteUse& use);
// The entries in the table that no pixel uses.
EntrySet UnusedEntries(const PaletteUse& use);

// The summary, one line each: the files and frames read, those with local
// tables, with no global table, with a cut table, with faults; then which
// groups could be one (MergeSummary), or that none could.
std::vector<std::string> DeepSummary(const DeepSurveyResult& result);

// Of one group, for its panel: "Pixels use 14 of 16 entries; unused: 14–15",
// "No pixel uses this table: every frame has its own", ...
std::string GroupUseText(const DeepGroupFindings& group);
// "Could share one palette with groups 3 and 7", or "" when with none;
// group from 0.
std::string MergeWithText(const DeepSurveyResult& result, std::size_t group);

// Of one file, for its panel line: "anim.gif: 12 frames, 10 with local
// tables; transparent entry 0; loops for ever; 2 faults".
std::string DeepFileText(const DeepFileFindings& file);
// Of one frame, number from 0: "Frame 1: 100 × 80 at 10, 20; local table,
// 64 colours; uses 40 entries; transparent entry 0; delay 0.10 s".
std::string DeepFrameText(const DeepFileFindings& file, std::size_t frame);

// The lines a panel lists of one file: its frames (DeepFrameText), "and N
// more frames" past those kept, its faults (DeepFaultText), "and N more
// faults" past those kept.
std::size_t FileDetailLines(const DeepFileFindings& file);
std::string FileDetailLine(const DeepFileFindings& file, std::size_t line);

// The choice a dialog offers before a survey: off unless ticked, each run.
inline constexpr const char* kDeepSurveyChoice = "Deep survey";

// The transparent entries of the frames of a group's files that use its
// table; group from 0.
EntrySet TransparentEntries(const DeepSurveyResult& result, std::size_t group);

// What the panel tells of one entry of a group's table after a deep
// survey: "used by 1,234 pixels", "used by no pixel", "use not known",
// with ", transparent" when a frame shows it as such.
// number writes a count as the person's locale does (plain digits when
// not given).
std::string EntryUseText(const DeepSurveyResult& result, std::size_t group, int entry,
                         const std::function<std::string(std::uint64_t)>& number = {});

// The legends of the marks a deep survey adds to the swatches.
std::string UnusedLegendText();       // "Dimmed: entries no pixel uses"
std::string TransparentLegendText();  // "Ringed: the transparent entry"

// The panel's part of the help text about the deep survey; lines joined by
// "\n".
std::string DeepHelpText();

}  // namespace hueward
