#include "survey/gif_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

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
    if (MatchesGifPattern(name)) {
      // Past 4 GiB of names the listing stops, as a failing search would.
      if (name.size() > 255 || listed.size() + name.size() + 2 >= UINT32_MAX) break;
      listed.push_back(static_cast<char>(name.size()));
      listed.push_back(static_cast<char>(entry->d_type));
      listed.insert(listed.end(), name.begin(), name.end());
      ++count;
    }
  }
  // A listing that fails part way ends the search there, as the platform's
  // search does; what was listed is kept.
  closedir(stream);
  Arrange(listed, count);
  return true;
}

namespace {

// A record of the listing: [length][type][name].
std::string_view ListedName(const char* listed, std::uint32_t offset) {
  return {listed + offset + 2, static_cast<unsigned char>(listed[offset])};
}

// Eight bytes of a name from depth on, a-z folded to A-Z, as a number that
// orders as the bytes do; past the name's end the bytes count as zero, which
// orders before every byte a name can hold.
std::uint64_t FoldedChunk(std::string_view name, std::size_t depth) {
  std::uint8_t bytes[8] = {};
  if (depth < name.size()) std::memcpy(bytes, name.data() + depth, std::min<std::size_t>(8, name.size() - depth));
  std::uint64_t key = 0;
  for (const std::uint8_t byte : bytes) key = key << 8 | FoldCase(byte);
  return key;
}

// An entry with eight folded bytes of its name from some depth on, the key
// in two halves so that an entry takes twelve bytes: sorting a million names
// takes 12 MB beside them.
struct Keyed {
  std::uint32_t high, low;
  std::uint32_t offset;  // of the entry's record in the listing
  std::uint64_t Key() const { return std::uint64_t{high} << 32 | low; }
};

// A lambda, not a function, so that std::sort inlines it.
constexpr auto ByKey = [](const Keyed& a, const Keyed& b) { return a.Key() < b.Key(); };

constexpr std::size_t kKeyStep = 8;

void KeyAt(const char* listed, Keyed& k, std::size_t depth) {
  const std::uint64_t key = FoldedChunk(ListedName(listed, k.offset), depth);
  k.high = static_cast<std::uint32_t>(key >> 32);
  k.low = static_cast<std::uint32_t>(key);
}

// The folder search's order in full, for names whose keys tie.
bool NameOrdersBefore(std::string_view x, std::string_view y) {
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
void SortKeyed(const char* listed, std::span<Keyed> keyed, std::size_t depth) {
  struct Run {
    std::size_t begin, end, depth;
  };
  std::vector<Run> runs{{0, keyed.size(), depth}};
  // Runs whose keys were taken again deeper: the merge wants their first
  // keys back.
  std::vector<Run> retaken;
  while (!runs.empty()) {
    const Run run = runs.back();
    runs.pop_back();
    if (run.depth > depth) {
      for (std::size_t i = run.begin; i < run.end; ++i) KeyAt(listed, keyed[i], run.depth);
    }
    const auto at = [&](std::size_t i) { return keyed.begin() + static_cast<std::ptrdiff_t>(i); };
    std::sort(at(run.begin), at(run.end), ByKey);
    const auto longer = [&](std::size_t i) {
      return ListedName(listed, keyed[i].offset).size() > run.depth + kKeyStep;
    };
    for (std::size_t i = run.begin; i < run.end;) {
      std::size_t j = i + 1;
      while (j < run.end && keyed[j].Key() == keyed[i].Key()) ++j;
      if (j - i > 1) {
        bool anyLonger = false;
        for (std::size_t k = i; k < j && !anyLonger; ++k) anyLonger = longer(k);
        if (anyLonger) {
          runs.push_back({i, j, run.depth + kKeyStep});
          if (run.depth == depth) retaken.push_back({i, j, depth});
        } else {
          // Equal once folded: the raw bytes decide.
          std::sort(at(i), at(j), [&](const Keyed& a, const Keyed& b) {
            return ListedName(listed, a.offset) < ListedName(listed, b.offset);
          });
        }
      }
      i = j;
    }
  }
  for (const Run& run : retaken) {
    for (std::size_t i = run.begin; i < run.end; ++i) KeyAt(listed, keyed[i], depth);
  }
}

// Below this many names one thread sorts them: starting others costs more.
constexpr std::size_t kParallelSortFrom = 1 << 16;

std::size_t SharedPrefix(std::string_view a, std::string_view b) {
  const std::size_t most = std::min(a.size(), b.size());
  std::size_t same = 0;
  while (same < most && a[same] == b[same]) ++same;
  return same;
}

}  // namespace

void GifFolder::Arrange(const PagedVector<char>& listed, std::size_t count) {
  // The order the folder search yields names in: byte by byte with ASCII a-z
  // folded to A-Z, ties broken by the raw bytes. It does not depend on the
  // file system, so every group's file list and every report can be
  // reproduced. Names are compared eight folded bytes at a time as numbers,
  // the first eight taken in one pass over the names as they lie. A large
  // folder is sorted in parts on several threads, and the parts merged.
  m_count = count;
  const char* names = listed.data();
  PagedVector<Keyed> keyed;
  keyed.reserve(count);
  for (std::uint32_t offset = 0; offset < listed.size(); offset += 2 + static_cast<unsigned char>(names[offset])) {
    keyed.push_back({0, 0, offset});
  }
  // The bytes every name shares once folded (a folder of frames often has a
  // long common stem) decide nothing: keys start after them.
  const std::string_view first = count == 0 ? std::string_view() : ListedName(names, 0);
  std::size_t shared = first.size();
  for (const Keyed& k : keyed) {
    const std::string_view name = ListedName(names, k.offset);
    std::size_t same = 0;
    const std::size_t most = std::min(shared, name.size());
    while (same < most && FoldCase(name[same]) == FoldCase(first[same])) ++same;
    shared = same;
  }
  for (Keyed& k : keyed) KeyAt(names, k, shared);

  const std::size_t parts =
      count < kParallelSortFrom ? 1 : std::min<std::size_t>(UsableCores(), count / (kParallelSortFrom / 4));
  std::vector<std::span<Keyed>> pieces;
  for (std::size_t p = 0; p < parts; ++p) {
    const std::size_t from = count * p / parts;
    const std::size_t to = count * (p + 1) / parts;
    pieces.push_back(std::span<Keyed>(keyed).subspan(from, to - from));
  }
  RunInParts(parts, [&](std::size_t p) { SortKeyed(names, pieces[p], shared); });

  // The listing's offsets in name order.
  PagedVector<std::uint32_t> order(count);
  if (parts == 1) {
    for (std::size_t i = 0; i < count; ++i) order[i] = keyed[i].offset;
  } else {
    const auto before = [names](const Keyed& a, const Keyed& b) {
      if (a.Key() != b.Key()) return a.Key() < b.Key();
      return NameOrdersBefore(ListedName(names, a.offset), ListedName(names, b.offset));
    };
    // The merge is shared out too: splitters taken from a sample of every
    // part cut each part where they fall, and each thread merges one slice of
    // every part into its own stretch of the result.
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
    RunInParts(parts, [&](std::size_t j) {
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
        order[out++] = pieces[p][next[p]++].offset;
        if (next[p] < cut[p][j + 1]) {
          std::push_heap(heads.begin(), heads.end(), later);
        } else {
          heads.pop_back();
        }
      }
    });
  }
  LetGo(keyed);

