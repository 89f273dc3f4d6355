#include "survey/deep/deep_survey.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "survey/platform/thread_start.h"

namespace hueward {
namespace {

// A file's bytes, ending at once when the survey is stopped: a frame of a
// billion pixels is not read to its end for nothing. It counts them, for
// the offset of a fault met past the last block.
class StoppableSource final : public ByteSource {
 public:
  StoppableSource(ByteSource& source, const std::atomic<bool>& stop) : source_(source), stop_(stop) {}
  std::size_t Read(std::uint8_t* into, std::size_t most) override {
    if (stop_.load(std::memory_order_relaxed)) return 0;
    const std::size_t got = source_.Read(into, most);
    read_ += got;
    return got;
  }
  std::uint64_t BytesRead() const { return read_; }

 private:
  ByteSource& source_;
  const std::atomic<bool>& stop_;
  std::uint64_t read_ = 0;
};

// Faults after which what the pixels use is not known whole.
bool LeavesUseUnknown(DeepFaultKind kind) {
  switch (kind) {
    case DeepFaultKind::kNotAGif:
    case DeepFaultKind::kUnreadable:
    case DeepFaultKind::kBadMinimumCodeSize:
    case DeepFaultKind::kBadCode:
    case DeepFaultKind::kUnknownBlock:
    case DeepFaultKind::kChanged:
      return true;
    case DeepFaultKind::kTruncated:  // what is there is all a decoder shows
    case DeepFaultKind::kTooFewPixels:
    case DeepFaultKind::kTooManyPixels:
    case DeepFaultKind::kNoTrailer:
    case DeepFaultKind::kFrameOutsideScreen:
      return false;
  }
  return true;
}

EntrySet EntriesOf(const std::array<std::uint64_t, 256>& used) {
  EntrySet set{};
  for (unsigned entry = 0; entry < 256; ++entry) {
    if (used[entry] != 0) AddEntry(set, entry);
  }
  return set;
}

bool SameTable(const LocalTable& table, const DeepFrame& frame) {
  return table.colours == frame.localColourCount && table.sorted == frame.localTableSorted &&
         std::memcmp(table.palette.data(), frame.localPalette.data(), table.palette.size()) == 0;
}

class DeepReads {
 public:
  DeepReads(const std::string& folder, const CPaletteGroupTable& groups, DeepSurveyResult& result, DeepKept kept)
      : folder_(folder), groups_(groups), result_(result), kept_(kept) {}

  bool KeptCut() const { return keptCut_.load(); }

