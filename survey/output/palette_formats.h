// The groups in other forms than the report: a group's palette as a GIMP
// palette file (which GIMP, Krita, Inkscape and Aseprite read), and the
// whole survey as one JSON document.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "survey/deep/deep_survey.h"
#include "survey/groups/palette_group.h"

namespace hueward {

// How many of a group's 256 entries are colours of its files: the largest
// colour count they declare; the rest is padding.
std::size_t RealEntries(const CPaletteGroup& group);

// The entries, lowest first, in which two palettes differ, over all 256 of
// them, padding included: the bytes the survey tells groups apart by.
std::vector<std::size_t> DifferingEntries(const Palette& first, const Palette& second);

// "groups N and M differ in K of 256 entries", then one line per differing
// entry, "INDEX #rrggbb #rrggbb", group n's colour first; or "groups N and M
// have the same palette". n and m count from 1, in report order, and are
// at most groups.size().
std::string PaletteDifferences(const CPaletteGroupTable& groups, std::size_t n, std::size_t m);

// "GIMP Palette", the group's first file as its name (UTF-8, U+FFFD for
// each byte that is no UTF-8), 16 columns, then one line per real entry:
// "  R   G   B\t#rrggbb".
std::string GimpPalette(const CPaletteGroup& group);

// The version of JsonReport's layout, which grows by one whenever a key
// changes its meaning or goes; keys added beside the others leave it.
inline constexpr int kJsonReportVersion = 1;

// A matching entry the survey could not use: its bare name, and the warning
// the survey gave for it, word for word.
struct UnusableFile {
  std::string name;
  std::string warning;
};

// {"version", "folder", "folder_base64", "palettes", "files", "unusable_count",
// "unusable": [{"file", "file_base64", "warning", "warning_base64"}, ...],
// "groups": [{"count", "files": [...], "files_base64", "fewest_colours",
// "most_colours", "palette": ["#rrggbb", ...]}, ...]}, the groups in report
// order, every key always there. A text (a name, the folder, a warning)
// that is not valid UTF-8 is written with U+FFFD in place of each bad byte,
// and its exact bytes in base64 in the key beside it named _base64, which
// is null when the text is valid; a group's "files_base64" is null when all
// its names are, else one entry per name, null for those that are valid.
// Its last key, "deep", is the deep survey's findings (AppendDeepJson), or
// null when none was made.
std::string JsonReport(const std::string& folder, const CPaletteGroupTable& groups,
                       const std::vector<UnusableFile>& unusable, const DeepSurveyResult* deep = nullptr);

}  // namespace hueward
