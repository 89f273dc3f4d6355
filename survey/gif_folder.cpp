#include "survey/gif_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace hueward {
namespace {

unsigned char FoldCase(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

}  // namespace

bool MatchesGifPattern(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view suffix = name.substr(name.size() - 4);
  return suffix[0] == '.' && FoldCase(suffix[1]) == 'G' && FoldCase(suffix[2]) == 'I' &&
         FoldCase(suffix[3]) == 'F';
}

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

std::unique_ptr<GifFolder> GifFolder::Open(const std::string& path, const ListingOperation& keepListing) {
  if (path.empty()) return nullptr;
  int descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0 && errno == ENAMETOOLONG) descriptor = OpenFolderByComponents(path);
  if (descriptor < 0) return nullptr;
  std::unique_ptr<GifFolder> folder(new GifFolder(descriptor));
  if (!folder->List(keepListing)) return nullptr;
  return folder;
}

GifFolder::~GifFolder() { close(m_descriptor); }

std::string_view GifFolder::Name(std::size_t entry) const {
  const Entry& e = m_entries[entry];
  return std::string_view(m_names).substr(e.offset, e.length);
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
  errno = 0;
  while (const dirent* entry = readdir(stream)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (++m_entriesMet % kListingBatch == 0 && keepListing && !keepListing(m_entriesMet)) {
      closedir(stream);
      return false;
    }
    if (MatchesGifPattern(name)) {
      // Past 4 GiB of names the listing stops, as a failing search would.
      if (name.size() > 255 || m_names.size() + name.size() >= UINT32_MAX) break;
      m_entries.push_back({static_cast<std::uint32_t>(m_names.size()),
                           static_cast<std::uint8_t>(name.size()), entry->d_type});
      m_names += name;
      m_names += '\0';  // so that each name can be passed to openat as it stands
    }
  }
  // A listing that fails part way ends the search there, as the platform's
  // search does; what was listed is kept.
  closedir(stream);
  // What growing left spare goes back before the survey adds its own.
  m_names.shrink_to_fit();
  m_entries.shrink_to_fit();

  SortEntries();
  return true;
}

namespace {

// Eight bytes of a name from depth on, a-z folded to A-Z, as a number that
// orders as the bytes do; past the name's end the bytes count as zero, which
// orders before every byte a name can hold.
std::uint64_t FoldedChunk(const char* name, std::size_t length, std::size_t depth) {
  std::uint8_t bytes[8] = {};
  if (depth < length) std::memcpy(bytes, name + depth, std::min<std::size_t>(8, length - depth));
  std::uint64_t key = 0;
  for (const std::uint8_t byte : bytes) key = key << 8 | FoldCase(byte);
  return key;
}

}  // namespace

void GifFolder::SortEntries() {
  // The order the folder search yields names in: byte by byte with ASCII a-z
  // folded to A-Z, ties broken by the raw bytes. It does not depend on the
  // file system, so every group's file list and every report can be
  // reproduced. The names are sorted sixteen folded bytes at a time,
  // compared as two numbers: first by their first sixteen (taken in one
  // pass over the names as they lie), then each run that ties by the next
  // sixteen, and so on; names equal once folded go by their raw bytes.
  constexpr std::size_t kStep = 16;
  struct Keyed {
    std::uint64_t high, low;
    Entry entry;
  };
  const char* names = m_names.data();
  const auto keyAt = [names](Keyed& k, std::size_t depth) {
    k.high = FoldedChunk(names + k.entry.offset, k.entry.length, depth);
    k.low = FoldedChunk(names + k.entry.offset, k.entry.length, depth + 8);
  };
  const auto byKey = [](const Keyed& a, const Keyed& b) { return a.high != b.high ? a.high < b.high : a.low < b.low; };
  std::vector<Keyed> keyed;
  keyed.reserve(m_entries.size());
  for (const Entry& e : m_entries) {
    keyed.push_back({0, 0, e});
    keyAt(keyed.back(), 0);
  }
  struct Run {
    std::size_t begin, end, depth;
  };
  std::vector<Run> runs{{0, keyed.size(), 0}};
  while (!runs.empty()) {
    const Run run = runs.back();
    runs.pop_back();
    const auto at = [&](std::size_t i) { return keyed.begin() + static_cast<std::ptrdiff_t>(i); };
    if (run.depth > 0) {
      for (std::size_t i = run.begin; i < run.end; ++i) keyAt(keyed[i], run.depth);
    }
    std::sort(at(run.begin), at(run.end), byKey);
    for (std::size_t i = run.begin; i < run.end;) {
      std::size_t j = i + 1;
      bool longer = keyed[i].entry.length > run.depth + kStep;
      for (; j < run.end && keyed[j].high == keyed[i].high && keyed[j].low == keyed[i].low; ++j) {
        longer = longer || keyed[j].entry.length > run.depth + kStep;
      }
      if (j - i > 1 && longer) {
        runs.push_back({i, j, run.depth + kStep});
      } else if (j - i > 1) {
        // Equal once folded: the raw bytes decide.
        std::sort(at(i), at(j), [&](const Keyed& a, const Keyed& b) {
          return std::string_view(names + a.entry.offset, a.entry.length) <
                 std::string_view(names + b.entry.offset, b.entry.length);
        });
      }
      i = j;
    }
  }
  for (std::size_t i = 0; i < keyed.size(); ++i) m_entries[i] = keyed[i].entry;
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

StartOfFile GifFolder::ReadStart(std::size_t entry,
                                 std::span<std::uint8_t, kMaxReadBytes> buffer) const {
  const Entry& e = m_entries[entry];
  StartOfFile result;
  const char* name = m_names.c_str() + e.offset;
  // Only regular files are opened: opening a pipe would release a process
  // blocked writing to it, and a device may do anything on open. The
  // listing's type tells most entries apart; links and entries of unknown
  // type are looked up, following links.
  bool regular = e.type == DT_REG;
  if (!regular) {
    if (e.type != DT_LNK && e.type != DT_UNKNOWN) return result;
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
      if (length >= kHeaderBytes &&
          length >= kHeaderBytes + 3u * ColourCountOf(buffer[10])) {
        break;
      }
    }
    if (!failed) result = {ReadStatus::kRead, length};
  }
  close(file);
  return result;
}

}  // namespace hueward
