#include "survey/platform/thread_start.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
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
    if (g_startsAllowed.compare_exchange_weak(allowed, allowed - 1)) break;
  }
  try {
    return std::thread(std::move(work));
  } catch (const std::system_error&) {
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // no memory for the thread's own state
  }
}

void RunInParts(std::size_t parts, const std::function<void(std::size_t part)>& work) {
  // A part that fails (no memory) fails the whole, on the calling thread,
  // once every part has ended: no thread outlives the call.
  std::mutex lock;
  std::exception_ptr failed;
  const auto run = [&](std::size_t part) {
    try {
      work(part);
    } catch (...) {
      const std::lock_guard<std::mutex> held(lock);
      if (!failed) failed = std::current_exception();
    }
  };
  std::vector<std::thread> started;
  // Room first: a started thread is never dropped for want of it.
  started.reserve(parts);
  for (std::size_t part = 1; part < parts; ++part) {
    std::optional<std::thread> thread = TryStartThread([&run, part] { run(part); });
    if (thread) {
      started.push_back(std::move(*thread));
    } else {
      run(part);
    }
  }
  if (parts > 0) run(0);
  for (std::thread& thread : started) thread.join();
  if (failed) std::rethrow_exception(failed);
}

RefuseThreadStartsForTesting::RefuseThreadStartsForTesting(int allowed) { g_startsAllowed = allowed; }
RefuseThreadStartsForTesting::~RefuseThreadStartsForTesting() { g_startsAllowed = -1; }

}  // namespace hueward
