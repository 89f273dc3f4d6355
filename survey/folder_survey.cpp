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
    case SurveyWarning::kOnlineOnly:
      return "Not downloaded: \"" + path + "\" is stored online only.";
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
        growth(asked == kReadAheadAuto ? HelperGrowth::kMoreOnASlowDisk : HelperGrowth::kAsStarted),
        chosen(asked == kReadAheadAuto) {}
  // Helpers the survey chose pay off only past a few dozen entries.
  unsigned For(std::size_t entries) const { return !chosen || entries >= kReadAheadMinimumEntries ? count : 0; }
  unsigned count;
  HelperGrowth growth;
  bool chosen;
};

// One survey, in its steps: the folder listed (its files read meanwhile by
// helpers), each entry taken in name order and warned about or grouped,
// then the groups made and sorted. Each step's false ends the survey with
// the result as it stands. Running out of memory throws std::bad_alloc,
// which SurveyFolder turns into a failure.
class FolderSurvey {
 public:
  FolderSurvey(const std::string& folder, std::string& status, const WarningOperation& warn,
                const ProgressOperation& progress, unsigned readAheadThreads)
      : m_folder(folder), m_status(status), m_warn(warn), m_progress(progress), m_readers(readAheadThreads) {
    if (m_readers.count > 0) m_readWhileListing.emplace(m_palettes, m_readers.count, m_readers.growth);
  }

  SurveyResult Make() {
    if (List() && FinishListingReads() && TakeEntries()) {
      MakeGroups(false);
      m_result.m_groups.SortByCount();
    }
    return std::move(m_result);
  }

 private:
  // The folder listed, and what kept it from being listed whole said.
  bool List() {
    ListingOperation keepListing;
    if (m_progress) {
      keepListing = [this](std::size_t met) {
        m_result.m_entriesListed = met;
        m_result.m_cancelled = !m_progress(met, 0);
        return !m_result.m_cancelled;
      };
    }
    ListingProblem problem = ListingProblem::kNone;
    m_listing = GifFolder::Open(m_folder, keepListing, m_readWhileListing ? &*m_readWhileListing : nullptr, &problem);
    if (m_result.m_cancelled) return false;
    if (problem == ListingProblem::kOutOfResources) {
      m_result.m_failure = SurveyFailure::kTooManyOpenFiles;
      return false;
    }
    if (m_listing) m_result.m_entriesListed = m_listing->EntriesMet();
    if (problem == ListingProblem::kCutShort) {
      m_result.m_listedWhole = false;
      // A warning that held the survey here makes what was read while
      // listing stale: it is read again.
      m_heldAfterListing = m_warn(WarningText(SurveyWarning::kListingCutShort, m_folder));
    }
    if (!m_listing || m_listing->size() == 0) {
      m_warn(WarningText(SurveyWarning::kNoValidFiles, {}));
      return false;
    }
    m_result.m_foundAny = true;
    m_total = m_listing->size();
    m_groups.emplace(m_total);
    return true;
  }

  // The last reads made while listing, which may take long on a slow disk:
  // progress is told meanwhile how many are read.
  bool FinishListingReads() {
    bool givenUp = false;
    std::function<bool()> keepReading;
    if (m_progress) {
      keepReading = [&] {
        givenUp = !m_progress(m_readWhileListing->EntriesRead(), m_total);
        return !givenUp;
      };
    }
    m_readAlready = m_readWhileListing && m_readWhileListing->Finish(keepReading) && !m_heldAfterListing;
    if (givenUp) MakeGroups(true);
    return !givenUp;
  }

  // Every entry in name order, each warned about or put in its group.
  bool TakeEntries() {
    EntrySource source(*m_listing, m_palettes, m_readers.For(m_total), m_readers.growth,
                       m_readAlready ? &*m_readWhileListing : nullptr);
    for (std::size_t entry = 0; entry <= m_total; ++entry) {
      // Asked once more when every entry is handled, before the sort.
      if (m_progress && !m_progress(entry, m_total)) {
        source.Stop();
        MakeGroups(true);
        return false;
      }
      if (entry == m_total) break;
      const EntryExamined& examined = source.Take(entry);
      if (examined.kind == EntryExamined::Kind::kReadAgain) {
        // This thread ran short of descriptors too: the survey cannot be
        // told from a folder of unusable files, and ends.
        const std::size_t listed = m_result.m_entriesListed;
        m_result = SurveyResult{};
        m_result.m_failure = SurveyFailure::kTooManyOpenFiles;
        m_result.m_entriesListed = listed;
        return false;
      }
      if (examined.kind == EntryExamined::Kind::kAccepted) {
        m_lastAccepted = entry;
        m_lastHeader = examined.header;
        m_groups->Add(entry, examined.palette, m_listing->NameSize(entry),
                      static_cast<std::uint16_t>(m_lastHeader.ColourCount()), !m_lastHeader.HasGlobalTable(),
                      examined.entriesBeforeEnd);
      } else {
        ++m_result.m_unusable;
        const SurveyWarning warning = examined.kind == EntryExamined::Kind::kNotAGif      ? SurveyWarning::kNotAGif
                                      : examined.kind == EntryExamined::Kind::kOnlineOnly ? SurveyWarning::kOnlineOnly
                                                                                          : SurveyWarning::kFailedToOpen;
        GifFolder::NameBuffer name;
        const std::string_view bare = m_listing->Name(entry, name);
        m_result.m_unusableEntries.push_back({warning, std::string(bare)});
        if (m_warn(WarningText(warning, JoinPath(m_folder, bare)))) source.HeldAt(entry);
      }
      m_handled = entry + 1;
    }
    return true;
  }

  // The groups of the entries handled, and the status line of the last GIF
  // accepted, made once instead of for every one. No name of the folder
  // can be read afterwards.
  void MakeGroups(bool cancelled) {
    GifFolder::NameBuffer name;
    if (m_lastAccepted) m_status = StatusLine(m_listing->Name(*m_lastAccepted, name), m_lastHeader);
    if (m_readWhileListing) m_readWhileListing->LetGoOfResults();
    m_result.m_groups = m_groups->Make(*m_listing, m_handled, m_palettes);
    m_result.m_cancelled = cancelled;
  }

  const std::string& m_folder;
  std::string& m_status;
  const WarningOperation& m_warn;
  const ProgressOperation& m_progress;
  const Readers m_readers;
  SurveyResult m_result;
  PaletteInterner m_palettes;
  std::optional<ListingReads> m_readWhileListing;  // before the listing, which it reads from
  std::unique_ptr<GifFolder> m_listing;  // after the reads made while listing, which it tells
  bool m_heldAfterListing = false;
  bool m_readAlready = false;  // every entry was read while listing
  std::size_t m_total = 0;
  std::optional<GroupFormer> m_groups;
  std::size_t m_handled = 0;  // entries whose group, if any, is known
  std::optional<std::size_t> m_lastAccepted;
  GifScreenHeader m_lastHeader;
};

}  // namespace

SurveyResult SurveyFolder(const std::string& folder, std::string& status, const WarningOperation& warn,
                          const ProgressOperation& progress, unsigned readAheadThreads) {
  try {
    return FolderSurvey(folder, status, warn, progress, readAheadThreads).Make();
  } catch (const std::bad_alloc&) {
    // Every thread of the survey has ended and its memory is back.
    SurveyResult failed;
    failed.m_failure = SurveyFailure::kOutOfMemory;
    return failed;
  }
}

}  // namespace hueward
