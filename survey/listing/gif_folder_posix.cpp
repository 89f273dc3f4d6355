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

std::unique_ptr<GifFolder> GifFolder::Open(const std::string& path, const ListingOperation& keepListing,
                                           ListingWatcher* watcher, ListingProblem* problem) {
  ListingProblem ignored;
  ListingProblem& told = problem != nullptr ? *problem : ignored;
  told = ListingProblem::kCannotOpen;
  if (path.empty()) return nullptr;
  int descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0 && errno == ENAMETOOLONG) descriptor = OpenFolderByComponents(path);
  if (descriptor < 0) {
    // The process's shortage, not the folder's.
    if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) told = ListingProblem::kOutOfResources;
    return nullptr;
  }
  std::unique_ptr<GifFolder> folder(new GifFolder(watcher));
  folder->m_descriptor = descriptor;
  told = ListingProblem::kNone;
  if (!folder->List(keepListing)) return nullptr;
  if (folder->m_cutShort) told = ListingProblem::kCutShort;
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
std::uint64_t PartStart(std::size_t p, std::size_t parts) {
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

}  // namespace

std::optional<bool> GifFolder::ListInParts(const ListingOperation& keepListing, PagedVector<char>& listed,
                                           std::size_t& count) {
  // ext4 lists a hashed (indexed) folder in the order of its names' hashes,
  // each entry at a position made of its hash, and a listing started at a
  // position gives every entry from there on; so ranges of positions can be
  // listed at once, and one after another they are the listing in one
  // piece, entry for entry in the same order. One thread lists about two
  // million entries a second: a folder of a million takes half a second.
  struct statfs system;
  struct stat folder;
  int flags = 0;
  if (fstatfs(m_descriptor, &system) != 0 || system.f_type != EXT4_SUPER_MAGIC) return std::nullopt;
  if (ioctl(m_descriptor, FS_IOC_GETFLAGS, &flags) != 0 || (flags & FS_INDEX_FL) == 0) return std::nullopt;
  // A folder of 4 GiB or more could hold more names than are kept: it is
  // listed in one piece, which stops where they end.
  if (fstat(m_descriptor, &folder) != 0 || folder.st_size < kPartsFrom || folder.st_size >= UINT32_MAX) {
    return std::nullopt;
  }
  const unsigned cores = UsableCores();
  if (cores < kManyCores && folder.st_size < kPartsOnFewCoresFrom) return std::nullopt;
  const std::size_t parts = std::min<std::size_t>(
      {cores, kMostParts, static_cast<std::size_t>(folder.st_size / kFolderBytesPerPart)});
  if (parts < 2) return std::nullopt;

  std::vector<ListedPart> listedParts(parts);
  const auto closeAll = [&] {
    for (ListedPart& part : listedParts) {
      if (part.descriptor >= 0) close(part.descriptor);
      part.descriptor = -1;
    }
  };
  for (std::size_t p = 0; p < parts; ++p) {
    ListedPart& part = listedParts[p];
    part.descriptor = openat(m_descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (part.descriptor < 0 ||
        lseek(part.descriptor, static_cast<off_t>(PartStart(p, parts)), SEEK_SET) < 0) {
      // Short of descriptors: the listing in one piece needs only one.
      closeAll();
      return std::nullopt;
    }
  }

  std::atomic<std::size_t> met{0};
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable changed;
  std::size_t finished = 0;
  // Progress is told on this thread, at every kListingBatch entries met, as
  // the listing in one piece tells it.
  std::size_t told = 0;
  bool givenUp = false;
  const auto tell = [&](std::size_t upTo) {
    while (!givenUp && told + kListingBatch <= upTo) {
      told += kListingBatch;
      if (keepListing && !keepListing(told)) {
        givenUp = true;
        stop = true;
      }
    }
  };
  const auto listRange = [&](ListedPart& part, std::size_t p, bool here) {
    const std::uint64_t end = PartStart(p + 1, parts);
    std::uint64_t position = PartStart(p, parts);
    alignas(dirent64) char buffer[32 * 1024];
    for (bool ended = false; !ended && !stop.load(std::memory_order_relaxed);) {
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
          PutRecord(part.records, name, entry->d_type);
          ++part.count;
        }
      }
      part.met += metHere;
      met += metHere;
      if (here) {
        tell(met.load());
      } else {
        { const std::lock_guard<std::mutex> held(lock); }
        changed.notify_one();
      }
    }
  };
  const auto listPart = [&](std::size_t p, bool here) {
    ListedPart& part = listedParts[p];
    try {
      listRange(part, p, here);
    } catch (const std::bad_alloc&) {
      // The part is left to the listing in one piece, on the calling thread.
      part.outOfMemory = true;
      stop = true;
    }
    close(part.descriptor);
    part.descriptor = -1;
    {
      const std::lock_guard<std::mutex> held(lock);
      ++finished;
    }
    changed.notify_one();
  };

  std::vector<std::thread> started;
  std::vector<std::size_t> onThisThread{0};
  // Room first: a started thread is never dropped for want of it.
  started.reserve(parts);
  onThisThread.reserve(parts);
  for (std::size_t p = 1; p < parts; ++p) {
    std::optional<std::thread> thread = TryStartThread([&listPart, p] { listPart(p, false); });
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
  } joined{started, stop};
  for (const std::size_t p : onThisThread) listPart(p, true);
  {
    std::unique_lock<std::mutex> held(lock);
    while (finished < parts) {
      changed.wait(held);
      held.unlock();
      tell(met.load());
      held.lock();
    }
  }
  if (givenUp) return false;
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
  tell(m_entriesMet);
  if (givenUp) return false;
  // Told before any is sent, the watcher of a folder too large for it to
  // keep is not sent the entries it would read and drop.
  if (m_watching) m_watching = m_watcher->WillList(records);
  listed.reserve(bytes);
  for (std::size_t p = 0; p < partsUsed; ++p) {
    ListedPart& part = listedParts[p];
    if (!KeepListedRecords(listed, count, std::string_view(part.records.data(), part.records.size()),
                           part.count)) {
      break;
    }
    LetGo(part.records);
  }
  return true;
}

}  // namespace hueward
