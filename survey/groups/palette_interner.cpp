#include "survey/groups/palette_interner.h"

#include <algorithm>
#include <cstring>
#include <new>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "survey/platform/mapped_memory.h"

namespace hueward {

namespace {
// Makes the object *slot points to unless another thread has; returns it.
template <typename T, typename Make, typename Drop>
T* MakeOnce(std::atomic<T*>& slot, Make make, Drop drop) {
  T* existing = slot.load(std::memory_order_acquire);
  if (existing != nullptr) return existing;
  T* made = make();
  if (slot.compare_exchange_strong(existing, made, std::memory_order_acq_rel)) return made;
  drop(made);
  return existing;
}
}  // namespace

// Chunks are mapped from the system, not taken from the heap: they are made
// on the reading threads, whose heaps a chunk let go of would go back to,
// where the groups made from them could not use the room. Mapped, a chunk
// let go of leaves the process.
PaletteInterner::Chunk* PaletteInterner::MapChunk() {
  return static_cast<Chunk*>(MapPages(CPaletteGroupTable::kBlockBytes));
}

// A chunk made before it is needed has its pages at once: written by every
// reading thread, a chunk whose pages came at each first touch kept them
// queued on the kernel's page-table lock (a fifth of a survey of 50,000
// palettes).
PaletteInterner::Chunk* PaletteInterner::MapChunkAhead() {
  return static_cast<Chunk*>(MapPages(CPaletteGroupTable::kBlockBytes, PagesAt::kMapping));
}

void PaletteInterner::UnmapChunk(Chunk* chunk) {
  UnmapPages(chunk, CPaletteGroupTable::kBlockBytes);
}

PaletteInterner::PaletteInterner()
    : m_shards(new Shard[std::size_t{1} << kShardBits]), m_pages(new std::atomic<Page*>[kPages]) {
  for (std::size_t p = 0; p < kPages; ++p) m_pages[p].store(nullptr, std::memory_order_relaxed);
}

PaletteInterner::~PaletteInterner() {
  const std::size_t made = size();
  for (std::size_t p = 0; p < kPages; ++p) {
    Page* page = m_pages[p].load(std::memory_order_relaxed);
    if (page == nullptr) continue;
    for (std::size_t c = 0; c < kPageChunks; ++c) {
      Chunk* chunk = page->chunks[c].load(std::memory_order_relaxed);
      if (chunk == nullptr) continue;
      const std::size_t first = (p * kPageChunks + c) * kChunk;
      for (std::size_t id = first; id < std::min(made, first + kChunk); ++id) chunk[id - first].~CPaletteGroup();
      UnmapChunk(chunk);
    }
    delete page;
  }
}

std::vector<CPaletteGroup*> PaletteInterner::HandOver() {
  std::vector<CPaletteGroup*> blocks;
  // Chunks are made in order, each before the next (one ahead, at most).
  std::size_t chunks = 0;
  while (chunks < kPages * kPageChunks) {
    Page* page = m_pages[chunks / kPageChunks].load(std::memory_order_acquire);
    if (page == nullptr || page->chunks[chunks % kPageChunks].load(std::memory_order_acquire) == nullptr) break;
    ++chunks;
  }
  blocks.reserve(chunks);  // the one step that may throw, before anything is handed
  for (std::size_t c = 0; c < chunks; ++c) {
    blocks.push_back(m_pages[c / kPageChunks].load(std::memory_order_relaxed)->chunks[c % kPageChunks].exchange(
        nullptr, std::memory_order_relaxed));
  }
  return blocks;
}

std::atomic<PaletteInterner::Chunk*>& PaletteInterner::ChunkSlot(std::size_t chunk) const {
  return m_pages[chunk / kPageChunks].load(std::memory_order_acquire)->chunks[chunk % kPageChunks];
}

void PaletteInterner::MakeChunk(std::size_t chunk, Chunk* (*map)()) {
  if (chunk / kPageChunks >= kPages) throw std::bad_alloc();
  Page* page = MakeOnce(
      m_pages[chunk / kPageChunks], [] { return new Page; }, [](Page* made) { delete made; });
  MakeOnce(page->chunks[chunk % kPageChunks], map, UnmapChunk);
}

Palette& PaletteInterner::Place(std::uint32_t id) noexcept {
  return (new (&ChunkSlot(id / kChunk).load(std::memory_order_acquire)[id % kChunk]) CPaletteGroup)->m_palette;
}

void PaletteInterner::PrepareChunk(std::size_t chunk) {
  try {
    MakeChunk(chunk, MapChunkAhead);
  } catch (const std::bad_alloc&) {
    // Made ahead only to spare page faults: it is made again when it is
    // needed, and a failure then is the survey's.
  }
}

const Palette& PaletteInterner::PaletteOf(std::uint32_t id) const {
  return ChunkSlot(id / kChunk).load(std::memory_order_acquire)[id % kChunk].m_palette;
}

std::uint32_t PaletteInterner::Intern(const Palette& palette, Recent& recent) {
  const std::uint64_t hash = XXH3_64bits(palette.data(), palette.size());
  Recent::Slot& slot = recent.m_slots[hash % Recent::kSlots];
  // A number this thread was given stays valid, and its palette unchanged.
  if (slot.idPlusOne != 0 && slot.hash == hash &&
      std::memcmp(PaletteOf(slot.idPlusOne - 1).data(), palette.data(), palette.size()) == 0) {
    return slot.idPlusOne - 1;
  }
  const std::uint32_t id = Interned(palette, hash);
  slot = {hash, id + 1};
  // Half way through a chunk the next one is made, by the one thread given
  // that number and outside every lock.
  if (id % kChunk == kChunk / 2) PrepareChunk(id / kChunk + 1);
  return id;
}

std::uint32_t PaletteInterner::Interned(const Palette& palette, std::uint64_t hash) {
  Shard& shard = m_shards[hash >> (64 - kShardBits)];
  const std::uint64_t tag = hash & 0xFFFFFFFFu;
  const std::lock_guard<std::mutex> held(shard.lock);
  if (2 * (shard.used + 1) > shard.slots.size()) {
    // Keep the load at most one half, so that probe runs stay short.
    std::vector<std::uint64_t> grown(std::max<std::size_t>(16, 2 * shard.slots.size()), 0);
    const std::size_t mask = grown.size() - 1;
    for (const std::uint64_t kept : shard.slots) {
      if (kept == 0) continue;
      std::size_t at = (kept & 0xFFFFFFFFu) & mask;
      while (grown[at] != 0) at = (at + 1) & mask;
      grown[at] = kept;
    }
    shard.slots = std::move(grown);
  }
  const std::size_t mask = shard.slots.size() - 1;
  std::size_t at = tag & mask;
  for (; shard.slots[at] != 0; at = (at + 1) & mask) {
    const std::uint64_t kept = shard.slots[at];
    if ((kept & 0xFFFFFFFFu) != tag) continue;
    const std::uint32_t id = static_cast<std::uint32_t>((kept >> 32) - 1);
    if (std::memcmp(PaletteOf(id).data(), palette.data(), palette.size()) == 0) return id;
  }
  // Numbers are handed out under the shard's lock only, so one shard's
  // palettes are in place before its index names them.
  // The number's chunk is made before the number is taken, so that every
  // number below size() has a group in place, whatever fails.
  std::uint32_t id = m_next.load(std::memory_order_relaxed);
  do {
    MakeChunk(id / kChunk);
  } while (!m_next.compare_exchange_weak(id, id + 1, std::memory_order_relaxed));
  Place(id) = palette;
  shard.slots[at] = (static_cast<std::uint64_t>(id) + 1) << 32 | tag;
  ++shard.used;
  return id;
}

}  // namespace hueward
