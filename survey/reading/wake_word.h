// A word one thread sleeps on until another bumps it: the survey thread waits
// for a helper, helpers wait for room. Only a sleeper costs the waker a
// system call.
#pragma once

#include <atomic>
#include <cstdint>

namespace hueward {

class WakeWord {
 public:
  std::uint32_t Ticket() const { return m_value.load(std::memory_order_seq_cst); }
  // Sleeps unless the word has moved on from ticket; may return early.
  void Sleep(std::uint32_t ticket);
  void WakeAll();

 private:
  std::atomic<std::uint32_t> m_value{0};
};

}  // namespace hueward
