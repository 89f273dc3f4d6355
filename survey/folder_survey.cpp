#include "survey/folder_survey.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <vector>

#include "survey/format/gif_header.h"
#include "survey/groups/group_former.h"
#include "survey/groups/palette_interner.h"
#include "survey/listing/gif_folder.h"
#include "survey/reading/entry_source.h"
#include "survey/reading/listing_reads.h"
#include "survey/reading/read_ahead.h"

namespace hueward {
namespace {
constexpr std::size_t kReadAheadMinimumEntries = 64;

// "NAME: WxH, N colours", the status line for an accepted GIF.
std::string StatusLine(std::string_view name, const GifScreenHeader& header) {
  char dimensions[64];
  std::snprintf(dimensions, sizeof dimensions, ": %ux%u, %u colours", header.Width(), header.Height(),
                header.ColourCount());
  std::string line(name);
  line += dimensions;
  return line;
}

}  // namespace

std::string WarningText(SurveyWarning warning, const std::string& path) {
  switch (warning) {
    case SurveyWarning::kNoValidFiles:
      return "No valid files found.";
    case SurveyWarning::kFailedToOpen:
      return "Failed to open file \"" + path + "\".";
    case SurveyWarning::kNotAGif:
      return "Not a valid GIF file \"" + path + "\".";
    case SurveyWarning::kListingCutShort:
      return "Failed to list folder \"" + path + "\" completely.";
  }
  return {};
}

std::string SurveyFailureText(SurveyFailure failure) {
  switch (failure) {
    case SurveyFailure::kNone:
      break;
    case SurveyFailure::kOutOfMemory:
      return "Out of memory: the survey could not finish.";
    case SurveyFailure::kTooManyOpenFiles:
      return "Too many files are open to read the folder: the survey could not finish.";
  }
  return {};
}

std::string JoinPath(const std::string& folder, std::string_view name) {
  std::string path = folder;
#ifdef _WIN32
  // Either slash ends a folder. A folder written with forward slashes only
  // is joined with one; otherwise with the system's own backslash.
  const char separator =
      path.find('/') != std::string::npos && path.find('\\') == std::string::npos ? '/' : '\\';
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += separator;
#else
  if (path.empty() || path.back() != '/') path += '/';
#endif
  path += name;
  return path;
}

namespace {

// How many helpers read, and whether more may join on a slow disk: a
// number asked for is kept to; one the survey chose grows on a disk that
// keeps reads waiting.
struct Readers {
  explicit Readers(unsigned asked)
      : count(asked == kReadAheadAuto ? ReadAhead::SuitableThreads() : asked),
        helpers(asked == kReadAheadAuto ? HelperGrowth::kMoreOnASlowDisk : HelperGrowth::kAsStarted),
        chosen(asked == kReadAheadAuto) {}
  // Helpers the survey chose pay off only past a few dozen entries.
  unsigned For(std::size_t entries) const { return !chosen || entries >= kReadAheadMinimumEntries ? count : 0; }
  unsigned count;
  HelperGrowth helpers;
  bool chosen;
};

// The survey itself, in its steps: the folder listed (its files read
// meanwhile by helpers), each entry taken in name order and warned about
// or grouped, then the groups made and sorted. SurveyFolder turns running
// out of memory into a failure.
SurveyResult Survey(const std::string& folder, std::string& status, const WarningOperation& warn,
                    const ProgressOperation& progress, unsigned readAheadThreads) {
  SurveyResult result;
  PaletteInterner palettes;
  ListingOperation keepListing;
  if (progress) {
    keepListing = [&](std::size_t met) {
      result.m_entriesListed = met;
      result.m_cancelled = !progress(met, 0);
      return !result.m_cancelled;
    };
  }
  const Readers readers(readAheadThreads);
  // Declared before the listing, which it reads from: it must outlive it.
  std::optional<ListingReads> readWhileListing;
  if (readers.count > 0) readWhileListing.emplace(palettes, readers.count, readers.helpers);
  ListingProblem problem = ListingProblem::kNone;
  const std::unique_ptr<GifFolder> listing =
      GifFolder::Open(folder, keepListing, readWhileListing ? &*readWhileListing : nullptr, &problem);
  if (result.m_cancelled) return result;
  if (problem == ListingProblem::kOutOfResources) {
    result.m_failure = SurveyFailure::kTooManyOpenFiles;
    return result;
  }
  if (listing) result.m_entriesListed = listing->EntriesMet();
  // A warning that held the survey here makes what was read while listing
  // stale: it is read again.
  bool heldAfterListing = false;
  if (problem == ListingProblem::kCutShort) {
    result.m_listedWhole = false;
    heldAfterListing = warn(WarningText(SurveyWarning::kListingCutShort, folder));
  }
  if (!listing || listing->size() == 0) {
    warn(WarningText(SurveyWarning::kNoValidFiles, {}));
    return result;
  }
  result.m_foundAny = true;
  const std::size_t total = listing->size();

  GroupFormer groups(total);
  std::size_t handled = 0;  // entries whose group, if any, is known
  // The status line only matters once the survey is over, so it is made once,
  // from the last GIF accepted, instead of for every one.
  std::size_t lastAccepted = total;
  GifScreenHeader lastHeader;
  const auto makeGroups = [&](bool cancelled) {
    GifFolder::NameBuffer name;
    if (lastAccepted != total) status = StatusLine(listing->Name(lastAccepted, name), lastHeader);
    if (readWhileListing) readWhileListing->LetGoOfResults();
    result.m_groups = groups.Make(*listing, handled, palettes);
    result.m_cancelled = cancelled;
  };

  // The last reads made while listing may take long on a slow disk:
  // progress is told meanwhile how many are read.
  bool givenUp = false;
  std::function<bool()> keepReading;
  if (progress) {
    keepReading = [&] {
      givenUp = !progress(readWhileListing->EntriesRead(), total);
      return !givenUp;
    };
  }
  const bool readAlready = readWhileListing && readWhileListing->Finish(keepReading) && !heldAfterListing;
  if (givenUp) {
    makeGroups(true);
    return result;
  }
  EntrySource source(*listing, palettes, readers.For(total), readers.helpers,
                     readAlready ? &*readWhileListing : nullptr);
  for (std::size_t entry = 0; entry < total; ++entry) {
    if (progress && !progress(entry, total)) {
      source.Stop();
      makeGroups(true);
      return result;
    }
    const EntryExamined& examined = source.Take(entry);
    if (examined.kind == EntryExamined::Kind::kReadAgain) {
      // This thread ran short of descriptors too: the survey cannot be told
      // from a folder of unusable files, and ends.
      SurveyResult failed;
      failed.m_failure = SurveyFailure::kTooManyOpenFiles;
      failed.m_entriesListed = result.m_entriesListed;
      return failed;
    }
    if (examined.kind == EntryExamined::Kind::kAccepted) {
      lastAccepted = entry;
      lastHeader = examined.header;
      groups.Add(entry, examined.palette, listing->NameSize(entry),
                 static_cast<std::uint16_t>(lastHeader.ColourCount()));
    } else {
      ++result.m_unusable;
      const SurveyWarning warning =
          examined.kind == EntryExamined::Kind::kNotAGif ? SurveyWarning::kNotAGif : SurveyWarning::kFailedToOpen;
      GifFolder::NameBuffer name;
      if (warn(WarningText(warning, JoinPath(folder, listing->Name(entry, name))))) source.HeldAt(entry);
    }
    handled = entry + 1;
  }
  if (progress && !progress(total, total)) {
    source.Stop();
    makeGroups(true);
    return result;
  }
  source.Stop();
  makeGroups(false);
  result.m_groups.SortByCount();
  return result;
}

}  // namespace

SurveyResult SurveyFolder(const std::string& folder, std::string& status, const WarningOperation& warn,
                          const ProgressOperation& progress, unsigned readAheadThreads) {
  try {
    return Survey(folder, status, warn, progress, readAheadThreads);
  } catch (const std::bad_alloc&) {
    // Every thread of the survey has ended and its memory is back.
    SurveyResult failed;
    failed.m_failure = SurveyFailure::kOutOfMemory;
    return failed;
  }
}

}  // namespace hueward
