#include "survey/groups/palette_interner.h"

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
  return new (MapPages(sizeof(Chunk))) Chunk;  // the mapping is zeros already
}

void PaletteInterner::UnmapChunk(Chunk* chunk) {
  UnmapPages(chunk, sizeof(Chunk));
}

PaletteInterner::PaletteInterner()
    : m_shards(new Shard[std::size_t{1} << kShardBits]), m_pages(new std::atomic<Page*>[kPages]) {
  for (std::size_t p = 0; p < kPages; ++p) m_pages[p].store(nullptr, std::memory_order_relaxed);
}

PaletteInterner::~PaletteInterner() {
  for (std::size_t p = 0; p < kPages; ++p) {
    Page* page = m_pages[p].load(std::memory_order_relaxed);
    if (page == nullptr) continue;
    for (std::atomic<Chunk*>& chunk : page->chunks) UnmapChunk(chunk.load(std::memory_order_relaxed));
    delete page;
  }
}

std::atomic<PaletteInterner::Chunk*>& PaletteInterner::ChunkSlot(std::size_t chunk) const {
  return m_pages[chunk / kPageChunks].load(std::memory_order_acquire)->chunks[chunk % kPageChunks];
}

Palette& PaletteInterner::Place(std::uint32_t id) {
  const std::size_t chunk = id / kChunk;
  if (chunk / kPageChunks >= kPages) throw std::bad_alloc();
  Page* page = MakeOnce(
      m_pages[chunk / kPageChunks], [] { return new Page; }, [](Page* made) { delete made; });
  return MakeOnce(page->chunks[chunk % kPageChunks], MapChunk, UnmapChunk)->palettes[id % kChunk];
}

const Palette& PaletteInterner::PaletteOf(std::uint32_t id) const {
  return ChunkSlot(id / kChunk).load(std::memory_order_acquire)->palettes[id % kChunk];
}

void PaletteInterner::ReleaseChunk(std::size_t chunk) {
  UnmapChunk(ChunkSlot(chunk).exchange(nullptr, std::memory_order_acq_rel));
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
  const std::uint32_t id = m_next.fetch_add(1, std::memory_order_relaxed);
  Place(id) = palette;
  shard.slots[at] = (static_cast<std::uint64_t>(id) + 1) << 32 | tag;
  ++shard.used;
  return id;
}

}  // namespace hueward
