// Reading ahead: a few threads open, read and judge the next entries while
// the survey handles the current one. The survey still takes every entry in
// listing order, so its results and the order of its warnings do not change;
// only the waiting on the file system overlaps.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "survey/listing/gif_folder.h"
#include "survey/format/gif_header.h"
#include "survey/groups/palette_interner.h"

namespace hueward {

// A word one thread sleeps on until another bumps it: the survey thread waits
// for a helper, helpers wait for room. Only a sleeper costs the waker a
// system call.
class WakeWord {
 public:
  std::uint32_t Ticket() const { return m_value.load(std::memory_order_seq_cst); }
  // Sleeps unless the word has moved on from ticket; may return early.
  void Sleep(std::uint32_t ticket);
  void WakeAll();

 private:
  std::atomic<std::uint32_t> m_value{0};
};

// What one entry turned out to be.
struct EntryExamined {
  // kReadAgain: the reader ran short (of descriptors, or of memory on a
  // helper thread), not the file; the survey thread reads it itself.
  enum class Kind : std::uint8_t { kAccepted, kFailedToOpen, kNotAGif, kReadAgain };
  Kind kind = Kind::kFailedToOpen;
  std::uint32_t palette = 0;  // the palette's number, when accepted
  GifScreenHeader header;     // when accepted
};

// Reads an entry's start and judges it, numbering its palette.
EntryExamined ExamineEntry(const GifFolder& folder, std::size_t entry, PaletteInterner& palettes,
                           PaletteInterner::Recent& recent);
// The same for entries first to first + count - 1 (count at most
// GifFolder::kMostStartsAtOnce), read at once, into examined.
void ExamineEntries(const GifFolder& folder, std::size_t first, std::size_t count, EntryExamined* examined,
                    PaletteInterner& palettes, PaletteInterner::Recent& recent);

class ReadAhead {
 public:
  // How the number of helpers may change once started.
  enum class Helpers { kAsStarted, kMoreOnASlowDisk };

  // Reads the folder's entries with threads helpers, at most window entries
  // ahead of the one being handled, from entry first on. Nothing is read
  // before Start.
  ReadAhead(const GifFolder& folder, PaletteInterner& palettes, unsigned threads, std::size_t window,
            std::size_t first = 0, Helpers helpers = Helpers::kAsStarted);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

  // Starts the helpers that the system lets it; returns how many. With none,
  // Take would wait for ever: survey one entry at a time instead.
  unsigned Start();
  // Waits for entry (entries are taken in order, each once); what it gives
  // is valid until the next call.
  const EntryExamined& Take(std::size_t entry);

  // How many helpers suit this machine: one for each core but the survey
  // thread's, at least two and at most 16; none on a single core.
  static unsigned SuitableThreads();

 private:
  struct alignas(32) Slot {
    std::atomic<std::uint64_t> filled{0};  // entry + 1 once read
    EntryExamined examined;
  };

  void Work();
  void WorkUntilDone();
  void AddHelperForASlowDisk();
  // Claims and reads the next few entries on the calling thread, if they
  // fit in the window past consumed; false when there are none to take.
  bool ExamineSome(std::size_t consumed);
  // Reads entries first to end - 1 at once into their slots.
  void Fill(std::size_t first, std::size_t end, PaletteInterner::Recent& recent);
  bool Filled(std::size_t entry) const;
  void WakeHelpersWaitingForRoom();

  const GifFolder& m_folder;
  PaletteInterner& m_palettes;
  const std::size_t m_window;
  unsigned m_threadCount;
  const Helpers m_helpers;
  std::unique_ptr<Slot[]> m_slots;
  PaletteInterner::Recent m_surveyThreadsRecent;  // for the entries ExamineSome reads
  std::atomic<std::uint64_t> m_next{0};           // the next entry a helper takes
  std::atomic<std::uint64_t> m_consumed{0};       // entries the survey is done with
  std::atomic<bool> m_stopping{false};
  // The survey thread sleeps on m_filledWake for entry m_wanted - 1 (0: it is
  // not asleep); only the helper that fills that entry wakes it.
  std::atomic<std::uint64_t> m_wanted{0};
  WakeWord m_filledWake;
  // Helpers out of room sleep on m_roomWake; m_roomWaiters says whether the
  // survey thread has any to wake.
  std::atomic<std::uint32_t> m_roomWaiters{0};
  WakeWord m_roomWake;
  std::mutex m_threadsLock;  // helpers may add helpers
  std::vector<std::thread> m_threads;
};

// Reads a folder's files while it is still being listed and sorted, in the
// order the listing finds them, so that a survey finds every entry read as
// it starts: the listing of a large folder takes as long as reading its
// files on every core. The outcome of every entry is kept, so only a folder
// of up to kMostEntries entries is read so. Palettes numbered in the
// listing's order are let go of late (the groups are made in name order, and
// a chunk of palettes goes once every group of it has its copy), so reading
// so also stops once more than a chunk of palettes is met. Once the reads
// stop, what they found is let go of and the survey reads ahead as usual.
class ListingReads final : public ListingWatcher {
 public:
  static constexpr std::size_t kMostEntries = std::size_t{1} << 17;
  static constexpr std::size_t kMostPalettes = PaletteInterner::kChunk;

