#include "survey/gif_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>

#include "survey/thread_start.h"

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
      m_entries.push_back({static_cast<std::uint32_t>(m_names.size()), static_cast<std::uint8_t>(name.size()),
                           entry->d_type});
      m_names += name;
      m_names += '\0';  // so that each name can be passed to openat as it stands
    }
  }
  // A listing that fails part way ends the search there, as the platform's
  // search does; what was listed is kept.
  closedir(stream);
  // What growing left spare is never written, so it takes address space
  // only, not memory: it is left as it is rather than copied into a block
  // of the exact size, which would hold both for a moment.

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

namespace {

// An entry with eight folded bytes of its name from some depth on: sixteen
// bytes an entry, so that sorting a million names takes 16 MB beside them.
struct Keyed {
  std::uint64_t key;
  std::uint32_t offset;
  std::uint8_t length, type;
};

// A lambda, not a function, so that std::sort inlines it.
constexpr auto ByKey = [](const Keyed& a, const Keyed& b) { return a.key < b.key; };

constexpr std::size_t kKeyStep = 8;

void KeyAt(const char* names, Keyed& k, std::size_t depth) {
  k.key = FoldedChunk(names + k.offset, k.length, depth);
}

// The folder search's order in full, for names whose keys tie.
bool NameOrdersBefore(const char* names, const Keyed& a, const Keyed& b) {
  const std::string_view x(names + a.offset, a.length);
  const std::string_view y(names + b.offset, b.length);
  const std::size_t common = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned char p = FoldCase(static_cast<unsigned char>(x[i]));
    const unsigned char q = FoldCase(static_cast<unsigned char>(y[i]));
    if (p != q) return p < q;
  }
  if (x.size() != y.size()) return x.size() < y.size();
  return x < y;
}

// Sorts keyed (keys taken at depth, where every name still agrees with every
// other once folded) into the folder search's order: by the keys as numbers,
// then each run that ties by the next eight bytes,
// and so on; names equal once folded go by their raw bytes.
void SortKeyed(const char* names, std::span<Keyed> keyed, std::size_t depth) {
  struct Run {
    std::size_t begin, end, depth;
  };
  std::vector<Run> runs{{0, keyed.size(), depth}};
  while (!runs.empty()) {
    const Run run = runs.back();
    runs.pop_back();
    if (run.depth > depth) {
      for (std::size_t i = run.begin; i < run.end; ++i) KeyAt(names, keyed[i], run.depth);
    }
    const auto at = [&](std::size_t i) { return keyed.begin() + static_cast<std::ptrdiff_t>(i); };
    std::sort(at(run.begin), at(run.end), ByKey);
    for (std::size_t i = run.begin; i < run.end;) {
      std::size_t j = i + 1;
      bool longer = keyed[i].length > run.depth + kKeyStep;
      for (; j < run.end && keyed[j].key == keyed[i].key; ++j) {
        longer = longer || keyed[j].length > run.depth + kKeyStep;
      }
      if (j - i > 1 && longer) {
        runs.push_back({i, j, run.depth + kKeyStep});
      } else if (j - i > 1) {
        // Equal once folded: the raw bytes decide.
        std::sort(at(i), at(j), [&](const Keyed& a, const Keyed& b) {
          return std::string_view(names + a.offset, a.length) < std::string_view(names + b.offset, b.length);
        });
      }
      i = j;
    }
  }
  // Keys were retaken for runs that tied, which only names that reach past
  // the first key can be in; the merge compares first keys.
  for (Keyed& k : keyed) {
    if (k.length >= depth + kKeyStep) KeyAt(names, k, depth);
  }
}

// Below this many names one thread sorts them: starting others costs more.
constexpr std::size_t kParallelSortFrom = 1 << 16;

}  // namespace

