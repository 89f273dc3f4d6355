/*
 * Takes zeroed memory straight from the kernel as private anonymous mappings, held by an owner
 * that can be moved and can give its front pages back early.
 */
#include "survey/mapped_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <utility>

namespace hueward {

void* MapPages(std::size_t bytes) {
  void* place = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (place == MAP_FAILED) throw std::bad_alloc();
  return place;
}

void UnmapPages(void* place, std::size_t bytes) {
  if (place != nullptr && bytes > 0) munmap(place, bytes);
}

MappedBytes::MappedBytes(std::size_t size)
    : m_data(size == 0 ? nullptr : static_cast<char*>(MapPages(size))), m_size(size) {}

MappedBytes::MappedBytes(MappedBytes&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_released(std::exchange(other.m_released, 0)) {}

MappedBytes& MappedBytes::operator=(MappedBytes&& other) noexcept {
  // The old mapping leaves with taken; a move onto itself swaps its own mapping back.
  MappedBytes taken(std::move(other));
  std::swap(m_data, taken.m_data);
  std::swap(m_size, taken.m_size);
  std::swap(m_released, taken.m_released);
  return *this;
}

// Starts past what ReleaseBefore already unmapped; a moved-from owner has size 0, which UnmapPages
// skips.
MappedBytes::~MappedBytes() { UnmapPages(m_data + m_released, m_size - m_released); }

void MappedBytes::ReleaseBefore(std::size_t offset) {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Rounded down to a page boundary, so the byte at offset stays mapped: with 4096-byte pages,
  // offset 10000 releases the first 8192 bytes.
  const std::size_t upTo = std::min(offset, m_size) / page * page;
  if (upTo <= m_released) return;
  UnmapPages(m_data + m_released, upTo - m_released);
  m_released = upTo;
}

}  // namespace hueward
