// The listing on POSIX systems: a folder descriptor, its entries read with
// getdents64, in one piece or, for a large hashed ext4 folder, in parts on
// several threads.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "survey/listing/gif_folder.h"
#include "survey/platform/thread_start.h"

namespace hueward {

namespace {

// Opens a folder one component at a time, relative to the one before, for
// paths longer than the system lets a single call take.
int OpenFolderByComponents(const std::string& path) {
  int current = open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::size_t start = 0;
  while (current >= 0 && start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      const std::string component = path.substr(start, end - start);
      const int next = openat(current, component.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      close(current);
      current = next;
    }
    start = end + 1;
  }
  if (current < 0) return -1;
  // The last one is opened again for reading, which a path-only handle is not.
  const int folder = openat(current, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  close(current);
  return folder;
}

}  // namespace

std::unique_ptr<GifFolder> GifFolder::OpenOnThisSystem(const std::string& path, ListingWatcher* watcher,
                                                       ListingProblem& told) {
  int descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0 && errno == ENAMETOOLONG) descriptor = OpenFolderByComponents(path);
  if (descriptor < 0) {
    // The process's shortage, not the folder's.
    if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) told = ListingProblem::kOutOfResources;
    return nullptr;
  }
  std::unique_ptr<GifFolder> folder(new GifFolder(watcher));
  folder->m_descriptor = descriptor;
  return folder;
}

GifFolder::~GifFolder() {
  if (m_watcher != nullptr) m_watcher->FolderGone();
  close(m_descriptor);
}

bool GifFolder::List(const ListingOperation& keepListing) {
  // [length][type][name] for every matching entry, in the listing's order.
  PagedVector<char> listed;
  std::size_t count = 0;
  if (const std::optional<bool> listedInParts = ListInParts(keepListing, listed, count)) {
    if (!*listedInParts) return false;
    Arrange(listed, count);
    return true;
  }
  // Read from the folder's own descriptor, which entries are opened
  // relative to whatever its position: a second one for the listing would
  // need a descriptor more, and be copied into the tables of the helpers
  // that start while the folder is listed.
  alignas(dirent64) char buffer[32 * 1024];
  for (bool full = false; !full;) {
    const ssize_t got = getdents64(m_descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A listing that fails part way (a failing disk or share) keeps what
      // came before and says so.
      m_cutShort = got < 0;
      break;
    }
    for (ssize_t at = 0; at < got && !full;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (entry->d_ino == 0) continue;  // deleted, as readdir skips it
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      if (++m_entriesMet % kListingBatch == 0 && keepListing && !keepListing(m_entriesMet)) return false;
      if (MatchesGifPattern(name) && !KeepListed(listed, count, name, entry->d_type)) full = true;
    }
  }
  Arrange(listed, count);
  return true;
}

