#include "survey/reading/wake_word.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#endif

namespace hueward {

#ifdef _WIN32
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
namespace {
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

}  // namespace hueward
