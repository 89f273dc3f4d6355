// Starting a thread, which the system may refuse: a limit on processes, or
// too little address space for another stack. Threads here only ever speed
// things up or keep a window drawing, so a refusal is met by working
// without one, never by ending the program.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <thread>

namespace hueward {

// The cores this process may run on, which a container or taskset may keep
// below the machine's.
unsigned UsableCores();

// Starts work on a thread of its own; empty when the system refuses one.
std::optional<std::thread> TryStartThread(std::function<void()> work);

// Runs work(0) .. work(parts - 1), each part past the first on a thread of
// its own where the system gives one and here where it does not, and
// returns when every part is done.
void RunInParts(std::size_t parts, const std::function<void(std::size_t part)>& work);

// For tests: while one lives, thread starts past the first `allowed` are
// refused as the system would refuse them.
class RefuseThreadStartsForTesting {
 public:
  explicit RefuseThreadStartsForTesting(int allowed);
  RefuseThreadStartsForTesting(const RefuseThreadStartsForTesting&) = delete;
  RefuseThreadStartsForTesting& operator=(const RefuseThreadStartsForTesting&) = delete;
  ~RefuseThreadStartsForTesting();
};

}  // namespace hueward