  // Reads with threads helpers, started once the listing has a batch of
  // entries; helpers may be added on a slow disk as ReadAhead's are. Past
  // mostEntries the reads stop and what they found is let go.
  ListingReads(PaletteInterner& palettes, unsigned threads, ReadAhead::Helpers helpers,
               std::size_t mostEntries = kMostEntries);
  ListingReads(const ListingReads&) = delete;
  ListingReads& operator=(const ListingReads&) = delete;
  ~ListingReads() override;

  // Once the folder is listed and sorted: reads what is left with the
  // helpers, and ends them. keepGoing, when given, is asked first, after
  // every few entries read here and every kPatience while helpers are waited
  // for (a slow disk can take minutes over the last reads): its false ends
  // the reads. True when every entry was read, and At may be asked for any.
  bool Finish(const std::function<bool()>& keepGoing = {});
  // How many entries have been read so far, by every reader.
  std::size_t EntriesRead() const { return m_entriesRead.load(std::memory_order_relaxed); }
  // What the entry (in name order) turned out to be.
  const EntryExamined& At(std::size_t entry) const {
    const std::size_t listed = m_placeOf[entry];
    return m_batches[listed / kWatchedBatch].results[listed % kWatchedBatch];
  }

  // Once the survey is past every entry: At may not be asked again.
  void LetGoOfResults() {
    LetGo(m_batches);
    LetGo(m_placeOf);
  }

  bool Listed(const GifFolder& folder, std::size_t first, std::string_view records) override;
  bool WillList(std::size_t count) override;
  bool ListingEnded(std::size_t count) override;
  void Placed(std::size_t entry, std::size_t listed) override {
    m_placeOf[entry] = static_cast<std::uint32_t>(listed);
  }
  void FolderGone() override { EndHelpers(true); }

 private:
  struct Batch {
    std::string records;  // [length][type][name] of each entry, as listed
    std::unique_ptr<EntryExamined[]> results;
  };

  void Work();
  static constexpr std::chrono::milliseconds kPatience{50};

  // Reads the next batch not yet taken, waiting for the listing's next if
  // asked to, and asking keepGoing after each claim; false when there is
  // none to read or it was given up.
  bool ReadBatch(PaletteInterner::Recent& recent, bool waitForMore,
                 const std::function<bool()>& keepGoing = {});
  void AddHelper();
  // Stops the helpers, at once or once the batches are read, and joins them.
  void EndHelpers(bool atOnce);

  PaletteInterner& m_palettes;
  const unsigned m_threadCount;
  const ReadAhead::Helpers m_helpers;
  const std::size_t m_mostEntries;
  const GifFolder* m_folder = nullptr;
  std::mutex m_lock;  // over what follows, to m_threads
  std::condition_variable m_listedMore;
  std::vector<Batch> m_batches;  // room for them all made first: helpers hold them
  std::size_t m_taken = 0;       // batches a reader has taken
  std::size_t m_read = 0;        // batches read whole
  std::condition_variable m_readMore;
  std::atomic<std::size_t> m_entriesRead{0};  // told as progress, a claim at a time
  bool m_listingEnded = false;
  bool m_helpersStarted = false;
  std::atomic<bool> m_stopping{false};  // drop what is not yet read
  bool m_ending = false;                // no helper may be added
  std::vector<std::thread> m_threads;
  PagedVector<std::uint32_t> m_placeOf;  // an entry in name order -> its place in the listing
};

}  // namespace hueward
