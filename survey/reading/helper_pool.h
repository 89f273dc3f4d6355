// The threads that read a folder's files for the survey, one policy for
// every reader that has them: a number started at once; where the survey
// chose that number, one more whenever a helper's claim was kept waiting by
// the disk (a cold cache, a network share gives more the more reads are
// queued), up to kMostHelpersOnASlowDisk; each helper on a descriptor table
// of its own; all joined at the end. A helper the system will not start is
// done without: the survey thread reads what no helper took.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace hueward {

// Entries a helper claims at a time: fewer trips to what they share.
inline constexpr std::size_t kClaim = 8;

// How the number of helpers may change once started.
enum class HelperGrowth { kAsStarted, kMoreOnASlowDisk };

class HelperPool {
 public:
  static constexpr unsigned kMostHelpersOnASlowDisk = 64;

  // work is what each helper runs; it must end once its owner tells it to.
  HelperPool(HelperGrowth growth, std::function<void()> work);
  HelperPool(const HelperPool&) = delete;
  HelperPool& operator=(const HelperPool&) = delete;
  ~HelperPool() { Join(); }

  // Starts count more helpers, as many as the system lets it; returns how
  // many run in all. None once joined.
  unsigned Add(unsigned count);

  // A helper's claim, timed from its start: ClaimRead adds a helper when
  // reading it took long and put the helper to sleep as a disk does. The
  // sleeps are counted (a system call) only after a claim of the thread's
  // that took long, or on its first: a warm cache's claims then cost none.
  struct Claim {
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    long sleepsBefore = SleepsIfCounted();
  };
  void ClaimRead(const Claim& claim);

  // No helper is started from now on, and every one is joined (its owner
  // has told it to end).
  void Join();

  // How often the calling thread has gone to sleep of its own accord (0
  // where the system does not count it: no helper is added there).
  static long SleepsSoFar();
  // SleepsSoFar where the thread's last claim took long, else -1.
  static long SleepsIfCounted();

 private:
  unsigned AddHeld(unsigned count);  // m_lock held

  const HelperGrowth m_growth;
  const std::function<void()> m_work;
  std::mutex m_lock;  // helpers may start helpers
  std::vector<std::thread> m_threads;
  bool m_joined = false;
};

}  // namespace hueward
