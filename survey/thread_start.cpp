/*
 * Counts the cores the process may use, and starts threads in a way that copes with a refusal.
 * RunInParts asks TryStartThread for a thread per part after the first and does a refused part
 * itself, so the work gets done with however few threads. The shared g_startsAllowed lets a test
 * make starts fail.
 */
#include "survey/thread_start.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <system_error>
#include <vector>

namespace hueward {
namespace {
// How many more starts may succeed; negative when none is refused.
std::atomic<int> g_startsAllowed{-1};
}  // namespace

unsigned UsableCores() {
#ifdef _WIN32
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(__builtin_popcountll(process));
  }
#else
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

std::optional<std::thread> TryStartThread(std::function<void()> work) {
  for (int allowed = g_startsAllowed.load(); allowed >= 0;) {
    if (allowed == 0) return std::nullopt;
    // A failed exchange reloads allowed, so the loop tests for zero again: two threads cannot both
    // take the last start.
    if (g_startsAllowed.compare_exchange_weak(allowed, allowed - 1)) break;
  }
  try {
    return std::thread(std::move(work));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

void RunInParts(std::size_t parts, const std::function<void(std::size_t part)>& work) {
  std::vector<std::thread> started;
  for (std::size_t part = 1; part < parts; ++part) {
    std::optional<std::thread> thread = TryStartThread([&work, part] { work(part); });
    if (thread) {
      started.push_back(std::move(*thread));
    } else {
      work(part);
    }
  }
  // Part 0 runs on the calling thread. The joins must follow before returning, as the threads hold
  // work by reference.
  if (parts > 0) work(0);
  for (std::thread& thread : started) thread.join();
}

RefuseThreadStartsForTesting::RefuseThreadStartsForTesting(int allowed) { g_startsAllowed = allowed; }
RefuseThreadStartsForTesting::~RefuseThreadStartsForTesting() { g_startsAllowed = -1; }

}  // namespace hueward
