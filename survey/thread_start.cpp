#include "survey/thread_start.h"

#include <atomic>
#include <system_error>

namespace hueward {
namespace {
// How many more starts may succeed; negative when none is refused.
std::atomic<int> g_startsAllowed{-1};
}  // namespace

std::optional<std::thread> TryStartThread(std::function<void()> work) {
  for (int allowed = g_startsAllowed.load(); allowed >= 0;) {
    if (allowed == 0) return std::nullopt;
    if (g_startsAllowed.compare_exchange_weak(allowed, allowed - 1)) break;
  }
  try {
    return std::thread(std::move(work));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

RefuseThreadStartsForTesting::RefuseThreadStartsForTesting(int allowed) { g_startsAllowed = allowed; }
RefuseThreadStartsForTesting::~RefuseThreadStartsForTesting() { g_startsAllowed = -1; }

}  // namespace hueward
