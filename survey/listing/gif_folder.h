// A folder as the survey sees it: its .gif entries listed, kept in name
// order, and the start of each read. The listing asks the system in
// gif_folder_posix.cpp and gif_folder_windows.cpp, the reads in
// reading/start_reads_posix.cpp and start_reads_windows.cpp; the order and
// the keeping of the names (gif_folder.cpp) are the same on both.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "survey/format/gif_header.h"
#include "survey/listing/listed_records.h"
#include "survey/platform/mapped_memory.h"

namespace hueward {

// True for a whole name that ends in ".gif" without regard to ASCII case;
// a name that is only ".gif" matches too.
bool MatchesGifPattern(std::string_view name);

enum class ReadStatus {
  kRead,          // the bytes are in the buffer (possibly fewer than asked for)
  kFailedToOpen,  // missing, unreadable, or not a regular file once opened
  // The reader, not the file, ran short: too many descriptors open in the
  // process or the system, or no memory for the open (EMFILE, ENFILE,
  // ENOMEM). The file may be fine; it is to be read again with what the
  // survey thread has.
  kOutOfResources,
  // Its data is stored online only (on Windows, as a sync client keeps it):
  // it was not opened, which would have downloaded it.
  kOnlineOnly,
};

struct StartOfFile {
  ReadStatus status = ReadStatus::kFailedToOpen;
  std::size_t length = 0;
};

// What kept a folder from being listed whole.
enum class ListingProblem {
  kNone,
  kCannotOpen,      // missing, not a folder, or not readable
  kCutShort,        // a read of the folder failed part way (a failing disk or
                    // share): the entries met before it are kept
  kOutOfResources,  // no descriptor (or memory) for the folder's own handle
};

// Told how many entries of every kind the listing has met so far; returns
// false to give the listing up.
using ListingOperation = std::function<bool(std::size_t met)>;

// How many entries the listing meets between two calls of its operation:
// about what one read of a folder gives, so that a slow (network) folder is
// given up within one read of being asked to.
inline constexpr std::size_t kListingBatch = 512;

class GifFolder;

#ifdef _WIN32
// For tests: while one lives, the listing gives each entry the attributes
// change returns from its name and the attributes the system listed, so
// that a test reaches attributes no program can set on a file of its own
// (those a sync client gives the files it keeps online only).
class ListedAttributesForTesting {
 public:
  using Change = std::function<unsigned long(std::string_view name, unsigned long listed)>;
  explicit ListedAttributesForTesting(Change change);
  ListedAttributesForTesting(const ListedAttributesForTesting&) = delete;
  ListedAttributesForTesting& operator=(const ListedAttributesForTesting&) = delete;
  ~ListedAttributesForTesting();
};
#endif

// How many entries a watcher of the listing is told of at a time: a helper
// waiting for the listing is woken once for this many.
inline constexpr std::size_t kWatchedBatch = 256;

// Told of the matching entries as the listing finds them, so that their
// files can be read while the folder is still being listed and sorted.
// Every call is made on the listing's thread except Placed, in this order:
// WillList (a listing in parts only, once every part is listed); Listed
// for each batch (its helpers read the folder from then on, before Open
// returns); ListingEnded as the sort begins; Listed for the last entries
// short of a batch; Placed for every entry as the names are kept; and
// FolderGone from the folder's destructor. A false from any of them ends
// the calls but FolderGone.
class ListingWatcher {
 public:
  virtual ~ListingWatcher() = default;
  // Entries first, first + 1, ... were listed, kWatchedBatch at a time but
  // for the last few; folder reads them (ReadStartOf). False: no more are
  // wanted, and none are sent.
  virtual bool Listed(const GifFolder& folder, std::size_t first, ListedRecords records) = 0;
  // A listing that finds its entries all at once (in parts, on several
  // threads) tells how many before it sends any. False: none are wanted,
  // and none are sent.
  virtual bool WillList(std::size_t count) = 0;
  // The listing is over, with count entries, of which those not yet sent
  // come next; true asks for them and for Placed, false for nothing more.
  virtual bool ListingEnded(std::size_t count) = 0;
  // The entry at place entry in name order was entry listed in the listing.
  // Called once for each entry, from several threads at once.
  virtual void Placed(std::size_t entry, std::size_t listed) = 0;
  // The folder is going: nothing may be read from it after this returns.
  virtual void FolderGone() = 0;
};

class GifFolder {
 public:
  // Opens the folder and lists its matching entries, without recursion.
  // Null when the folder does not exist or cannot be read, or when
  // keepListing said to give up. watcher, when given, must outlive the
  // folder. problem, when given, is told what kept the folder from being
  // listed whole (kNone for a listing given up); a folder cut short is
  // still given, with what was listed.
  static std::unique_ptr<GifFolder> Open(const std::string& path, const ListingOperation& keepListing = {},
                                         ListingWatcher* watcher = nullptr, ListingProblem* problem = nullptr);
  // For tests of the name order and the names kept: a folder as if its
  // listing had met names, in that order, each of type 0, kept and sorted as
  // Open keeps a listing. It has no files to read.
  static std::unique_ptr<GifFolder> FromNamesForTesting(const std::vector<std::string>& names);

  GifFolder(const GifFolder&) = delete;
  GifFolder& operator=(const GifFolder&) = delete;
  ~GifFolder();

  std::size_t size() const { return m_count; }
  // Every entry the listing met, matching or not.
  std::size_t EntriesMet() const { return m_entriesMet; }

  // Room for the longest name an entry can have and a zero byte after it.
  using NameBuffer = std::array<char, kLongestName + 1>;
  // The entry's name, written into buffer and ended there with a zero byte.
  std::string_view Name(std::size_t entry, NameBuffer& buffer) const;
  std::size_t NameSize(std::size_t entry) const { return m_lengths[entry]; }