namespace {

// A folder this large (some 8,000 entries) takes a thread 4 ms or more to
// list; below it, starting threads gains nothing.
constexpr off_t kPartsFrom = 256 << 10;
// On two or three cores, where the reads made while a folder is listed
// (ListingReads) take the other cores' time, only a folder too large for
// those reads (some 250,000 entries) is listed in parts: below that, in
// one piece measured 3 % faster on two cores.
constexpr unsigned kManyCores = 4;
constexpr off_t kPartsOnFewCoresFrom = 8 << 20;
// The least of the folder's bytes a part is given, and the most parts.
constexpr off_t kFolderBytesPerPart = 32 << 10;
constexpr std::size_t kMostParts = 16;

// Where part p of parts begins among the positions ext4 gives a hashed
// folder's entries: the upper 31 bits of the name's hash in the upper half
// of a 63-bit position, the lower half a second hash.
std::uint64_t PartBegin(std::size_t p, std::size_t parts) {
  if (p == parts) return UINT64_MAX;
  return ((std::uint64_t{p} << 31) / parts) << 32;
}

// One part's listing: its own descriptor of the folder, started at the
// part's first position, and what it found there.
struct ListedPart {
  int descriptor = -1;
  PagedVector<char> records;
  std::size_t count = 0;  // of records
  std::size_t met = 0;
  bool failed = false;
  bool outOfMemory = false;
};

// In how many parts a folder is listed, where its file system lets each
// part be listed on its own; 0 for a folder listed in one piece.
std::size_t PartsToListIn(int folder) {
  struct statfs system;
  struct stat info;
  int flags = 0;
  if (fstatfs(folder, &system) != 0 || system.f_type != EXT4_SUPER_MAGIC) return 0;
  if (ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0 || (flags & FS_INDEX_FL) == 0) return 0;
  // A folder of 4 GiB or more could hold more names than are kept: it is
  // listed in one piece, which stops where they end.
  if (fstat(folder, &info) != 0 || info.st_size < kPartsFrom || info.st_size >= UINT32_MAX) return 0;
  const unsigned cores = UsableCores();
  if (cores < kManyCores && info.st_size < kPartsOnFewCoresFrom) return 0;
  const std::size_t parts =
      std::min<std::size_t>({cores, kMostParts, static_cast<std::size_t>(info.st_size / kFolderBytesPerPart)});
  return parts < 2 ? 0 : parts;
}

// Gives each part a descriptor of the folder of its own, at the part's first
// position; false (and none) when the process is short of descriptors.
bool OpenParts(int folder, std::vector<ListedPart>& parts) {
  for (std::size_t p = 0; p < parts.size(); ++p) {
    ListedPart& part = parts[p];
    part.descriptor = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (part.descriptor < 0 ||
        lseek(part.descriptor, static_cast<off_t>(PartBegin(p, parts.size())), SEEK_SET) < 0) {
      for (ListedPart& opened : parts) {
        if (opened.descriptor >= 0) close(opened.descriptor);
        opened.descriptor = -1;
      }
      return false;
    }
  }
  return true;
}

// Every part listed at once, a thread each where the system gives one and
// on the calling thread where it does not. Progress is told on the calling
// thread, at every kListingBatch entries met, as the listing in one piece
// tells it.
class PartsListing {
 public:
  PartsListing(std::vector<ListedPart>& parts, const ListingOperation& keepListing)
      : m_parts(parts), m_keepListing(keepListing) {}

  // False when keepListing said to give up; no part's thread outlives it.
  bool ListAll() {
    std::vector<std::thread> started;
    std::vector<std::size_t> onThisThread{0};
    // Room first: a started thread is never dropped for want of it.
    started.reserve(m_parts.size());
    onThisThread.reserve(m_parts.size());
    for (std::size_t p = 1; p < m_parts.size(); ++p) {
      std::optional<std::thread> thread = TryStartThread([this, p] { ListPart(p, false); });
      if (thread) {
        started.push_back(std::move(*thread));
      } else {
        onThisThread.push_back(p);
      }
    }
    // Whatever happens here, no part outlives this call.
    struct Joined {
      std::vector<std::thread>& threads;
      std::atomic<bool>& stop;
      ~Joined() {
        stop = true;
        for (std::thread& thread : threads) thread.join();
      }
    } joined{started, m_stop};
    for (const std::size_t p : onThisThread) ListPart(p, true);
    std::unique_lock<std::mutex> held(m_lock);
    while (m_finished < m_parts.size()) {
      m_changed.wait(held);
      held.unlock();
      Tell(m_met.load());
      held.lock();
    }
    return !m_givenUp;
  }

  // Tells progress up to upTo entries met; false once it said to give up.
  bool Tell(std::size_t upTo) {
    while (!m_givenUp && m_told + kListingBatch <= upTo) {
      m_told += kListingBatch;
      if (m_keepListing && !m_keepListing(m_told)) {
        m_givenUp = true;
        m_stop = true;
      }
    }
    return !m_givenUp;
  }

 private:
  void ListPart(std::size_t p, bool here) {
    ListedPart& part = m_parts[p];
    try {
      ListRange(part, PartBegin(p, m_parts.size()), PartBegin(p + 1, m_parts.size()), here);
    } catch (const std::bad_alloc&) {
      // The part is left to the listing in one piece, on the calling thread.
      part.outOfMemory = true;
      m_stop = true;
    }
    close(part.descriptor);
    part.descriptor = -1;
    {
      const std::lock_guard<std::mutex> held(m_lock);
      ++m_finished;
    }
    m_changed.notify_one();
  }

