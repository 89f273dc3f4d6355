/*
 * Maps, trims and unmaps memory in whole pages through the system's own calls, on Windows and
 * elsewhere. MapPages and UnmapPages handle entire blocks, and ReleasePages drops pages inside one
 * while its addresses stay reserved. MappedBytes owns one block, remembers how much of its front
 * is gone, and unmaps the rest when destroyed.
 */
#include "survey/platform/mapped_memory.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

namespace hueward {
namespace {

std::size_t PageSize() {
#ifdef _WIN32
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  return system.dwPageSize;
#else
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// Gives back whole pages inside a block mapped by MapPages, keeping the
// block's address range until it is unmapped.
void ReleasePages(void* place, std::size_t bytes) {
  // With a size of 0, VirtualFree would decommit the whole block if place were its start.
  if (bytes == 0) return;
#ifdef _WIN32
  VirtualFree(place, bytes, MEM_DECOMMIT);
#else
  madvise(place, bytes, MADV_DONTNEED);
#endif
}

// Atomic because MapPages may run on several threads. One hook is held at a time, and the guard's
// destructor clears it without restoring an earlier one.
std::atomic<bool (*)()> g_refusePages{nullptr};

}  // namespace

RefusePagesForTesting::RefusePagesForTesting(bool (*refuse)()) { g_refusePages = refuse; }
RefusePagesForTesting::~RefusePagesForTesting() { g_refusePages = nullptr; }

void* MapPages(std::size_t bytes, PagesAt pagesAt) {
  if (bool (*refuse)() = g_refusePages.load(std::memory_order_relaxed); refuse != nullptr && refuse()) {
    throw std::bad_alloc();
  }
#ifdef _WIN32
  (void)pagesAt;  // committed pages are the system's to place
  void* place = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (place == nullptr) throw std::bad_alloc();
#else
  const int populate = pagesAt == PagesAt::kMapping ? MAP_POPULATE : 0;
  void* place = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | populate, -1, 0);
  if (place == MAP_FAILED) throw std::bad_alloc();
#endif
  return place;
}

void UnmapPages(void* place, std::size_t bytes) {
  if (place == nullptr || bytes == 0) return;
#ifdef _WIN32
  // MEM_RELEASE requires a size of 0 and the address VirtualAlloc returned.
  VirtualFree(place, 0, MEM_RELEASE);
#else
  munmap(place, bytes);
#endif
}

void ReleaseWholePages(void* begin, void* end) {
  static const std::uintptr_t page = PageSize();
  // Rounds the start up and the end down, so that pages shared with neighbouring data stay. With
  // 4096-byte pages, 5000 to 13000 releases only 8192 to 12288.
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
  const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(end) / page * page;
  if (to > from) ReleasePages(reinterpret_cast<void*>(from), to - from);
}

// The system refuses a mapping of zero bytes, so an empty block holds null instead.
MappedBytes::MappedBytes(std::size_t size)
    : m_data(size == 0 ? nullptr : static_cast<char*>(MapPages(size))), m_size(size) {}

MappedBytes::MappedBytes(MappedBytes&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_released(std::exchange(other.m_released, 0)) {}

MappedBytes& MappedBytes::operator=(MappedBytes&& other) noexcept {
  // The old block ends up in taken and is unmapped on return; moving an object onto itself leaves
  // it intact.
  MappedBytes taken(std::move(other));
  std::swap(m_data, taken.m_data);
  std::swap(m_size, taken.m_size);
  std::swap(m_released, taken.m_released);
  return *this;
}

MappedBytes::~MappedBytes() { UnmapPages(m_data, m_size); }

void MappedBytes::ReleaseBefore(std::size_t offset) {
  static const std::size_t page = PageSize();
  // The page holding offset stays, as its later bytes may be unread: with 4096-byte pages, 10000
  // releases up to 8192, and 12000 after that releases nothing more.
  const std::size_t upTo = std::min(offset, m_size) / page * page;
  if (upTo <= m_released) return;
  ReleasePages(m_data + m_released, upTo - m_released);
  m_released = upTo;
}

}  // namespace hueward