  // Reads the first bytes of an entry into buffer, with one open, one read
  // and one close for a plain file, never blocking on a pipe or device.
  // Enough bytes to judge the header and hold its colour table are read, and
  // never more than the buffer.
  StartOfFile ReadStart(std::size_t entry, std::span<std::uint8_t, kMaxReadBytes> buffer) const;
  // The same for an entry given by its name (ended by a zero byte) and the
  // type the listing gave it.
  StartOfFile ReadStartOf(std::string_view name, unsigned char type,
                          std::span<std::uint8_t, kMaxReadBytes> buffer) const;

  // Several entries read at once, each as ReadStartOf reads it: where the
  // system has a ring of requests (io_uring), a few dozen system calls are
  // made in one, kMostStartsAtOnce files at a time. The names are ended by a
  // zero byte.
  struct StartRequest {
    std::string_view name;
    unsigned char type;
    std::uint8_t* buffer;  // kMaxReadBytes of room
    StartOfFile* start;
  };
  static constexpr std::size_t kMostStartsAtOnce = 16;
  void ReadStarts(std::span<const StartRequest> requests) const;
  // The same for entries first, first + 1, ... of the folder, count of them
  // (or as many as there are buffers and places for, or entries).
  void ReadStarts(std::size_t first, std::size_t count,
                  std::span<std::array<std::uint8_t, kMaxReadBytes>> buffers,
                  std::span<StartOfFile> starts) const;

  // Calls take(entry, name) for the first count entries in order, giving
  // the names' memory back as it passes them: once the names are copied
  // elsewhere they are not held twice. No name can be read afterwards.
  void TakeNames(std::size_t count,
                 const std::function<void(std::size_t entry, std::string_view name)>& take);
  // The same on several threads: the first count entries cut into parts of
  // whole runs (NamesPartBegin says where each begins), take(part, entry,
  // name) called for each part's entries in order, a part to a thread. The
  // names' memory is given back once every part is done.
  void TakeNamesInParts(
      std::size_t count, std::size_t parts,
      const std::function<void(std::size_t part, std::size_t entry, std::string_view name)>& take);
  // Where part p of parts of the first count entries begins; count for p = parts.
  static std::size_t NamesPartBegin(std::size_t count, std::size_t parts, std::size_t p);

 private:
  // The names are kept in order, in runs of kRun entries, each but a run's
  // first without the bytes it shares with the name before it: a folder of
  // numbered frames keeps about half of its names' bytes. An entry is found
  // from the start of its run, and its type is kept with its name.
  static constexpr std::size_t kRun = 8;

  explicit GifFolder(ListingWatcher* watcher) : m_watcher(watcher), m_watching(watcher != nullptr) {}
  bool List(const ListingOperation& keepListing);
  // The folder opened the system's way, not yet listed; null (and told
  // why) when it cannot be.
  static std::unique_ptr<GifFolder> OpenOnThisSystem(const std::string& path, ListingWatcher* watcher,
                                                     ListingProblem& told);
  // Set where a read of the folder failed part way.
  bool m_cutShort = false;
  // Adds a matching name and its type to what the listing found, telling
  // the watcher of each batch; false once the names reach the most that is
  // kept.
  bool KeepListed(PagedVector<char>& listed, std::size_t& count, std::string_view name, unsigned char type);
  // The same for records of matching entries.
  bool KeepListedRecords(PagedVector<char>& listed, std::size_t& count, ListedRecords records,
                         std::size_t recordCount);
#ifndef _WIN32
  // Lists a large folder in parts on several threads, where its file system
  // lets each part be listed on its own, into listed and count as List
  // would. Empty when the folder is not such a one, and nothing was done.
  std::optional<bool> ListInParts(const ListingOperation& keepListing, PagedVector<char>& listed,
                                  std::size_t& count);
#endif
  // Sorts what the listing found (count records of [length][type][name],
  // one after another) into name order and keeps it as above.
  void Arrange(const PagedVector<char>& listed, std::size_t count);
  // Tells the watcher of the entries listed since it was last told.
  void TellWatcher(const PagedVector<char>& listed, std::size_t count);
  // Rebuilds the entry's name in buffer; returns its type.
  unsigned char Decode(std::size_t entry, NameBuffer& buffer) const;

#ifdef _WIN32
  // The folder as a full path of the "\\?\" form, ending in a separator, in
  // UTF-16: names are joined to it as they stand, past the old length limit.
  std::wstring m_folder;
#else
  int m_descriptor = -1;
  // When the waits for files under leases end, on the steady clock in
  // nanoseconds; 0 until the first such file is met. Every reading thread
  // waits by this one deadline.
  mutable std::atomic<std::int64_t> m_leaseDeadline{0};
#endif
  std::size_t m_count = 0;
  // Each entry as [bytes shared with the name before][type][the rest].
  MappedBytes m_names;
  PagedVector<std::uint32_t> m_runs;  // where each run begins in m_names
  PagedVector<NameLength> m_lengths;
  std::size_t m_entriesMet = 0;
  ListingWatcher* m_watcher = nullptr;
  bool m_watching = false;      // the watcher still wants entries
  std::size_t m_toldUpTo = 0;   // entries the watcher was told of
  std::size_t m_toldBytes = 0;  // where the first of the rest begins
  // Where each part of a listing in parts begins in what it found: its
  // first record's offset and number, so that Arrange can go through the
  // parts at once. Empty for a listing in one piece.
  std::vector<std::pair<std::size_t, std::size_t>> m_listedParts;
};

}  // namespace hueward