  void ReadFile(std::size_t index, const std::atomic<bool>& stop) {
    DeepFileFindings& file = result_.files[index];
    const CPaletteGroup& group = groups_[file.group];
    FileSource opened(JoinPath(folder_, file.name));
    std::array<std::uint64_t, 256> globalCounts{};
    const auto fault = [&file, this](const DeepFault& met, std::optional<std::uint64_t> frame) {
      ++file.faultCount;
      if (LeavesUseUnknown(met.kind)) file.usedKnown = false;
      // That the file changed, or could not be read, says what its other
      // findings are worth: it is kept whatever came before.
      const bool telling = met.kind == DeepFaultKind::kChanged || met.kind == DeepFaultKind::kUnreadable;
      if (file.faults.size() < kept_.faults || telling) file.faults.push_back({met.kind, met.offset, frame});
    };
    if (!opened.Opened()) {
      fault({DeepFaultKind::kUnreadable, 0}, std::nullopt);
      Finish(file, globalCounts);
      return;
    }
    StoppableSource source(opened, stop);
    std::uint64_t frameNumber = 0;
    std::size_t lastTable = 0;
    const DeepFile read = ReadDeep(source, [&](const DeepFrame& frame) {
      DeepFrameFinding finding;
      finding.left = frame.left;
      finding.top = frame.top;
      finding.width = frame.width;
      finding.height = frame.height;
      finding.interlaced = frame.interlaced;
      finding.hasLocalTable = frame.hasLocalTable;
      finding.control = frame.control;
      finding.pixels = frame.pixels;
      finding.used = EntriesOf(frame.used);
      if (frame.control.transparent) {
        AddEntry(file.transparent, frame.control.transparentIndex);
        if (!frame.hasLocalTable) AddEntry(file.transparentGlobal, frame.control.transparentIndex);
      }
      if (frame.hasLocalTable) {
        ++file.framesWithLocalTables;
        // An animation's frames mostly share their table with the frame
        // before, so that one is tried first.
        std::optional<std::size_t> found;
        if (lastTable < file.localTables.size() && SameTable(file.localTables[lastTable], frame)) {
          found = lastTable;
        } else {
          for (std::size_t t = 0; t < file.localTables.size(); ++t) {
            if (SameTable(file.localTables[t], frame)) {
              found = t;
              break;
            }
          }
        }
        if (!found && file.localTables.size() < kept_.localTables && Keep(sizeof(LocalTable) + 3u * frame.localColourCount)) {
          LocalTable table;
          table.palette.assign(frame.localPalette.begin(), frame.localPalette.begin() + 3u * frame.localColourCount);
          table.colours = static_cast<std::uint16_t>(frame.localColourCount);
          table.sorted = frame.localTableSorted;
          found = file.localTables.size();
          file.localTables.push_back(table);
        }
        if (found) {
          lastTable = *found;
          finding.localTable = static_cast<std::uint32_t>(*found);
        }
      } else {
        for (unsigned entry = 0; entry < 256; ++entry) globalCounts[entry] += frame.used[entry];
        file.globalPixels += frame.pixels;
      }
      for (const DeepFault& met : frame.faults) fault(met, frameNumber);
      if (file.frames.size() < kept_.frames && Keep(sizeof(DeepFrameFinding))) file.frames.push_back(finding);
      ++frameNumber;
    });
    for (const DeepFault& met : read.faults) fault(met, std::nullopt);
    if (opened.Failed()) fault({DeepFaultKind::kUnreadable, source.BytesRead()}, std::nullopt);
    file.isGif = read.isGif;
    file.width = read.width;
    file.height = read.height;
    file.hasGlobalTable = read.hasGlobalTable;
    file.globalColourCount = read.globalColourCount;
    file.globalTableSorted = read.globalTableSorted;
    file.colourResolution = read.colourResolution;
    file.backgroundIndex = read.backgroundIndex;
    file.aspect = read.aspect;
    file.globalTableCut = read.globalTableCut;
    file.globalEntries = read.globalEntries;
    file.loopCount = read.loopCount;
    file.comments = read.comments;
    file.frameCount = read.frameCount;
    file.trailer = read.trailer;
    // Written since the survey read its start, or while read now: its
    // table is then not the group's, or its bytes of no one state.
    const bool tableMoved =
        read.isGif && read.hasGlobalTable &&
        (std::memcmp(read.globalPalette.data(), group.m_palette.data(), 3u * read.globalEntries) != 0 ||
         (group.m_mostColours != 0 &&
          (read.globalColourCount < group.m_fewestColours || read.globalColourCount > group.m_mostColours)));
    // The survey took it for a GIF: one that is none now was written since.
    const bool noLongerAGif = !read.isGif && !opened.Failed() && !stop.load(std::memory_order_relaxed);
    if (opened.ChangedSinceOpened() || tableMoved || noLongerAGif) {
      fault({DeepFaultKind::kChanged, source.BytesRead()}, std::nullopt);
    }
    std::stable_sort(file.faults.begin(), file.faults.end(),
                     [](const DeepFileFault& a, const DeepFileFault& b) { return a.offset < b.offset; });
    Finish(file, globalCounts);
  }

 private:
  // Whether bytes more of frames or tables may be kept, and if so counts
  // them against the survey's budget.
  bool Keep(std::size_t bytes) {
    if (keptCut_.load(std::memory_order_relaxed)) return false;
    if (keptBytes_.fetch_add(bytes, std::memory_order_relaxed) + bytes <= kept_.bytes) return true;
    keptCut_ = true;
    return false;
  }

