#include "survey/reading/read_ahead.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>
#include <span>

#include "survey/platform/thread_start.h"

namespace hueward {
namespace {
// Entries a helper takes at a time: fewer trips to the shared counter.
constexpr std::uint64_t kClaim = 8;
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
// A disk that makes reads wait (a cold cache, a network share) gives more
// the more reads are queued on it: a helper whose entries kept it waiting on
// the system (three in four of them or more put it to sleep, and they took
// this long) is joined by another, up to kMostHelpersOnASlowDisk. Waiting
// for a core does not count: more helpers would only make that worse.
constexpr auto kSlowClaim = std::chrono::microseconds(800);
constexpr long kSleepsOfASlowClaim = kClaim * 3 / 4;
constexpr unsigned kMostHelpersOnASlowDisk = 64;

#ifdef _WIN32
// Windows does not count a thread's sleeps, so there no helper is added for
// a slow disk.
long SleepsSoFar() { return 0; }
}  // namespace

// The system's own wait on an address, as the futex is on Linux: the C++
// library's std::atomic::wait of g++ 12 for Windows can miss a wake-up
// (GCC bug 106183), which hung a survey now and then.
void WakeWord::Sleep(std::uint32_t ticket) {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  WaitOnAddress(reinterpret_cast<volatile std::uint32_t*>(&m_value), &ticket, sizeof ticket, INFINITE);
}

void WakeWord::WakeAll() {
  m_value.fetch_add(1, std::memory_order_seq_cst);
  WakeByAddressAll(reinterpret_cast<std::uint32_t*>(&m_value));
}
#else
// How often this thread has gone to sleep of its own accord.
long SleepsSoFar() {
  rusage usage;
  return getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : 0;
}

long Futex(std::atomic<std::uint32_t>* word, int operation, std::uint32_t value) {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), operation | FUTEX_PRIVATE_FLAG, value,
                 nullptr, nullptr, 0);
}
}  // namespace

void WakeWord::Sleep(std::uint32_t ticket) { Futex(&m_value, FUTEX_WAIT, ticket); }

void WakeWord::WakeAll() {
  m_value.fetch_add(1, std::memory_order_seq_cst);
  Futex(&m_value, FUTEX_WAKE, INT_MAX);
}

#endif

namespace {

// Whether a thread's claim of kClaim entries was kept waiting on the system:
// reading took that long and put the thread to sleep that often.
bool KeptWaitingByTheDisk(std::chrono::steady_clock::duration reading, long sleeps) {
  return reading >= kSlowClaim && sleeps >= kSleepsOfASlowClaim;
}

// Every open and close takes the lock of the descriptor table it goes to;
// with one table for the process, helpers queue on it. Each helper gets a
// copy of its own (only the folder's descriptor is used from it). The copy
// holds what the process had open until the helper ends, with the survey.
// Where the system refuses, the shared table serves.
void TakeADescriptorTableOfItsOwn() {
#ifndef _WIN32
  unshare(CLONE_FILES);
#endif
}

// Judges the start of a file read into buffer, numbering its palette.
EntryExamined Judge(const StartOfFile& start, std::span<const std::uint8_t, kMaxReadBytes> buffer,
                    PaletteInterner& palettes, PaletteInterner::Recent& recent) {
  EntryExamined examined;
  if (start.status == ReadStatus::kOutOfResources) examined.kind = EntryExamined::Kind::kReadAgain;
  if (start.status != ReadStatus::kRead) return examined;
  Palette palette;
  if (ReadGifStart(std::span<const std::uint8_t>(buffer.data(), start.length), examined.header, palette) !=
      HeaderStatus::kValid) {
    examined.kind = EntryExamined::Kind::kNotAGif;
    return examined;
  }
  examined.kind = EntryExamined::Kind::kAccepted;
  examined.palette = palettes.Intern(palette, recent);
  return examined;
}

}  // namespace

EntryExamined ExamineEntry(const GifFolder& folder, std::size_t entry, PaletteInterner& palettes,
                           PaletteInterner::Recent& recent) {
  std::array<std::uint8_t, kMaxReadBytes> buffer;
  return Judge(folder.ReadStart(entry, buffer), buffer, palettes, recent);
}

void ExamineEntries(const GifFolder& folder, std::size_t first, std::size_t count, EntryExamined* examined,
                    PaletteInterner& palettes, PaletteInterner::Recent& recent) {
  std::array<std::array<std::uint8_t, kMaxReadBytes>, GifFolder::kMostStartsAtOnce> buffers;
  std::array<StartOfFile, GifFolder::kMostStartsAtOnce> starts;
  count = std::min(count, GifFolder::kMostStartsAtOnce);
  folder.ReadStarts(first, count, buffers, starts);
  for (std::size_t i = 0; i < count; ++i) examined[i] = Judge(starts[i], buffers[i], palettes, recent);
}

ReadAhead::ReadAhead(const GifFolder& folder, PaletteInterner& palettes, unsigned threads, std::size_t window,
                     std::size_t first, Helpers helpers)
    : m_folder(folder),
      m_palettes(palettes),
      m_window(std::max<std::size_t>(window, 2 * kWakeAfter)),
      m_threadCount(threads),
      m_helpers(helpers),
      m_slots(new Slot[m_window]),
      m_next(first),
      m_consumed(first) {}

