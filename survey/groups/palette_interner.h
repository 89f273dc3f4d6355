// Distinct palettes, numbered as they are first found, shared by the threads
// that read a folder: each thread turns the palette it read into a number,
// so that the survey thread groups files by a number instead of by 768 bytes
// that another core wrote. Each palette is put in the group it will be the
// palette of, where it stays: the groups are made in place (GroupFormer),
// so that no palette is copied twice.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "survey/groups/palette_group.h"

namespace hueward {

class PaletteInterner {
 public:
  // Palettes are kept in chunks of this many, each a block of groups.
  static constexpr std::size_t kChunk = CPaletteGroupTable::kBlock;

  // What one thread has interned lately: found again without taking a lock
  // that every thread of a folder of few palettes would queue on.
  class Recent {
   public:
    Recent() : m_slots(new Slot[kSlots]()) {}

   private:
    friend class PaletteInterner;
    static constexpr std::size_t kSlots = 256;
    struct Slot {
      std::uint64_t hash;
      std::uint32_t idPlusOne;  // 0: empty
    };
    std::unique_ptr<Slot[]> m_slots;
  };

  PaletteInterner();
  PaletteInterner(const PaletteInterner&) = delete;
  PaletteInterner& operator=(const PaletteInterner&) = delete;
  ~PaletteInterner();

  // The palette's number: the same for equal palettes (all 768 bytes), a
  // new one, counted from 0, for each palette not met before. Safe to call
  // from several threads at once. Past 2^28 palettes (200 GB of them) it
  // throws std::bad_alloc.
  std::uint32_t Intern(const Palette& palette, Recent& recent);
  // How many palettes have been numbered so far.
  std::size_t size() const { return m_next.load(std::memory_order_relaxed); }
  // The palette numbered id, by a thread that has seen id come back from
  // Intern (or that was told it after).
  const Palette& PaletteOf(std::uint32_t id) const;
  // Once no thread interns: hands over the blocks of groups, in which the
  // group of the palette numbered id is at place id (of blocks[id / kChunk])
  // and holds nothing but its palette; places up to size() - 1 hold a
  // group. Nothing but size() may be asked of the interner afterwards.
  std::vector<CPaletteGroup*> HandOver();

 private:
  static constexpr unsigned kShardBits = 6;

  struct alignas(64) Shard {
    std::mutex lock;
    // Open addressing: each slot holds id + 1 (0 is empty) and 32 bits of
    // the palette's hash, compared before the palette.
    std::vector<std::uint64_t> slots;
    std::size_t used = 0;
  };
  // A chunk: kChunk places of groups, made (a group constructed) as each is
  // numbered.
  using Chunk = CPaletteGroup;
  // Chunks are found through pages of pointers, made as they are needed, so
  // that a survey of ten palettes keeps one page and one chunk.
  static constexpr std::size_t kPageChunks = 1024;
  static constexpr std::size_t kPages = 4096;
  struct Page {
    std::array<std::atomic<Chunk*>, kPageChunks> chunks{};
  };

  static Chunk* MapChunk();
  static Chunk* MapChunkAhead();
  // Makes the chunk that will hold palettes numbered from chunk * kChunk.
  void PrepareChunk(std::size_t chunk);
  static void UnmapChunk(Chunk* chunk);
  // Makes the chunk that holds the palettes numbered from chunk * kChunk,
  // mapped by map, unless it is made (std::bad_alloc when it cannot be).
  void MakeChunk(std::size_t chunk, Chunk* (*map)() = MapChunk);
  // The group of id made in its chunk, made already; its palette to fill.
  Palette& Place(std::uint32_t id) noexcept;
  std::uint32_t Interned(const Palette& palette, std::uint64_t hash);
  std::atomic<Chunk*>& ChunkSlot(std::size_t chunk) const;

  std::unique_ptr<Shard[]> m_shards;
  std::unique_ptr<std::atomic<Page*>[]> m_pages;
  std::atomic<std::uint32_t> m_next{0};
};

}  // namespace hueward