void GifFolder::SortEntries() {
  // The order the folder search yields names in: byte by byte with ASCII a-z
  // folded to A-Z, ties broken by the raw bytes. It does not depend on the
  // file system, so every group's file list and every report can be
  // reproduced. Names are compared eight folded bytes at a time as numbers,
  // the first eight taken in one pass over the names as they lie. A large folder
  // is sorted in parts on several threads, and the parts merged.
  const char* names = m_names.data();
  // The bytes every name shares once folded (a folder of frames often has a
  // long common stem) decide nothing: keys start after them.
  std::size_t shared = m_entries.empty() ? 0 : m_entries[0].length;
  const char* first = m_entries.empty() ? names : names + m_entries[0].offset;
  for (const Entry& e : m_entries) {
    std::size_t same = 0;
    const char* name = names + e.offset;
    const std::size_t most = std::min<std::size_t>(shared, e.length);
    while (same < most && FoldCase(name[same]) == FoldCase(first[same])) ++same;
    shared = same;
  }
  std::vector<Keyed> keyed;
  keyed.reserve(m_entries.size());
  for (const Entry& e : m_entries) {
    keyed.push_back({0, e.offset, e.length, e.type});
    KeyAt(names, keyed.back(), shared);
  }
  const std::size_t parts =
      keyed.size() < kParallelSortFrom
          ? 1
          : std::min<std::size_t>(UsableCores(), keyed.size() / (kParallelSortFrom / 4));
  std::vector<std::span<Keyed>> pieces;
  for (std::size_t p = 0; p < parts; ++p) {
    const std::size_t from = keyed.size() * p / parts;
    const std::size_t to = keyed.size() * (p + 1) / parts;
    pieces.push_back(std::span<Keyed>(keyed).subspan(from, to - from));
  }
  std::vector<std::thread> sorters;
  for (std::size_t p = 1; p < parts; ++p) {
    std::optional<std::thread> sorter =
        TryStartThread([names, shared, piece = pieces[p]] { SortKeyed(names, piece, shared); });
    if (sorter) {
      sorters.push_back(std::move(*sorter));
    } else {
      SortKeyed(names, pieces[p], shared);
    }
  }
  SortKeyed(names, pieces[0], shared);
  for (std::thread& sorter : sorters) sorter.join();

  if (parts == 1) {
    for (std::size_t i = 0; i < keyed.size(); ++i) {
      m_entries[i] = {keyed[i].offset, keyed[i].length, keyed[i].type};
    }
    return;
  }
  const auto before = [names](const Keyed& a, const Keyed& b) {
    if (a.key != b.key) return a.key < b.key;
    return NameOrdersBefore(names, a, b);
  };
  // The merge is shared out too: splitters taken from a sample of every part
  // cut each part where they fall, and each thread merges one slice of every
  // part into its own stretch of the result.
  std::vector<Keyed> sample;
  for (const std::span<Keyed>& piece : pieces) {
    for (std::size_t s = 1; s <= parts && !piece.empty(); ++s) {
      sample.push_back(piece[piece.size() * s / (parts + 1)]);
    }
  }
  std::sort(sample.begin(), sample.end(), before);
  // cut[p][j]: where slice j of part p begins; slice j holds what orders
  // before splitter j and not before splitter j - 1.
  std::vector<std::vector<std::size_t>> cut(parts, std::vector<std::size_t>(parts + 1, 0));
  for (std::size_t p = 0; p < parts; ++p) {
    for (std::size_t j = 1; j < parts; ++j) {
      const Keyed& splitter = sample[sample.size() * j / parts];
      cut[p][j] = static_cast<std::size_t>(
          std::lower_bound(pieces[p].begin(), pieces[p].end(), splitter, before) - pieces[p].begin());
    }
    cut[p][parts] = pieces[p].size();
  }
  const auto mergeSlice = [&](std::size_t j) {
    std::size_t out = 0;
    for (std::size_t p = 0; p < parts; ++p) out += cut[p][j];
    std::vector<std::size_t> next(parts);
    for (std::size_t p = 0; p < parts; ++p) next[p] = cut[p][j];
    // The parts' heads in a heap, the least on top.
    const auto later = [&](std::size_t p, std::size_t q) {
      return before(pieces[q][next[q]], pieces[p][next[p]]);
    };
    std::vector<std::size_t> heads;
    for (std::size_t p = 0; p < parts; ++p) {
      if (next[p] < cut[p][j + 1]) heads.push_back(p);
    }
    std::make_heap(heads.begin(), heads.end(), later);
    while (!heads.empty()) {
      std::pop_heap(heads.begin(), heads.end(), later);
      const std::size_t p = heads.back();
      const Keyed& k = pieces[p][next[p]++];
      m_entries[out++] = {k.offset, k.length, k.type};
      if (next[p] < cut[p][j + 1]) {
        std::push_heap(heads.begin(), heads.end(), later);
      } else {
        heads.pop_back();
      }
    }
  };
  std::vector<std::thread> mergers;
  for (std::size_t j = 1; j < parts; ++j) {
    std::optional<std::thread> merger = TryStartThread([&mergeSlice, j] { mergeSlice(j); });
    if (merger) {
      mergers.push_back(std::move(*merger));
    } else {
      mergeSlice(j);
    }
  }
  mergeSlice(0);
  for (std::thread& merger : mergers) merger.join();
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

StartOfFile GifFolder::ReadStart(std::size_t entry, std::span<std::uint8_t, kMaxReadBytes> buffer) const {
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
      if (length >= kHeaderBytes && length >= kHeaderBytes + 3u * ColourCountOf(buffer[10])) {
        break;
      }
    }
    if (!failed) result = {ReadStatus::kRead, length};
  }
  close(file);
  return result;
}

}  // namespace hueward