unsigned ReadAhead::Start() {
  const std::lock_guard<std::mutex> held(m_threadsLock);
  // Room first: a started thread is never dropped for want of it.
  m_threads.reserve(m_threadCount);
  for (unsigned t = 0; t < m_threadCount; ++t) {
    std::optional<std::thread> helper = TryStartThread([this] { Work(); });
    // Read-ahead only speeds the survey up: the helpers that could be
    // started are enough.
    if (!helper) break;
    m_threads.push_back(std::move(*helper));
  }
  return static_cast<unsigned>(m_threads.size());
}

void ReadAhead::AddHelperForASlowDisk() {
  const std::lock_guard<std::mutex> held(m_threadsLock);
  if (m_helpers != Helpers::kMoreOnASlowDisk || m_stopping || m_threads.size() >= kMostHelpersOnASlowDisk) {
    return;
  }
  try {
    m_threads.reserve(m_threads.size() + 1);
  } catch (const std::bad_alloc&) {
    return;  // a helper more only speeds the survey up
  }
  std::optional<std::thread> helper = TryStartThread([this] { Work(); });
  if (helper) m_threads.push_back(std::move(*helper));
}

ReadAhead::~ReadAhead() {
  std::vector<std::thread> threads;
  {
    const std::lock_guard<std::mutex> held(m_threadsLock);
    m_stopping = true;
    threads.swap(m_threads);
  }
  m_roomWake.WakeAll();
  for (std::thread& thread : threads) thread.join();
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
  TakeADescriptorTableOfItsOwn();
  const std::uint64_t total = m_folder.size();
  PaletteInterner::Recent recent;
  for (;;) {
    const std::uint64_t claimed = m_next.fetch_add(kClaim);
    if (claimed >= total) return;
    // Only the reading counts, not the waits for room.
    std::chrono::steady_clock::duration reading{};
    bool waitedForRoom = false;
    const long sleepsBefore = SleepsSoFar();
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
    const auto started = std::chrono::steady_clock::now();
    Fill(claimed, end, recent);
    reading += std::chrono::steady_clock::now() - started;
    if (!waitedForRoom && KeptWaitingByTheDisk(reading, SleepsSoFar() - sleepsBefore)) {
      AddHelperForASlowDisk();
    }
  }
}

bool ReadAhead::ExamineSome(std::size_t consumed) {
  const std::uint64_t total = m_folder.size();
  std::uint64_t claimed = m_next.load(std::memory_order_relaxed);
  do {
    if (claimed >= total || claimed + kClaim > consumed + m_window) return false;
  } while (!m_next.compare_exchange_weak(claimed, claimed + kClaim, std::memory_order_relaxed));
  Fill(claimed, std::min(claimed + kClaim, total), m_surveyThreadsRecent);
  return true;
}

