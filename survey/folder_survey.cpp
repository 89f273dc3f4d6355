#include "survey/folder_survey.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "survey/listing/gif_folder.h"
#include "survey/format/gif_header.h"
#include "survey/platform/mapped_memory.h"
#include "survey/groups/palette_interner.h"
#include "survey/reading/read_ahead.h"
#include "survey/platform/thread_start.h"

namespace hueward {
namespace {
constexpr std::size_t kReadAheadWindow = 4096;
constexpr std::size_t kReadAheadMinimumEntries = 64;
// Longer than writing a line to a terminal, shorter than any person.
constexpr auto kWarningThatHolds = std::chrono::milliseconds(10);
// The groups' lists are written on several threads from this many files,
// with at most one place (12 bytes) for every kNamesPerPlace files.
constexpr std::size_t kNamesInPartsFrom = 1 << 16;
constexpr std::size_t kNamesPerPlace = 64;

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

// The survey itself; SurveyFolder turns running out of memory into a
// failure.
SurveyResult Survey(const std::string& folder, std::string& status, const WarningOperation& warn,
                    const ProgressOperation& progress, unsigned readAheadThreads) {
  SurveyResult result;
  PaletteInterner palettes;
  PaletteInterner::Recent recent;  // for the entries read here
  ListingOperation keepListing;
  if (progress) {
    keepListing = [&](std::size_t met) {
      result.m_entriesListed = met;
      result.m_cancelled = !progress(met, 0);
      return !result.m_cancelled;
    };
  }
  // A number of helpers asked for is kept to; one the survey chose grows
  // on a disk that keeps reads waiting.
  const ReadAhead::Helpers helpers = readAheadThreads == kReadAheadAuto ? ReadAhead::Helpers::kMoreOnASlowDisk
                                                                        : ReadAhead::Helpers::kAsStarted;
  const unsigned helperCount =
      readAheadThreads == kReadAheadAuto ? ReadAhead::SuitableThreads() : readAheadThreads;
  // Declared before the listing, which it reads from: it must outlive it.
  std::optional<ListingReads> readWhileListing;
  if (helperCount > 0) readWhileListing.emplace(palettes, helperCount, helpers);
  ListingProblem problem = ListingProblem::kNone;
  const std::unique_ptr<GifFolder> listing =
      GifFolder::Open(folder, keepListing, readWhileListing ? &*readWhileListing : nullptr, &problem);
  if (result.m_cancelled) return result;
  if (problem == ListingProblem::kOutOfResources) {
    result.m_failure = SurveyFailure::kTooManyOpenFiles;
    return result;
  }
  if (listing) result.m_entriesListed = listing->EntriesMet();
  if (problem == ListingProblem::kCutShort) {
    result.m_listedWhole = false;
    warn(WarningText(SurveyWarning::kListingCutShort, folder));
  }
  if (!listing || listing->size() == 0) {
    warn(WarningText(SurveyWarning::kNoValidFiles, {}));
    return result;
  }
  result.m_foundAny = true;
  const std::size_t total = listing->size();

  // Files are grouped by their palette's number; the groups are made, in
  // the order their palettes were first met, once every file is in. Each
  // group's list of names is written once, at the size it ends at: grown
  // name by name, the lists would hold a third more than they use.
  struct Forming {
    std::uint32_t palette;
    std::uint32_t count;
    std::size_t bytes;  // of the names, each but the first after a separator
    std::uint16_t fewestColours;
    std::uint16_t mostColours;
  };
  std::vector<Forming> forming;
  std::vector<std::uint32_t> formingOf;  // palette number -> place in forming + 1
  constexpr std::uint32_t kNoGroup = UINT32_MAX;
  PagedVector<std::uint32_t> groupOfEntry(total, kNoGroup);
  std::size_t handled = 0;  // entries whose group, if any, is known
  const auto addFile = [&](std::size_t entry, std::uint32_t palette, std::size_t nameBytes,
                           std::uint16_t colours) {
    if (palette >= formingOf.size()) {
      formingOf.resize(std::max<std::size_t>(2 * formingOf.size(), palette + 1), 0);
    }
    std::uint32_t& place = formingOf[palette];
    if (place == 0) {
      forming.push_back({palette, 1, nameBytes, colours, colours});
      place = static_cast<std::uint32_t>(forming.size());
    } else {
      Forming& group = forming[place - 1];
      group.bytes += 1 + nameBytes;
      ++group.count;
      group.fewestColours = std::min(group.fewestColours, colours);
      group.mostColours = std::max(group.mostColours, colours);
    }
    groupOfEntry[entry] = place - 1;
  };
  const auto makeGroups = [&] {
    if (readWhileListing) readWhileListing->LetGoOfResults();
    LetGo(formingOf);
    std::vector<std::string> files(forming.size());
    const std::size_t groups = forming.size();
    // A large folder of few groups has its lists written on several
    // threads, each a stretch of the names into its place in every list: it
    // needs where each stretch begins in each list, 8 bytes a stretch and
    // group.
    const std::size_t parts =
        handled < kNamesInPartsFrom || groups == 0
            ? 1
            : std::clamp<std::size_t>(handled / (kNamesPerPlace * groups), 1, UsableCores());
    if (parts == 1) {
      for (std::size_t g = 0; g < groups; ++g) files[g].reserve(forming[g].bytes);
      listing->TakeNames(handled, [&](std::size_t entry, std::string_view name) {
        const std::uint32_t g = groupOfEntry[entry];
        if (g == kNoGroup) return;
        AddFile(files[g], name);
      });
    } else {
      // at[p * groups + g]: the names' bytes of group g before part p, then
      // where part p writes its first name of the group.
      std::vector<std::size_t> at(parts * groups, 0);
      std::vector<std::uint32_t> namesBefore(parts * groups, 0);
      RunInParts(parts, [&](std::size_t p) {
        const std::size_t end = GifFolder::NamesPartBegin(handled, parts, p + 1);
        for (std::size_t e = GifFolder::NamesPartBegin(handled, parts, p); e < end; ++e) {
          const std::uint32_t g = groupOfEntry[e];
          if (g == kNoGroup) continue;
          at[p * groups + g] += listing->NameSize(e);
          ++namesBefore[p * groups + g];
        }
      });
      for (std::size_t g = 0; g < groups; ++g) {
        std::size_t bytes = 0, names = 0;
        for (std::size_t p = 0; p < parts; ++p) {
          const std::size_t here = at[p * groups + g];
          const std::size_t namesHere = namesBefore[p * groups + g];
          // Every name but the list's first comes after a separator.
          at[p * groups + g] = names == 0 ? 0 : bytes + (names - 1);
          bytes += here;
          names += namesHere;
        }
        files[g].resize(forming[g].bytes);
      }
      LetGo(namesBefore);
      listing->TakeNamesInParts(handled, parts, [&](std::size_t p, std::size_t entry, std::string_view name) {
        const std::uint32_t g = groupOfEntry[entry];
        if (g == kNoGroup) return;
        std::size_t& place = at[p * groups + g];
        char* const list = files[g].data();
        if (place != 0) list[place++] = kFileSeparator;
        std::memcpy(list + place, name.data(), name.size());
        place += name.size();
      });
    }
    LetGo(groupOfEntry);
    // Each chunk of palettes goes as soon as its last group has its copy, so
    // that the palettes are not held twice.
    std::vector<std::uint32_t> left;
    for (const Forming& group : forming) {
      const std::size_t chunk = group.palette / PaletteInterner::kChunk;
      if (chunk >= left.size()) left.resize(chunk + 1, 0);
      ++left[chunk];
    }
    for (std::size_t g = 0; g < forming.size(); ++g) {
      const Forming& group = forming[g];
      CPaletteGroup made;
      made.m_palette = palettes.PaletteOf(group.palette);
      made.m_files = std::move(files[g]);
      made.m_count = group.count;
      made.m_fewestColours = group.fewestColours;
      made.m_mostColours = group.mostColours;
      result.m_groups.Append(std::move(made));
      const std::size_t chunk = group.palette / PaletteInterner::kChunk;
      if (--left[chunk] == 0) palettes.ReleaseChunk(chunk);
    }
    LetGo(forming);
  };
  // The status line only matters once the survey is over, so it is made once,
  // from the last GIF accepted, instead of for every one.
  std::size_t lastAccepted = total;
  GifScreenHeader lastHeader;
  const auto describeLastAccepted = [&] {
    GifFolder::NameBuffer name;
    if (lastAccepted != total) status = StatusLine(listing->Name(lastAccepted, name), lastHeader);
  };
  // Helpers pay off only past a few dozen entries.
  const unsigned threads =
      readAheadThreads != kReadAheadAuto || total >= kReadAheadMinimumEntries ? helperCount : 0;
  std::unique_ptr<ReadAhead> ahead;
  const auto giveUp = [&] {
    ahead.reset();
    describeLastAccepted();
    makeGroups();
    result.m_cancelled = true;
    return std::move(result);
  };
  // Entries read while the folder was listed are taken from there, until a
  // warning holds the survey. Their last reads may take long on a slow disk:
  // progress is told meanwhile how many are read.
  bool givenUp = false;
  std::function<bool()> keepReading;
  if (progress) {
    keepReading = [&] {
      givenUp = !progress(readWhileListing->EntriesRead(), total);
      return !givenUp;
    };
  }
  bool readAlready = readWhileListing && readWhileListing->Finish(keepReading);
  if (givenUp) return giveUp();
  const auto readAheadFrom = [&](std::size_t first) {
    ahead.reset();
    readAlready = false;
    ahead = std::make_unique<ReadAhead>(*listing, palettes, threads, kReadAheadWindow, first, helpers);
    if (ahead->Start() == 0) ahead.reset();
  };
  // With no helper the survey thread reads a few entries at once itself.
  std::array<EntryExamined, GifFolder::kMostStartsAtOnce> together;
  std::size_t togetherFirst = 0, togetherEnd = 0;
  const auto readTogether = [&](std::size_t entry) -> const EntryExamined& {
    if (entry >= togetherEnd) {
      togetherFirst = entry;
      togetherEnd = std::min(total, entry + together.size());
      ExamineEntries(*listing, entry, togetherEnd - entry, together.data(), palettes, recent);
    }
    return together[entry - togetherFirst];
  };
  // A warning that holds the survey (a person reading it) may outlast
  // changes to the files read ahead meanwhile: they are read again after
  // it, as reading one entry at a time would read them.
  const auto warnAbout = [&](SurveyWarning warning, std::size_t entry) {
    const auto start = std::chrono::steady_clock::now();
    GifFolder::NameBuffer name;
    warn(WarningText(warning, JoinPath(folder, listing->Name(entry, name))));
    if (std::chrono::steady_clock::now() - start >= kWarningThatHolds) {
      if (ahead || readAlready) readAheadFrom(entry + 1);
      togetherEnd = std::min(togetherEnd, entry + 1);
    }
  };
  for (std::size_t entry = 0; entry < total; ++entry) {
    if (progress && !progress(entry, total)) return giveUp();
    if (entry == 0 && threads > 0 && !readAlready) readAheadFrom(0);
    const EntryExamined* taken = readAlready ? &readWhileListing->At(entry)
                                 : ahead     ? &ahead->Take(entry)
                                             : &readTogether(entry);
    // A reader that ran short (of descriptors, or a helper of memory) left
    // the entry to this thread; if it runs short too, the survey cannot be
    // told from a folder of unusable files, and ends.
    EntryExamined again;
    if (taken->kind == EntryExamined::Kind::kReadAgain) {
      again = ExamineEntry(*listing, entry, palettes, recent);
      if (again.kind == EntryExamined::Kind::kReadAgain) {
        ahead.reset();
        SurveyResult failed;
        failed.m_failure = SurveyFailure::kTooManyOpenFiles;
        failed.m_entriesListed = result.m_entriesListed;
        return failed;
      }
      taken = &again;
    }
    const EntryExamined& examined = *taken;
    switch (examined.kind) {
      case EntryExamined::Kind::kFailedToOpen:
        ++result.m_unusable;
        warnAbout(SurveyWarning::kFailedToOpen, entry);
        break;
      case EntryExamined::Kind::kNotAGif:
        ++result.m_unusable;
        warnAbout(SurveyWarning::kNotAGif, entry);
        break;
      case EntryExamined::Kind::kReadAgain:
        break;  // read again above
      case EntryExamined::Kind::kAccepted:
        lastAccepted = entry;
        lastHeader = examined.header;
        addFile(entry, examined.palette, listing->NameSize(entry),
                static_cast<std::uint16_t>(lastHeader.ColourCount()));
        break;
    }
    handled = entry + 1;
  }
  if (progress && !progress(total, total)) return giveUp();
  ahead.reset();
  describeLastAccepted();
  makeGroups();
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
