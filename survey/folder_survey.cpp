#include "survey/folder_survey.h"

#include <array>
#include <chrono>
#include <cstdio>

#include "survey/gif_folder.h"
#include "survey/gif_header.h"
#include "survey/read_ahead.h"

namespace hueward {
namespace {
constexpr std::size_t kReadAheadWindow = 256;
constexpr std::size_t kReadAheadMinimumEntries = 64;
// Longer than writing a line to a terminal, shorter than any person.
constexpr auto kWarningThatHolds = std::chrono::milliseconds(10);

// "NAME: WxH, N colours", the status line for an accepted GIF.
std::string StatusLine(std::string_view name, const GifScreenHeader& header) {
  char dimensions[64];
  std::snprintf(dimensions, sizeof dimensions, ": %ux%u, %u colours", header.Width(),
                header.Height(), header.ColourCount());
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
  }
  return {};
}

std::string JoinPath(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

SurveyResult SurveyFolder(const std::string& folder, std::string& status,
                          const WarningOperation& warn, const ProgressOperation& progress,
                          unsigned readAheadThreads) {
  SurveyResult result;
  ListingOperation keepListing;
  if (progress) {
    keepListing = [&](std::size_t met) {
      result.m_entriesListed = met;
      result.m_cancelled = !progress(met, 0);
      return !result.m_cancelled;
    };
  }
  const std::unique_ptr<GifFolder> listing = GifFolder::Open(folder, keepListing);
  if (result.m_cancelled) return result;
  if (listing) result.m_entriesListed = listing->EntriesMet();
  if (!listing || listing->size() == 0) {
    warn(WarningText(SurveyWarning::kNoValidFiles, {}));
    return result;
  }
  result.m_foundAny = true;
  const std::size_t total = listing->size();

  std::array<std::uint8_t, kMaxReadBytes> buffer;
  Palette palette;
  // The status line only matters once the survey is over, so it is made once,
  // from the last GIF accepted, instead of for every one.
  std::size_t lastAccepted = total;
  GifScreenHeader lastHeader;
  const auto describeLastAccepted = [&] {
    if (lastAccepted != total) status = StatusLine(listing->Name(lastAccepted), lastHeader);
  };
  // Helpers pay off only past a few dozen entries.
  const unsigned threads =
      readAheadThreads != kReadAheadAuto ? readAheadThreads
      : total >= kReadAheadMinimumEntries ? ReadAhead::SuitableThreads()
                                          : 0;
  std::unique_ptr<ReadAhead> ahead;
  const auto readAheadFrom = [&](std::size_t first) {
    ahead = std::make_unique<ReadAhead>(*listing, threads, kReadAheadWindow, first);
    if (ahead->Start() == 0) ahead.reset();
  };
  // A warning that holds the survey (a person reading it) may outlast
  // changes to the files read ahead meanwhile: they are read again after
  // it, as reading one entry at a time would read them.
  const auto warnAbout = [&](SurveyWarning warning, std::size_t entry) {
    const auto start = std::chrono::steady_clock::now();
    warn(WarningText(warning, JoinPath(folder, listing->Name(entry))));
    if (ahead && std::chrono::steady_clock::now() - start >= kWarningThatHolds) readAheadFrom(entry + 1);
  };
  for (std::size_t entry = 0; entry < total; ++entry) {
    if (progress && !progress(entry, total)) {
      describeLastAccepted();
      result.m_cancelled = true;
      return result;
    }
    if (entry == 0 && threads > 0) readAheadFrom(0);
    const std::string_view name = listing->Name(entry);
    std::span<const std::uint8_t> bytes;
    StartOfFile start;
    if (ahead) {
      start = ahead->Take(entry, bytes);
    } else {
      start = listing->ReadStart(entry, buffer);
      bytes = std::span<const std::uint8_t>(buffer.data(), start.length);
    }
    if (start.status != ReadStatus::kRead) {
      ++result.m_unusable;
      warnAbout(SurveyWarning::kFailedToOpen, entry);
      continue;
    }
    if (ReadGifStart(bytes, lastHeader, palette) != HeaderStatus::kValid) {
      ++result.m_unusable;
      warnAbout(SurveyWarning::kNotAGif, entry);
      continue;
    }
    lastAccepted = entry;
    result.m_groups.Merge(palette, name, static_cast<std::uint16_t>(lastHeader.ColourCount()));
  }
  describeLastAccepted();
  if (progress && !progress(total, total)) {
    result.m_cancelled = true;
    return result;
  }
  result.m_groups.ReleaseIndex();
  result.m_groups.SortByCount();
  return result;
}

}  // namespace hueward