void ReadAhead::Fill(std::size_t first, std::size_t end, PaletteInterner::Recent& recent) {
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

ListingReads::ListingReads(PaletteInterner& palettes, unsigned threads, ReadAhead::Helpers helpers,
                           std::size_t mostEntries)
    : m_palettes(palettes), m_threadCount(threads), m_helpers(helpers), m_mostEntries(mostEntries) {
  // A batch is taken while it begins below mostEntries.
  m_batches.reserve(m_mostEntries / kWatchedBatch + 1);
}

ListingReads::~ListingReads() { EndHelpers(true); }

bool ListingReads::Listed(const GifFolder& folder, std::size_t first, std::string_view records) {
  if (first >= m_mostEntries || m_threadCount == 0 || m_stopping) {
    EndHelpers(true);
    LetGo(m_batches);
    return false;
  }
  Batch batch;
  try {
    batch = {std::string(records), std::make_unique<EntryExamined[]>(kWatchedBatch)};
  } catch (const std::bad_alloc&) {
    // The reads only speed the survey up: it reads ahead as usual instead.
    EndHelpers(true);
    LetGo(m_batches);
    return false;
  }
  bool startHelpers = false;
  {
    const std::lock_guard<std::mutex> held(m_lock);
    m_folder = &folder;
    m_batches.push_back(std::move(batch));
    startHelpers = !m_helpersStarted && !m_ending;
    m_helpersStarted = true;
  }
  m_listedMore.notify_one();
  // Helpers start with the first batch: a folder of a few entries is not
  // worth their starts.
  if (startHelpers) {
    for (unsigned t = 0; t < m_threadCount; ++t) AddHelper();
  }
  return true;
}

bool ListingReads::WillList(std::size_t count) {
  // As a listing in one piece would find: too few entries to be worth the
  // helpers' starts, or more than are kept.
  if (count >= kWatchedBatch && count <= m_mostEntries) return true;
  EndHelpers(true);
  return false;
}

bool ListingReads::ListingEnded(std::size_t count) {
  {
    const std::lock_guard<std::mutex> held(m_lock);
    m_listingEnded = true;
  }
  m_listedMore.notify_all();
  if (m_batches.empty() || count > m_mostEntries || m_stopping) {
    EndHelpers(true);
    LetGo(m_batches);
    return false;
  }
  m_placeOf.resize(count);
  return true;
}

void ListingReads::AddHelper() {
  const std::lock_guard<std::mutex> held(m_lock);
  if (m_ending || m_threads.size() >= kMostHelpersOnASlowDisk) return;
  try {
    m_threads.reserve(m_threads.size() + 1);
  } catch (const std::bad_alloc&) {
    return;
  }
  std::optional<std::thread> helper = TryStartThread([this] { Work(); });
  // The survey thread reads what no helper took.
  if (helper) m_threads.push_back(std::move(*helper));
}

void ListingReads::Work() {
  TakeADescriptorTableOfItsOwn();
  try {
    PaletteInterner::Recent recent;
    while (ReadBatch(recent, true)) {
    }
  } catch (const std::bad_alloc&) {
    // A helper that cannot allocate ends the reads, as if they had met
    // their limit: the survey reads ahead as usual instead.
    {
      const std::lock_guard<std::mutex> held(m_lock);
      m_stopping = true;
    }
    m_readMore.notify_all();
    m_listedMore.notify_all();
  }
}

bool ListingReads::ReadBatch(PaletteInterner::Recent& recent, bool waitForMore,
                             const std::function<bool()>& keepGoing) {
  std::unique_lock<std::mutex> held(m_lock);
  while (!m_stopping && m_taken == m_batches.size() && !m_listingEnded && waitForMore)
    m_listedMore.wait(held);
  if (m_stopping || m_taken == m_batches.size()) return false;
  const std::size_t first = m_taken * kWatchedBatch;
  Batch& batch = m_batches[m_taken++];
  held.unlock();
  std::array<std::array<std::uint8_t, kMaxReadBytes>, kClaim> buffers;
  std::array<StartOfFile, kClaim> starts;
  std::array<GifFolder::NameBuffer, kClaim> names;
  std::array<GifFolder::StartRequest, kClaim> requests;
  const char* at = batch.records.data();
  const char* const end = at + batch.records.size();
  for (std::size_t entry = first; at < end;) {
    const auto started = std::chrono::steady_clock::now();
    const long sleepsBefore = SleepsSoFar();
    std::size_t claimed = 0;
    for (; claimed < kClaim && at < end; ++claimed) {
      const GifFolder::ListedEntry listed = GifFolder::NextListed(at);
      // Opened by a name ended by a zero byte.
      std::memcpy(names[claimed].data(), listed.name.data(), listed.name.size());
      names[claimed][listed.name.size()] = '\0';
      requests[claimed] = {std::string_view(names[claimed].data(), listed.name.size()), listed.type,
                           buffers[claimed].data(), &starts[claimed]};
    }
    if (m_stopping) return false;
    m_folder->ReadStarts(std::span<const GifFolder::StartRequest>(requests.data(), claimed));
    for (std::size_t i = 0; i < claimed; ++i, ++entry) {
      batch.results[entry - first] = Judge(starts[i], buffers[i], m_palettes, recent);
    }
    m_entriesRead.fetch_add(claimed, std::memory_order_relaxed);
    if (m_palettes.size() > kMostPalettes || (keepGoing && !keepGoing())) {
      m_stopping = true;
      return false;
    }
    if (m_helpers == ReadAhead::Helpers::kMoreOnASlowDisk &&
        KeptWaitingByTheDisk(std::chrono::steady_clock::now() - started, SleepsSoFar() - sleepsBefore)) {
      AddHelper();
    }
  }
  LetGo(batch.records);
  held.lock();
  ++m_read;
  held.unlock();
  m_readMore.notify_all();
  return true;
}

bool ListingReads::Finish(const std::function<bool()>& keepGoing) {
  // Told at once that the listing is over, if its reads go on: a claim can
  // take long.
  if (!m_stopping && keepGoing && !keepGoing()) m_stopping = true;
  PaletteInterner::Recent recent;
  while (ReadBatch(recent, false, keepGoing)) {
  }
  // The helpers' last batches, with the question still asked meanwhile.
  for (std::unique_lock<std::mutex> held(m_lock); !m_stopping && m_read < m_taken;) {
    m_readMore.wait_for(held, kPatience);
    if (!keepGoing) continue;
    held.unlock();
    if (!keepGoing()) m_stopping = true;
    held.lock();
  }
  EndHelpers(m_stopping);
  // The helpers are gone: nothing is read any more.
  // Places are made only once the listing ended with every entry wanted.
  const bool whole = !m_stopping && !m_placeOf.empty();
  if (!whole) LetGoOfResults();
  return whole;
}

void ListingReads::EndHelpers(bool atOnce) {
  std::vector<std::thread> threads;
  {
    const std::lock_guard<std::mutex> held(m_lock);
    m_ending = true;
    if (atOnce) m_stopping = true;
    threads.swap(m_threads);
  }
  m_listedMore.notify_all();
  for (std::thread& thread : threads) thread.join();
}

}  // namespace hueward
