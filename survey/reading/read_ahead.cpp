#include "survey/reading/read_ahead.h"

#include <algorithm>
#include <array>
#include <new>

#include "survey/platform/thread_start.h"

namespace hueward {
namespace {
static_assert(kClaim <= GifFolder::kMostStartsAtOnce);
// When the survey thread has to wait, it sleeps until this many entries
// past the one it needs are read, so that it is woken once for a run of
// entries instead of once for each.
constexpr std::uint64_t kWakeAfter = 32;
// How often the survey thread tells helpers out of room that there is some,
// in parts of the window: waking a sleeping thread costs the waker a few
// microseconds, so helpers are woken for a good run of room at a time.
constexpr std::uint64_t kRoomParts = 4;
constexpr unsigned kMostHelpers = 16;
}  // namespace

ReadAhead::ReadAhead(const GifFolder& folder, PaletteInterner& palettes, unsigned threads, std::size_t window,
                     std::size_t first, HelperGrowth growth)
    : m_folder(folder),
      m_palettes(palettes),
      m_window(std::max<std::size_t>(window, 2 * kWakeAfter)),
      m_threadCount(threads),
      m_slots(new Slot[m_window]),
      m_next(first),
      m_consumed(first),
      m_pool(growth, [this] { Work(); }) {}

unsigned ReadAhead::Begin() {
  // Read-ahead only speeds the survey up: the helpers that could be started
  // are enough.
  return m_pool.Add(m_threadCount);
}

ReadAhead::~ReadAhead() {
  m_stopping = true;
  m_roomWake.WakeAll();
  m_pool.Join();
}

unsigned ReadAhead::SuitableThreads() {
  const unsigned cores = UsableCores();
  // The survey thread reads too, while it would wait: a helper for every
  // other core keeps each core to one reader (on 16 cores one more was
  // measured slower, by up to 7 % on a million files). At least two: on
  // two cores two helpers measured a few per cent faster than one.
  if (cores <= 1) return 0;
  return std::min(std::max(cores - 1, 2u), kMostHelpers);
}

bool ReadAhead::Filled(std::size_t entry) const {
  return m_slots[entry % m_window].filled.load(std::memory_order_seq_cst) == entry + 1;
}

void ReadAhead::Work() {
  // A helper that cannot allocate stops; what it had claimed is marked for
  // the survey thread to read (Fill), and the rest is read by the others.
  try {
    WorkUntilDone();
  } catch (const std::bad_alloc&) {
  }
}

void ReadAhead::WorkUntilDone() {
  const std::uint64_t total = m_folder.size();
  PaletteInterner::Recent recent;
  for (;;) {
    const std::uint64_t claimed = m_next.fetch_add(kClaim);
    if (claimed >= total) return;
    bool waitedForRoom = false;
    const std::uint64_t end = std::min(claimed + kClaim, total);
    // Wait for room: the slots are free once the survey is past the last
    // entry's - window.
    if (end - 1 >= m_consumed.load(std::memory_order_seq_cst) + m_window) {
      waitedForRoom = true;
      m_roomWaiters.fetch_add(1, std::memory_order_seq_cst);
      for (;;) {
        const std::uint32_t ticket = m_roomWake.Ticket();
        if (m_stopping || end - 1 < m_consumed.load(std::memory_order_seq_cst) + m_window) break;
        m_roomWake.Sleep(ticket);
      }
      m_roomWaiters.fetch_sub(1, std::memory_order_seq_cst);
    }
    if (m_stopping) return;
    // Only the reading counts, not the waits for room.
    const HelperPool::Claim timed;
    ExamineIntoSlots(claimed, end, recent);
    if (!waitedForRoom) m_pool.ClaimRead(timed);
  }
}

bool ReadAhead::ExamineSome(std::size_t consumed) {
  const std::uint64_t total = m_folder.size();
  std::uint64_t claimed = m_next.load(std::memory_order_relaxed);
  do {
    if (claimed >= total || claimed + kClaim > consumed + m_window) return false;
  } while (!m_next.compare_exchange_weak(claimed, claimed + kClaim, std::memory_order_relaxed));
  ExamineIntoSlots(claimed, std::min(claimed + kClaim, total), m_surveyThreadsRecent);
  return true;
}

void ReadAhead::ExamineIntoSlots(std::size_t first, std::size_t end, PaletteInterner::Recent& recent) {
  std::array<EntryExamined, kClaim> examined;
  bool outOfMemory = false;
  try {
    ExamineEntries(m_folder, first, end - first, examined.data(), m_palettes, recent);
  } catch (const std::bad_alloc&) {
    // The claim is given to the survey thread, which waits for it.
    outOfMemory = true;
    for (EntryExamined& entry : examined) entry.kind = EntryExamined::Kind::kReadAgain;
  }
  for (std::size_t entry = first; entry < end; ++entry) {
    Slot& slot = m_slots[entry % m_window];
    slot.examined = examined[entry - first];
    slot.filled.store(entry + 1, std::memory_order_seq_cst);
    if (m_wanted.load(std::memory_order_seq_cst) == entry + 1) m_filledWake.WakeAll();
  }
  if (outOfMemory) throw std::bad_alloc();
}

void ReadAhead::WakeHelpersWaitingForRoom() {
  if (m_roomWaiters.load(std::memory_order_seq_cst) > 0) m_roomWake.WakeAll();
}

const EntryExamined& ReadAhead::Take(std::size_t entry) {
  // The survey is done with the entry before: its slot may be refilled.
  // Helpers out of room are told now and then, and always before a wait.
  m_consumed.store(entry, std::memory_order_seq_cst);
  if (entry % (m_window / kRoomParts) == 0) WakeHelpersWaitingForRoom();
  // Rather than wait, the survey thread reads a few entries itself while
  // there are some to take: on a machine of few cores it is one reader more.
  while (!Filled(entry) && ExamineSome(entry)) {
  }
  if (!Filled(entry)) {
    WakeHelpersWaitingForRoom();
    const std::uint64_t last = m_folder.size() - 1;
    // First for a run of entries, then, if that one came early, for this one.
    for (std::uint64_t awaited : {std::min<std::uint64_t>(entry + kWakeAfter, last), std::uint64_t{entry}}) {
      while (!Filled(awaited) && !Filled(entry)) {
        const std::uint32_t ticket = m_filledWake.Ticket();
        m_wanted.store(awaited + 1, std::memory_order_seq_cst);
        if (Filled(awaited) || Filled(entry)) break;
        m_filledWake.Sleep(ticket);
      }
      m_wanted.store(0, std::memory_order_seq_cst);
      if (Filled(entry)) break;
    }
  }
  return m_slots[entry % m_window].examined;
}

}  // namespace hueward