  // Adds a file's use to its group's, which other threads add to as well.
  void Finish(DeepFileFindings& file, const std::array<std::uint64_t, 256>& globalCounts) {
    file.globalUsed = EntriesOf(globalCounts);
    DeepGroupFindings& group = result_.groups[file.group];
    // Frames of a file with no global table that have none of their own
    // have no table at all: what they use is no entry of the group's bytes.
    const bool addsToGroup = !(file.isGif && !file.hasGlobalTable);
    for (unsigned entry = 0; addsToGroup && entry < 256; ++entry) {
      if (globalCounts[entry] != 0) {
        std::atomic_ref(group.use.used[entry]).fetch_add(globalCounts[entry], std::memory_order_relaxed);
      }
    }
    std::atomic_ref(group.frames).fetch_add(file.frameCount, std::memory_order_relaxed);
    std::atomic_ref(group.framesWithLocalTables).fetch_add(file.framesWithLocalTables, std::memory_order_relaxed);
    if (file.isGif && !file.hasGlobalTable) std::atomic_ref(group.filesWithoutTable).fetch_add(1);
    if (file.globalTableCut) std::atomic_ref(group.filesWithCutTable).fetch_add(1);
    if (file.faultCount != 0) std::atomic_ref(group.filesWithFaults).fetch_add(1);
    if (!file.usedKnown) std::atomic_ref(group.use.usedKnown).store(false);
  }

  const std::string& folder_;
  const CPaletteGroupTable& groups_;
  DeepSurveyResult& result_;
  const DeepKept kept_;
  std::atomic<std::size_t> keptBytes_{0};
  std::atomic<bool> keptCut_{false};
};

// Which groups the search for groups that could be one is made of: those
// with a palette some pixel uses, or whose use is not known.
bool TakesPartInMerges(const DeepGroupFindings& group, const CPaletteGroup& classic) {
  if (classic.m_count != 0 && classic.m_withoutTable == classic.m_count) return false;
  if (!group.use.usedKnown) return true;
  return std::any_of(group.use.used.begin(), group.use.used.end(), [](std::uint64_t n) { return n != 0; });
}

// The numbers of the groups taken, from 1, and what they are to the search.
struct Taken {
  std::vector<PaletteUse> uses;
  std::vector<std::uint32_t> numbers;
};

Taken TakeGroups(const DeepSurveyResult& result, const std::vector<bool>& take) {
  Taken taken;
  for (std::size_t g = 0; g < result.groups.size(); ++g) {
    if (!take[g]) continue;
    taken.uses.push_back(result.groups[g].use);
    taken.numbers.push_back(static_cast<std::uint32_t>(g + 1));
  }
  return taken;
}

void Renumber(std::vector<std::uint32_t>& list, const std::vector<std::uint32_t>& numbers) {
  for (std::uint32_t& number : list) number = numbers[number - 1];
}

// The search for groups that could be one over those that take part, and
// for tables of the same colours over every group whose bytes are a table.
PaletteMerges MergesOf(const DeepSurveyResult& result, const CPaletteGroupTable& groups, MergeLimits limits) {
  std::vector<bool> merged(result.groups.size());
  std::vector<bool> tabled(result.groups.size());
  for (std::size_t g = 0; g < result.groups.size(); ++g) {
    merged[g] = result.groups[g].merged;
    tabled[g] = groups[g].m_count == 0 || groups[g].m_withoutTable != groups[g].m_count;
  }
  Taken taking = TakeGroups(result, merged);
  PaletteMerges found = FindPaletteMerges(taking.uses, limits);
  PaletteMerges merges;
  merges.compatibilitySought = found.compatibilitySought;
  merges.comparisons = found.comparisons;
  if (found.compatibilitySought) {
    merges.compatible.resize(result.groups.size());
    for (std::size_t i = 0; i < found.compatible.size(); ++i) {
      Renumber(found.compatible[i], taking.numbers);
      merges.compatible[taking.numbers[i] - 1] = std::move(found.compatible[i]);
    }
  }
  for (MergeSet& set : found.sets) Renumber(set.groups, taking.numbers);
  merges.sets = std::move(found.sets);
  // No comparison is allowed this time: only the classes are sought.
  taking = TakeGroups(result, tabled);
  PaletteMerges same = FindPaletteMerges(taking.uses, MergeLimits{0});
  for (std::vector<std::uint32_t>& members : same.sameColours) Renumber(members, taking.numbers);
  merges.sameColours = std::move(same.sameColours);
  return merges;
}

}  // namespace

unsigned EntryCount(const EntrySet& set) {
  unsigned count = 0;
  for (const std::uint64_t word : set) count += static_cast<unsigned>(std::popcount(word));
  return count;
}

DeepSurveyResult SurveyDeep(const std::string& folder, const CPaletteGroupTable& groups,
                            const ProgressOperation& progress, unsigned threads, MergeLimits limits,
                            DeepKept kept) {
  DeepSurveyResult result;
  result.groups.resize(groups.size());
  result.groupStarts.reserve(groups.size() + 1);
  std::size_t fileCount = 0;
  for (const CPaletteGroup& group : groups) fileCount += group.m_count;
  result.files.reserve(fileCount);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const CPaletteGroup& group = groups[g];
    PaletteUse& use = result.groups[g].use;
    use.palette = group.m_palette;
    use.colourCount = group.m_mostColours;
    use.files = group.m_count;
    result.groupStarts.push_back(result.files.size());
    for (const std::string_view name : SplitFiles(group.m_files)) {
      DeepFileFindings& file = result.files.emplace_back();
      file.name = name;
      file.group = static_cast<std::uint32_t>(g);
    }
  }
  result.groupStarts.push_back(result.files.size());

