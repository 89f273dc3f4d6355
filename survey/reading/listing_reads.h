// Reading a folder's files while it is still being listed and sorted.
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
#include <vector>

#include "survey/groups/palette_interner.h"
#include "survey/listing/gif_folder.h"
#include "survey/platform/mapped_memory.h"
#include "survey/reading/entry_examined.h"
#include "survey/reading/helper_pool.h"

namespace hueward {

// Reads a folder's files while it is still being listed and sorted, in the
// order the listing finds them, so that a survey finds every entry read as
// it starts: the listing of a large folder takes as long as reading its
// files on every core. A folder listed in parts (ListInParts) is told of
// only once every part is listed, so its reads overlap the sort alone. The
// outcome of every entry is kept, so only a folder of up to kMostEntries
// entries is read so. (Palettes numbered in the listing's order cost
// nothing more: each stays where it was put, in its group, whatever the
// order.) Once the reads stop, what they found is let go of and the survey
// reads ahead as usual.
class ListingReads final : public ListingWatcher {
 public:
  static constexpr std::size_t kMostEntries = std::size_t{1} << 17;

  // Reads with threads helpers, started once the listing has a batch of
  // entries; helpers may be added on a slow disk as ReadAhead's are. Past
  // mostEntries the reads stop and what they found is let go.
  ListingReads(PaletteInterner& palettes, unsigned threads, HelperGrowth growth,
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
  // Asked in name order of results kept in the listing's: the one a few
  // entries on is fetched into the cache meanwhile.
  const EntryExamined& At(std::size_t entry) const {
    constexpr std::size_t kFetchedAhead = 8;
    if (entry + kFetchedAhead < m_placeOf.size()) __builtin_prefetch(&Result(m_placeOf[entry + kFetchedAhead]));
    return Result(m_placeOf[entry]);
  }

  // Once the survey is past every entry: At may not be asked again.
  void LetGoOfResults() {
    LetGo(m_batches);
    LetGo(m_placeOf);
  }

  bool Listed(const GifFolder& folder, std::size_t first, ListedRecords records) override;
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

  const EntryExamined& Result(std::size_t listed) const {
    return m_batches[listed / kWatchedBatch].results[listed % kWatchedBatch];
  }

  // Reads the next batch not yet taken, waiting for the listing's next if
  // asked to, and asking keepGoing after each claim; false when there is
  // none to read or it was given up.
  bool ReadBatch(PaletteInterner::Recent& recent, bool waitForMore,
                 const std::function<bool()>& keepGoing = {});
  // Stops the helpers, at once or once the batches are read, and joins them.
  void EndHelpers(bool atOnce);

  PaletteInterner& m_palettes;
  const unsigned m_threadCount;
  const std::size_t m_mostEntries;
  const GifFolder* m_folder = nullptr;
  std::mutex m_lock;  // over what follows, to m_ending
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
  PagedVector<std::uint32_t> m_placeOf;  // an entry in name order -> its place in the listing
  HelperPool m_pool;  // last: its helpers end before what they use goes
};

}  // namespace hueward
