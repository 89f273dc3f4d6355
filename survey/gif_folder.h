// The one unit of the survey that talks to the operating system: listing a
// folder's .gif entries and reading the start of each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "survey/gif_header.h"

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

  std::size_t size() const { return m_entries.size(); }
  // Every entry the listing met, matching or not.
  std::size_t EntriesMet() const { return m_entriesMet; }
  std::string_view Name(std::size_t entry) const;

  // Reads the first bytes of an entry into buffer, with one open, one read
  // and one close for a plain file, never blocking on a pipe or device.
  // Enough bytes to judge the header and hold its colour table are read, and
  // never more than the buffer.
  StartOfFile ReadStart(std::size_t entry, std::span<std::uint8_t, kMaxReadBytes> buffer) const;

 private:
  // Eight bytes an entry: a folder of a million GIFs lists in 8 MB beside
  // its names.
  struct Entry {
    std::uint32_t offset;  // into m_names
    std::uint8_t length;   // names are at most 255 bytes
    std::uint8_t type;     // the listing's d_type
  };

  explicit GifFolder(int descriptor) : m_descriptor(descriptor) {}
  bool List(const ListingOperation& keepListing);
  void SortEntries();

  int m_descriptor;
  // All names in one block, so that memory grows with the matching names only.
  std::string m_names;
  std::vector<Entry> m_entries;
  std::size_t m_entriesMet = 0;
};

}  // namespace hueward
