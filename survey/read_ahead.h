// Reading ahead: a few threads open and read the next entries' starts while
// the survey handles the current one. The survey still takes every entry in
// listing order, so its results and the order of its warnings do not change;
// only the waiting on the file system overlaps.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "survey/gif_folder.h"

namespace hueward {

class ReadAhead {
 public:
  // Reads the folder's entries with threads helpers, at most window entries
  // ahead of the one being handled, from entry first on. Nothing is read
  // before Start.
  ReadAhead(const GifFolder& folder, unsigned threads, std::size_t window, std::size_t first = 0);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

  // Starts the helpers that the system lets it; returns how many. With none,
  // Take would wait for ever: survey one entry at a time instead.
  unsigned Start();
  // Waits for entry's start (entries are taken in order, each once) and
  // gives its bytes, valid until the next call.
  StartOfFile Take(std::size_t entry, std::span<const std::uint8_t>& bytes);

  // How many helpers suit this machine: none on a single core.
  static unsigned SuitableThreads();

 private:
  struct Slot {
    std::atomic<std::uint64_t> filled{0};  // entry + 1 once read
    StartOfFile start;
    std::uint8_t bytes[kMaxReadBytes];
  };

  void Work();

  const GifFolder& m_folder;
  const std::size_t m_window;
  unsigned m_threadCount;
  std::unique_ptr<Slot[]> m_slots;
  std::atomic<std::uint64_t> m_next{0};      // the next entry a helper takes
  std::atomic<std::uint64_t> m_consumed{0};  // entries the survey is done with
  std::atomic<bool> m_stopping{false};
  std::vector<std::thread> m_threads;
};

}  // namespace hueward
