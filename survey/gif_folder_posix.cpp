// The listing and the reads on POSIX systems: a folder descriptor, readdir,
// and each entry opened relative to the folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "survey/gif_folder.h"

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
                                           ListingWatcher* watcher) {
  if (path.empty()) return nullptr;
  int descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0 && errno == ENAMETOOLONG) descriptor = OpenFolderByComponents(path);
  if (descriptor < 0) return nullptr;
  std::unique_ptr<GifFolder> folder(new GifFolder(watcher));
  folder->m_descriptor = descriptor;
  if (!folder->List(keepListing)) return nullptr;
  return folder;
}

GifFolder::~GifFolder() {
  if (m_watcher != nullptr) m_watcher->FolderGone();
  close(m_descriptor);
}

bool GifFolder::List(const ListingOperation& keepListing) {
  // The stream gets a descriptor of its own, so that entries are opened
  // relative to m_descriptor whatever the stream does with its own.
  const int listing = dup(m_descriptor);
  if (listing < 0) return false;
  DIR* stream = fdopendir(listing);
  if (stream == nullptr) {
    close(listing);
    return false;
  }
  // [length][type][name] for every matching entry, in the listing's order.
  PagedVector<char> listed;
  std::size_t count = 0;
  errno = 0;
  while (const dirent* entry = readdir(stream)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (++m_entriesMet % kListingBatch == 0 && keepListing && !keepListing(m_entriesMet)) {
      closedir(stream);
      return false;
    }
    if (MatchesGifPattern(name) && !KeepListed(listed, count, name, entry->d_type)) break;
  }
  // A listing that fails part way ends the search there, as the platform's
  // search does; what was listed is kept.
  closedir(stream);
  Arrange(listed, count);
  return true;
}

namespace {

// How long a file under a lease (a file server's, or fcntl(F_SETLEASE)) is
// waited for: the first open asks the holder to let go, and holders answer
// within milliseconds; a holder that does not answer costs this much.
constexpr auto kLeaseWaitMs = 3000;
constexpr auto kLeaseRetryMs = 10;

int OpenRegularFile(int folder, const char* name) {
  // O_NONBLOCK guards against the entry having become a pipe or a device
  // since it was judged; on a file under a lease it makes the open fail
  // with EWOULDBLOCK while the lease is being broken, so it is tried again.
  for (int waited = 0;; waited += kLeaseRetryMs) {
    const int file = openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file >= 0 || errno != EWOULDBLOCK || waited >= kLeaseWaitMs) return file;
    usleep(kLeaseRetryMs * 1000);
  }
}

}  // namespace

int OpenFileToRead(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

void CloseFileToRead(int descriptor) {
  if (descriptor >= 0) close(descriptor);
}

StartOfFile GifFolder::ReadStartOf(std::string_view entryName, unsigned char type,
                                   std::span<std::uint8_t, kMaxReadBytes> buffer) const {
  const char* name = entryName.data();
  StartOfFile result;
  // Only regular files are opened: opening a pipe would release a process
  // blocked writing to it, and a device may do anything on open. The
  // listing's type tells most entries apart; links and entries of unknown
  // type are looked up, following links.
  bool regular = type == DT_REG;
  if (!regular) {
    if (type != DT_LNK && type != DT_UNKNOWN) return result;
    struct stat info;
    if (fstatat(m_descriptor, name, &info, 0) != 0 || !S_ISREG(info.st_mode)) return result;
  }
  const int file = OpenRegularFile(m_descriptor, name);
  if (file < 0) return result;
  // What was looked up may have been replaced since: checked once opened.
  if (!regular) {
    struct stat info;
    regular = fstat(file, &info) == 0 && S_ISREG(info.st_mode);
  }
  if (regular) {
    std::size_t length = 0;
    bool failed = false;
    // One read gives the whole start of any file on a local disk. Only when
    // it ends before the header's colour table is a second read asked for,
    // to tell the end of the file from a short read.
    while (length < buffer.size()) {
      const ssize_t got = read(file, buffer.data() + length, buffer.size() - length);
      if (got < 0) {
        if (errno == EINTR) continue;
        failed = true;
        break;
      }
      if (got == 0) break;
      length += static_cast<std::size_t>(got);
      if (HoldsHeaderAndTable(buffer.data(), length)) break;
    }
    if (!failed) result = {ReadStatus::kRead, length};
  }
  close(file);
  return result;
}

}  // namespace hueward