  void ListRange(ListedPart& part, std::uint64_t position, std::uint64_t end, bool here) {
    alignas(dirent64) char buffer[32 * 1024];
    for (bool ended = false; !ended && !m_stop.load(std::memory_order_relaxed);) {
      const ssize_t got = getdents64(part.descriptor, buffer, sizeof buffer);
      if (got <= 0) {
        part.failed = got < 0;
        break;
      }
      std::size_t metHere = 0;
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        at += entry->d_reclen;
        // An entry is at the position the one before it gave as the next.
        if (position >= end) {
          ended = true;
          break;
        }
        position = static_cast<std::uint64_t>(entry->d_off);
        if (entry->d_ino == 0) continue;  // deleted, as readdir skips it
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        ++metHere;
        if (MatchesGifPattern(name)) {
          ListedRecords::Put(part.records, name, entry->d_type);
          ++part.count;
        }
      }
      part.met += metHere;
      m_met += metHere;
      if (here) {
        Tell(m_met.load());
      } else {
        { const std::lock_guard<std::mutex> held(m_lock); }
        m_changed.notify_one();
      }
    }
  }

  std::vector<ListedPart>& m_parts;
  const ListingOperation& m_keepListing;
  std::atomic<std::size_t> m_met{0};
  std::atomic<bool> m_stop{false};
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::size_t m_finished = 0;
  std::size_t m_told = 0;
  bool m_givenUp = false;
};

}  // namespace

std::optional<bool> GifFolder::ListInParts(const ListingOperation& keepListing, PagedVector<char>& listed,
                                           std::size_t& count) {
  // ext4 lists a hashed (indexed) folder in the order of its names' hashes,
  // each entry at a position made of its hash, and a listing started at a
  // position gives every entry from there on; so ranges of positions can be
  // listed at once, and one after another they are the listing in one
  // piece, entry for entry in the same order. One thread lists about two
  // million entries a second: a folder of a million takes half a second.
  const std::size_t parts = PartsToListIn(m_descriptor);
  if (parts == 0) return std::nullopt;
  std::vector<ListedPart> listedParts(parts);
  // Short of descriptors: the listing in one piece needs only one.
  if (!OpenParts(m_descriptor, listedParts)) return std::nullopt;
  PartsListing listing(listedParts, keepListing);
  if (!listing.ListAll()) return false;
  for (const ListedPart& part : listedParts) {
    if (part.outOfMemory) return std::nullopt;
  }

  // A part that failed ends the listing there, as a listing in one piece
  // ends where it fails, and says so.
  std::size_t partsUsed = parts, bytes = 0, records = 0;
  m_entriesMet = 0;
  for (std::size_t p = 0; p < partsUsed; ++p) {
    m_entriesMet += listedParts[p].met;
    bytes += listedParts[p].records.size();
    records += listedParts[p].count;
    if (listedParts[p].failed) {
      partsUsed = p + 1;
      m_cutShort = true;
    }
  }
  if (!listing.Tell(m_entriesMet)) return false;
  // Told before any is sent, the watcher of a folder too large for it to
  // keep is not sent the entries it would read and drop.
  if (m_watching) m_watching = m_watcher->WillList(records);
  if (!m_watching && bytes < UINT32_MAX) {
    // Each part copied into its place on a thread of its own (the copying
    // takes the first touch of every page of what was listed).
    m_listedParts.reserve(partsUsed + 1);
    for (std::size_t p = 0, at = 0; p < partsUsed; ++p) {
      m_listedParts.emplace_back(at, count);
      at += listedParts[p].records.size();
      count += listedParts[p].count;
    }
    listed.resize(bytes);
    RunInParts(partsUsed, [&](std::size_t p) {
      std::memcpy(listed.data() + m_listedParts[p].first, listedParts[p].records.data(),
                  listedParts[p].records.size());
      LetGo(listedParts[p].records);
    });
    m_listedParts.emplace_back(bytes, count);
    return true;
  }
  listed.reserve(bytes);
  for (std::size_t p = 0; p < partsUsed; ++p) {
    ListedPart& part = listedParts[p];
    if (!KeepListedRecords(listed, count, ListedRecords(std::string_view(part.records.data(), part.records.size())),
                           part.count)) {
      break;
    }
    LetGo(part.records);
  }
  return true;
}

}  // namespace hueward
