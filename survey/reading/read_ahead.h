// Reading ahead: a few threads open, read and judge the next entries while
// the survey handles the current one. The survey still takes every entry in
// name order, so its results and the order of its warnings do not change;
// only the waiting on the file system overlaps.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "survey/groups/palette_interner.h"
#include "survey/listing/gif_folder.h"
#include "survey/reading/entry_examined.h"
#include "survey/reading/helper_pool.h"
#include "survey/reading/wake_word.h"

namespace hueward {

class ReadAhead {
 public:
  // Reads the folder's entries with threads helpers, at most window entries
  // ahead of the one being handled, from entry first on. Nothing is read
  // before Begin.
  ReadAhead(const GifFolder& folder, PaletteInterner& palettes, unsigned threads, std::size_t window,
            std::size_t first = 0, HelperGrowth growth = HelperGrowth::kAsStarted);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

  // Starts the helpers that the system lets it; returns how many. With none,
  // Take would wait for ever: survey one entry at a time instead.
  unsigned Begin();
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
  // Claims and reads the next few entries on the calling thread, if they
  // fit in the window past consumed; false when there are none to take.
  bool ExamineSome(std::size_t consumed);
  // Reads entries first to end - 1 at once into their slots.
  void ExamineIntoSlots(std::size_t first, std::size_t end, PaletteInterner::Recent& recent);
  bool Filled(std::size_t entry) const;
  void WakeHelpersWaitingForRoom();

  const GifFolder& m_folder;
  PaletteInterner& m_palettes;
  const std::size_t m_window;
  unsigned m_threadCount;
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
  HelperPool m_pool;  // last: its helpers end before what they use goes
};

}  // namespace hueward
