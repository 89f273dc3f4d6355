// The folder survey: every .gif entry of one folder, read, grouped by palette
// and sorted, with a warning for each entry that cannot be used.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "survey/groups/palette_group.h"

namespace hueward {

enum class SurveyWarning {
  kNoValidFiles,  // nothing matched, or the folder cannot be read
  kFailedToOpen,  // the entry cannot be opened for reading, or is not a file
  kNotAGif,       // shorter than the header, or an unknown signature
  kListingCutShort,  // a read of the folder failed part way; path is the folder
  kOnlineOnly,    // its data is stored online only (a sync client's file on
                  // Windows): it was not opened, which would download it
};

// What ended a survey before its groups were made. The survey then has no
// groups, and nothing should be written from it.
enum class SurveyFailure {
  kNone,
  kOutOfMemory,       // the survey thread could not allocate
  kTooManyOpenFiles,  // no descriptor could be had to read a file (or the
                      // folder), even on the survey thread alone
};

// The sentence a person reads for a warning; path is the folder joined with
// the entry's name (unused for kNoValidFiles).
std::string WarningText(SurveyWarning warning, const std::string& path);

// Takes one warning text; returns true when it held the survey (it waited
// on a person, who may have changed files meanwhile: those read past it
// are then read again), false when it passed at once (a line written).
using WarningOperation = std::function<bool(const std::string& text)>;

// Told how many entries have been read of how many there are; returns false
// to cancel the survey. While the folder is still being listed, total is 0
// and read is how many entries of every kind the listing has met so far.
using ProgressOperation = std::function<bool(std::size_t read, std::size_t total)>;

// A matching entry the survey could not use: what it was warned of, and
// its bare name.
struct UnusableEntry {
  SurveyWarning warning = SurveyWarning::kFailedToOpen;
  std::string name;
};

struct SurveyResult {
  // False when the search yielded no entry at all.
  bool m_foundAny = false;
  // True when progress asked to stop; the groups are then incomplete, and
  // when it asked during the listing, m_foundAny is false and nothing was
  // warned about.
  bool m_cancelled = false;
  // Every entry the folder listing met, matching or not.
  std::size_t m_entriesListed = 0;
  // Matching entries that could not be used (each was warned about).
  std::size_t m_unusable = 0;
  // Each of them, in the order warned of: as many as m_unusable.
  std::vector<UnusableEntry> m_unusableEntries;
  // One group per distinct palette, sorted by count.
  CPaletteGroupTable m_groups;
  // False when a read of the folder failed part way: the survey is of the
  // entries listed before it, and was warned of (kListingCutShort).
  bool m_listedWhole = true;
  // Set when the survey could not finish; m_groups is then empty.
  SurveyFailure m_failure = SurveyFailure::kNone;
};

// The sentence a person reads for a survey that could not finish.
std::string SurveyFailureText(SurveyFailure failure);

// Joins a folder and an entry's name with the separator; a folder that
// already ends in one (the root) gets no second. On Windows either slash
// ends a folder, and one written with forward slashes only is joined with a
// forward slash.
std::string JoinPath(const std::string& folder, std::string_view name);

// How many helper threads read ahead: kReadAheadAuto lets the survey choose
// for the machine, 0 reads one entry at a time.
inline constexpr unsigned kReadAheadAuto = ~0u;

// Surveys folder (given without a separator at its end). status is replaced
// by "NAME: WxH, N colours" for each GIF accepted, so it ends describing the
// last one, and keeps its text when none is accepted. warn is called at the
// moment each problem is found, before the next entry is handled. progress,
// when given, is called every few hundred entries of the listing (total 0),
// then before each entry is handled (its first call with a total comes after
// the listing and before any entry is handled, though helpers may have read
// files while the folder was listed: while their last reads are finished it
// is called every few files or 50 ms with how many are read, against the
// listing's count), and once more when every entry has been handled, before
// the sort: its answer counts each time. A folder whose listing fails part
// way is surveyed as far as it was listed, with one warning first. Running
// short of memory, or of descriptors on the survey thread itself, ends the
// survey with m_failure set (helper threads that run short leave their
// work to the survey thread): it never throws.
SurveyResult SurveyFolder(const std::string& folder, std::string& status,
                          const WarningOperation& warn, const ProgressOperation& progress = {},
                          unsigned readAheadThreads = kReadAheadAuto);

}  // namespace hueward
