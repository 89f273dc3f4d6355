// Memory taken straight from the system rather than the heap, for blocks
// that must leave the process the moment they are let go of, in whole or
// page by page from the front.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace hueward {

// Empties a container and gives back its memory, which assigning {} to it
// would keep.
template <typename Container>
void LetGo(Container& container) {
  Container().swap(container);
}

// When a block's pages are given to the process: at the first touch of
// each, or all at once as it is mapped, on the mapping thread, so that the
// threads that write the block later take no page fault (which, many
// threads writing one block, queue on the kernel's lock of its page table).
enum class PagesAt { kFirstTouch, kMapping };

// Zeroed pages of at least bytes; throws std::bad_alloc when refused.
void* MapPages(std::size_t bytes, PagesAt pagesAt = PagesAt::kFirstTouch);
void UnmapPages(void* place, std::size_t bytes);

// Gives back the whole pages between begin and end, inside a block
// MapPages mapped: they must not be touched again (on Windows they are no
// longer there; elsewhere they would read as zeros).
void ReleaseWholePages(void* begin, void* end);

// For tests: while one lives, MapPages first asks refuse(), and throws
// std::bad_alloc when it answers true, as when the system refuses pages.
class RefusePagesForTesting {
 public:
  explicit RefusePagesForTesting(bool (*refuse)());
  RefusePagesForTesting(const RefusePagesForTesting&) = delete;
  RefusePagesForTesting& operator=(const RefusePagesForTesting&) = delete;
  ~RefusePagesForTesting();
};

// An allocator for the survey's large arrays: what they let go of leaves
// the process at once, where the heap would keep it for its next use, so
// that one array freed makes room for the next one made. Elements made
// without a value (resize, the size constructor) are left as they are, not
// zeroed: every one is written before it is read, and a large array is
// then written on the threads that fill it, where zeroing it took each of
// its pages' first touches on one thread.
template <typename T>
struct PageAllocator {
  using value_type = T;
  // Below this size the heap serves: a page for a few entries wastes more.
  static constexpr std::size_t kFromBytes = 64 * 1024;

  PageAllocator() = default;
  template <typename U>
  PageAllocator(const PageAllocator<U>&) {}  // NOLINT: converts as allocators do

  T* allocate(std::size_t n) {
    if (n * sizeof(T) < kFromBytes) return std::allocator<T>().allocate(n);
    return static_cast<T*>(MapPages(n * sizeof(T)));
  }
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
  void deallocate(T* place, std::size_t n) {
    if (n * sizeof(T) < kFromBytes) {
      std::allocator<T>().deallocate(place, n);
    } else {
      UnmapPages(place, n * sizeof(T));
    }
  }
  friend bool operator==(const PageAllocator&, const PageAllocator&) { return true; }
};

template <typename T>
using PagedVector = std::vector<T, PageAllocator<T>>;

// A block of bytes written once from the front and read once in the same
// order, whose pages go back to the system as the reading passes them.
class MappedBytes {
 public:
  MappedBytes() = default;
  explicit MappedBytes(std::size_t size);
  MappedBytes(MappedBytes&& other) noexcept;
  MappedBytes& operator=(MappedBytes&& other) noexcept;
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;
  ~MappedBytes();

  char* data() const { return m_data; }
  std::size_t size() const { return m_size; }

  // Gives back every whole page before offset; those bytes must not be
  // touched again.
  void ReleaseBefore(std::size_t offset);

 private:
  char* m_data = nullptr;
  std::size_t m_size = 0;
  std::size_t m_released = 0;  // bytes from the front already given back
};

}  // namespace hueward
