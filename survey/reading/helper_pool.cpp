#include "survey/reading/helper_pool.h"

#ifndef _WIN32
#include <sched.h>
#include <sys/resource.h>
#endif

#include <new>
#include <optional>

#include "survey/platform/thread_start.h"

namespace hueward {
namespace {

// A claim kept waiting on the system: three in four of its entries or more
// put the helper to sleep, and they took this long. Waiting for a core does
// not count: more helpers would only make that worse.
constexpr auto kSlowClaim = std::chrono::microseconds(800);
constexpr long kSleepsOfASlowClaim = kClaim * 3 / 4;

// Every open and close takes the lock of the descriptor table it goes to;
// with one table for the process, helpers queue on it. Each helper gets a
// copy of its own (only the folder's descriptor is used from it). The copy
// holds what the process had open until the helper ends, with the survey.
// Where the system refuses, the shared table serves.
// Whether the calling thread's next claim counts its sleeps.
thread_local bool t_countSleeps = true;

void TakeADescriptorTableOfItsOwn() {
#ifndef _WIN32
  unshare(CLONE_FILES);
#endif
}

}  // namespace

HelperPool::HelperPool(HelperGrowth growth, std::function<void()> work)
    : m_growth(growth), m_work(std::move(work)) {}

long HelperPool::SleepsSoFar() {
#ifdef _WIN32
  return 0;
#else
  rusage usage;
  return getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : 0;
#endif
}

long HelperPool::SleepsIfCounted() { return t_countSleeps ? SleepsSoFar() : -1; }

unsigned HelperPool::Add(unsigned count) {
  const std::lock_guard<std::mutex> held(m_lock);
  return AddHeld(count);
}

unsigned HelperPool::AddHeld(unsigned count) {
  for (unsigned t = 0; t < count && !m_joined; ++t) {
    try {
      // Room first: a started thread is never dropped for want of it.
      m_threads.reserve(m_threads.size() + 1);
    } catch (const std::bad_alloc&) {
      break;  // helpers only speed the survey up
    }
    std::optional<std::thread> helper = TryStartThread([this] {
      TakeADescriptorTableOfItsOwn();
      m_work();
    });
    if (!helper) break;
    m_threads.push_back(std::move(*helper));
  }
  return static_cast<unsigned>(m_threads.size());
}

void HelperPool::ClaimRead(const Claim& claim) {
  const bool tookLong = std::chrono::steady_clock::now() - claim.started >= kSlowClaim;
  t_countSleeps = tookLong && m_growth == HelperGrowth::kMoreOnASlowDisk;
  if (!t_countSleeps || claim.sleepsBefore < 0 || SleepsSoFar() - claim.sleepsBefore < kSleepsOfASlowClaim) {
    return;
  }
  const std::lock_guard<std::mutex> held(m_lock);
  if (m_threads.size() < kMostHelpersOnASlowDisk) AddHeld(1);
}

void HelperPool::Join() {
  std::vector<std::thread> threads;
  {
    const std::lock_guard<std::mutex> held(m_lock);
    m_joined = true;
    threads.swap(m_threads);
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace hueward