  DeepReads reads(folder, groups, result, kept);
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  const std::size_t total = result.files.size();
  const auto told = [&](std::size_t read) {
    if (progress && !progress(read, total)) stop = true;
  };
  // Reads the next file while there is one; tells progress after each when
  // it runs on the calling thread with no helper beside it.
  const auto work = [&](bool tells) {
    for (std::size_t i; !stop.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < total;) {
      reads.ReadFile(i, stop);
      done.fetch_add(1, std::memory_order_release);
      if (tells) told(done.load());
    }
  };

  told(0);
  const unsigned helpers = threads == kReadAheadAuto ? UsableCores() : std::min<unsigned>(threads, 64);
  if (!stop && helpers == 0) {
    work(true);
  } else if (!stop) {
    // Part 0, the calling thread, tells progress every 50 ms and passes on
    // a Stop while the helpers read; a helper the system would not start
    // runs here first, and tells progress itself. A failure on any thread
    // (no memory) stops every read and is thrown here once all are joined.
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t finished = 0;
    const auto finish = [&] {
      const std::lock_guard lock(mutex);
      ++finished;
      ended.notify_one();
    };
    const std::size_t readers = std::min<std::size_t>(helpers, total);
    RunInParts(readers + 1, [&](std::size_t part) {
      if (part != 0) {
        try {
          work(std::this_thread::get_id() == caller);
        } catch (...) {
          stop = true;
          finish();
          throw;
        }
        finish();
        return;
      }
      try {
        std::unique_lock lock(mutex);
        while (finished < readers) {
          ended.wait_for(lock, std::chrono::milliseconds(50));
          lock.unlock();
          if (!stop) told(done.load(std::memory_order_acquire));
          lock.lock();
        }
      } catch (...) {
        stop = true;
        throw;
      }
    });
  }
  result.keptCut = reads.KeptCut();
  if (stop) {
    result.cancelled = true;
    return result;
  }
  told(total);
  if (stop) {
    result.cancelled = true;
    return result;
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    result.groups[g].merged = TakesPartInMerges(result.groups[g], groups[g]);
  }
  result.merges = MergesOf(result, groups, limits);
  return result;
}

}  // namespace hueward