  // Kept in runs, each but a run's first name without what it shares with
  // the one before; written on as many threads as sorted, in two passes:
  // each slice's size, then its bytes, each where the slices before end.
  const std::size_t runs = (count + kRun - 1) / kRun;
  m_runs.resize(runs);
  m_lengths.resize(count);
  std::vector<std::size_t> sliceStart(parts + 1, 0);
  const auto forEachInSlice = [&](std::size_t p, const auto& visit) {
    for (std::size_t entry = runs * p / parts * kRun; entry < std::min(count, runs * (p + 1) / parts * kRun);
         ++entry) {
      const std::string_view name = ListedName(names, order[entry]);
      const std::size_t same =
          entry % kRun == 0 ? 0 : SharedPrefix(name, ListedName(names, order[entry - 1]));
      visit(entry, name, same);
    }
  };
  RunInParts(parts, [&](std::size_t p) {
    std::size_t bytes = 0;
    forEachInSlice(p, [&](std::size_t, std::string_view name, std::size_t same) {
      bytes += 2 + name.size() - same;
    });
    sliceStart[p + 1] = bytes;
  });
  for (std::size_t p = 0; p < parts; ++p) sliceStart[p + 1] += sliceStart[p];
  m_names = MappedBytes(sliceStart[parts]);
  RunInParts(parts, [&](std::size_t p) {
    char* at = m_names.data() + sliceStart[p];
    forEachInSlice(p, [&](std::size_t entry, std::string_view name, std::size_t same) {
      if (entry % kRun == 0) m_runs[entry / kRun] = static_cast<std::uint32_t>(at - m_names.data());
      at[0] = static_cast<char>(same);
      at[1] = names[order[entry] + 1];  // the type
      std::memcpy(at + 2, name.data() + same, name.size() - same);
      at += 2 + name.size() - same;
      m_lengths[entry] = static_cast<std::uint8_t>(name.size());
    });
  });
}

unsigned char GifFolder::Decode(std::size_t entry, NameBuffer& buffer) const {
  const char* at = m_names.data() + m_runs[entry / kRun];
  unsigned char type = 0;
  for (std::size_t e = entry / kRun * kRun; e <= entry; ++e) {
    const std::size_t same = static_cast<unsigned char>(at[0]);
    type = static_cast<unsigned char>(at[1]);
    std::memcpy(buffer.data() + same, at + 2, m_lengths[e] - same);
    at += 2 + m_lengths[e] - same;
  }
  buffer[m_lengths[entry]] = '\0';
  return type;
}

std::string_view GifFolder::Name(std::size_t entry, NameBuffer& buffer) const {
  Decode(entry, buffer);
  return {buffer.data(), m_lengths[entry]};
}

void GifFolder::TakeNames(std::size_t count,
                          const std::function<void(std::size_t entry, std::string_view name)>& take) {
  // Pages are given back a few at a time, not one by one.
  constexpr std::size_t kReleaseStep = 256 * 1024;
  NameBuffer buffer;
  std::size_t offset = 0;
  std::size_t released = 0;
  for (std::size_t entry = 0; entry < std::min(count, m_count); ++entry) {
    const char* at = m_names.data() + offset;
    const std::size_t same = static_cast<unsigned char>(at[0]);
    std::memcpy(buffer.data() + same, at + 2, m_lengths[entry] - same);
    offset += 2 + m_lengths[entry] - same;
    take(entry, std::string_view(buffer.data(), m_lengths[entry]));
    if (offset - released >= kReleaseStep) {
      m_names.ReleaseBefore(offset);
      released = offset;
    }
  }
  m_names = MappedBytes();
  LetGo(m_runs);
  LetGo(m_lengths);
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
  NameBuffer nameBuffer;
  const unsigned char type = Decode(entry, nameBuffer);
  const char* name = nameBuffer.data();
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
