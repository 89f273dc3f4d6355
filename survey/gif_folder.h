// The one unit of the survey that talks to the operating system: listing a
// folder's .gif entries and reading the start of each.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "survey/gif_header.h"
#include "survey/mapped_memory.h"

namespace hueward {

// True for a whole name that ends in ".gif" without regard to ASCII case;
// a name that is only ".gif" matches too.
bool MatchesGifPattern(std::string_view name);

enum class ReadStatus {
  kRead,          // the bytes are in the buffer (possibly fewer than asked for)
  kFailedToOpen,  // missing, unreadable, or not a regular file once opened
};

struct StartOfFile {
  ReadStatus status = ReadStatus::kFailedToOpen;
  std::size_t length = 0;
};

// Told how many entries of every kind the listing has met so far; returns
// false to give the listing up.
using ListingOperation = std::function<bool(std::size_t met)>;

// How many entries the listing meets between two calls of its operation:
// about what one read of a folder gives, so that a slow (network) folder is
// given up within one read of being asked to.
inline constexpr std::size_t kListingBatch = 512;

class GifFolder {
 public:
  // Opens the folder and lists its matching entries, without recursion.
  // Null when the folder does not exist or cannot be read, or when
  // keepListing said to give up.
  static std::unique_ptr<GifFolder> Open(const std::string& path, const ListingOperation& keepListing = {});

  GifFolder(const GifFolder&) = delete;
  GifFolder& operator=(const GifFolder&) = delete;
  ~GifFolder();

  std::size_t size() const { return m_count; }
  // Every entry the listing met, matching or not.
  std::size_t EntriesMet() const { return m_entriesMet; }

  // Room for the longest name an entry can have and a zero byte after it.
  using NameBuffer = std::array<char, 256>;
  // The entry's name, written into buffer and ended there with a zero byte.
  std::string_view Name(std::size_t entry, NameBuffer& buffer) const;
  std::size_t NameSize(std::size_t entry) const { return m_lengths[entry]; }

  // Reads the first bytes of an entry into buffer, with one open, one read
  // and one close for a plain file, never blocking on a pipe or device.
  // Enough bytes to judge the header and hold its colour table are read, and
  // never more than the buffer.
  StartOfFile ReadStart(std::size_t entry, std::span<std::uint8_t, kMaxReadBytes> buffer) const;

  // Calls take(entry, name) for the first count entries in order, giving
  // the names' memory back as it passes them: once the names are copied
  // elsewhere they are not held twice. No name can be read afterwards.
  void TakeNames(std::size_t count, const std::function<void(std::size_t entry, std::string_view name)>& take);

 private:
  // The names are kept in order, in runs of kRun entries, each but a run's
  // first without the bytes it shares with the name before it: a folder of
  // numbered frames keeps a third of its names' bytes. An entry is found
  // from the start of its run, and its type is kept with its name.
  static constexpr std::size_t kRun = 8;

  explicit GifFolder(int descriptor) : m_descriptor(descriptor) {}
  bool List(const ListingOperation& keepListing);
  // Sorts what the listing found (count records of [length][type][name],
  // one after another) into name order and keeps it as above.
  void Arrange(const PagedVector<char>& listed, std::size_t count);
  // Rebuilds the entry's name in buffer; returns its type.
  unsigned char Decode(std::size_t entry, NameBuffer& buffer) const;

  int m_descriptor;
  std::size_t m_count = 0;
  // Each entry as [bytes shared with the name before][type][the rest].
  MappedBytes m_names;
  PagedVector<std::uint32_t> m_runs;  // where each run begins in m_names
  PagedVector<std::uint8_t> m_lengths;  // names are at most 255 bytes
  std::size_t m_entriesMet = 0;
};

}  // namespace hueward
