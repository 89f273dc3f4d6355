#include "survey/read_ahead.h"

#include <sched.h>

#include <algorithm>

#include "survey/thread_start.h"

namespace hueward {
namespace {
constexpr std::size_t kWakeEvery = 32;
}  // namespace

ReadAhead::ReadAhead(const GifFolder& folder, unsigned threads, std::size_t window, std::size_t first)
    : m_folder(folder), m_window(window), m_threadCount(threads), m_slots(new Slot[window]),
      m_next(first), m_consumed(first) {}

unsigned ReadAhead::Start() {
  for (unsigned t = 0; t < m_threadCount; ++t) {
    std::optional<std::thread> helper = TryStartThread([this] { Work(); });
    // Read-ahead only speeds the survey up: the helpers that could be
    // started are enough.
    if (!helper) break;
    m_threads.push_back(std::move(*helper));
  }
  return static_cast<unsigned>(m_threads.size());
}

ReadAhead::~ReadAhead() {
  m_stopping = true;
  // Wake helpers waiting for room in the window.
  m_consumed.fetch_add(m_window);
  m_consumed.notify_all();
  for (std::thread& thread : m_threads) thread.join();
}

unsigned ReadAhead::SuitableThreads() {
  // The cores this process may run on, which a container or taskset may
  // keep below the machine's.
  cpu_set_t allowed;
  unsigned cores = std::thread::hardware_concurrency();
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = static_cast<unsigned>(CPU_COUNT(&allowed));
  return cores <= 1 ? 0 : std::min(cores, 8u);
}

void ReadAhead::Work() {
  const std::uint64_t total = m_folder.size();
  for (;;) {
    const std::uint64_t entry = m_next.fetch_add(1);
    if (entry >= total) return;
    // Wait for room: the slot is free once the survey is past entry - window.
    for (std::uint64_t consumed = m_consumed.load(); entry >= consumed + m_window;
         consumed = m_consumed.load()) {
      if (m_stopping) return;
      m_consumed.wait(consumed);
    }
    if (m_stopping) return;
    Slot& slot = m_slots[entry % m_window];
    slot.start = m_folder.ReadStart(entry, std::span<std::uint8_t, kMaxReadBytes>(slot.bytes));
    slot.filled.store(entry + 1, std::memory_order_release);
    slot.filled.notify_one();
  }
}

StartOfFile ReadAhead::Take(std::size_t entry, std::span<const std::uint8_t>& bytes) {
  // The survey is done with the entry before: its slot may be refilled. The
  // helpers waiting for room are woken only now and then, so that the survey
  // does not pay a wake-up for every entry, and always before it waits.
  m_consumed.store(entry, std::memory_order_release);
  if (entry % kWakeEvery == 0) m_consumed.notify_all();
  Slot& slot = m_slots[entry % m_window];
  std::uint64_t filled = slot.filled.load(std::memory_order_acquire);
  if (filled != entry + 1) m_consumed.notify_all();
  for (; filled != entry + 1; filled = slot.filled.load(std::memory_order_acquire)) {
    slot.filled.wait(filled, std::memory_order_acquire);
  }
  bytes = std::span<const std::uint8_t>(slot.bytes, slot.start.length);
  return slot.start;
}

}  // namespace hueward
