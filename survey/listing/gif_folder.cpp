#include "survey/listing/gif_folder.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#include "survey/platform/thread_start.h"

namespace hueward {
namespace {

unsigned char FoldCase(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// Records, of the listing and of the names kept, start with a size (of the
// name, or of what it shares with the one before) and the entry's type.
constexpr std::size_t kSizeBytes = ListedRecords::kSizeBytes;
constexpr std::size_t kHeader = ListedRecords::kHeader;
std::size_t SizeAt(const char* at) { return ListedRecords::SizeAt(at); }
void PutSize(char* at, std::size_t size) { ListedRecords::PutSize(at, size); }

}  // namespace

std::unique_ptr<GifFolder> GifFolder::Open(const std::string& path, const ListingOperation& keepListing,
                                           ListingWatcher* watcher, ListingProblem* problem) {
  ListingProblem ignored;
  ListingProblem& told = problem != nullptr ? *problem : ignored;
  told = ListingProblem::kCannotOpen;
  if (path.empty()) return nullptr;
  std::unique_ptr<GifFolder> folder = OpenOnThisSystem(path, watcher, told);
  if (!folder) return nullptr;
  told = ListingProblem::kNone;
  if (!folder->List(keepListing)) return nullptr;
  if (folder->m_cutShort) told = ListingProblem::kCutShort;
  return folder;
}

bool MatchesGifPattern(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view suffix = name.substr(name.size() - 4);
  return suffix[0] == '.' && FoldCase(suffix[1]) == 'G' && FoldCase(suffix[2]) == 'I' &&
         FoldCase(suffix[3]) == 'F';
}

bool GifFolder::KeepListed(PagedVector<char>& listed, std::size_t& count, std::string_view name,
                           unsigned char type) {
  // Past 4 GiB of names the listing stops, as a failing search would.
  if (name.size() > kLongestName || listed.size() + name.size() + kHeader >= UINT32_MAX) return false;
  ListedRecords::Put(listed, name, type);
  ++count;
  if (m_watching && count - m_toldUpTo == kWatchedBatch) TellWatcher(listed, count);
  return true;
}

bool GifFolder::KeepListedRecords(PagedVector<char>& listed, std::size_t& count, ListedRecords records,
                                  std::size_t recordCount) {
  const std::string_view bytes = records.bytes();
  if (!m_watching && listed.size() + bytes.size() < UINT32_MAX) {
    listed.insert(listed.end(), bytes.begin(), bytes.end());
    count += recordCount;
    return true;
  }
  for (ListedRecords::iterator at = records.begin(); at != records.end();) {
    // Copied a batch of the watcher's at a time, not a name at a time.
    const ListedRecords::iterator from = at;
    const std::size_t room = m_watching ? kWatchedBatch - (count - m_toldUpTo) : SIZE_MAX;
    std::size_t taken = 0;
    for (; at != records.end() && taken < room; ++at) ++taken;
    if (listed.size() + static_cast<std::size_t>(at.at() - from.at()) >= UINT32_MAX) {
      // Name by name, to stop where a listing in one piece would.
      for (ListedRecords::iterator record = from; record != at; ++record) {
        if (!KeepListed(listed, count, (*record).name, (*record).type)) return false;
      }
      continue;
    }
    listed.insert(listed.end(), from.at(), at.at());
    count += taken;
    if (m_watching && count - m_toldUpTo == kWatchedBatch) TellWatcher(listed, count);
  }
  return true;
}

void GifFolder::TellWatcher(const PagedVector<char>& listed, std::size_t count) {
  if (!m_watching || count == m_toldUpTo) return;
  const std::string_view records(listed.data() + m_toldBytes, listed.size() - m_toldBytes);
  m_watching = m_watcher->Listed(*this, m_toldUpTo, ListedRecords(records));
  m_toldUpTo = count;
  m_toldBytes = listed.size();
}

namespace {

// A record of the listing's name, at offset of its records.
std::string_view ListedName(const char* listed, std::uint32_t offset) { return ListedRecords::NameAt(listed, offset); }

}  // namespace

namespace {

// Eight bytes of a name from depth on, a-z folded to A-Z, as a number that
// orders as the bytes do; past the name's end the bytes count as zero, which
// orders before every byte a name can hold.
std::uint64_t FoldedChunk(std::string_view name, std::size_t depth) {
  std::uint8_t bytes[8] = {};
  if (depth < name.size())
    std::memcpy(bytes, name.data() + depth, std::min<std::size_t>(8, name.size() - depth));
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
// Keyed records a merging thread goes past between giving their pages back
// (each time tells every core of the process, so not page by page).
constexpr std::size_t kReleaseRun = 1024;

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

// Which offsets of the listing begin a record, so that an offset's place in
// the listing is found in constant time: a bit for each byte, and how many
// records begin before each 64 of them.
class RecordStarts {
 public:
  explicit RecordStarts(std::size_t bytes) : m_bits(bytes / 64 + 1, 0), m_before(bytes / 64 + 1, 0) {}
  void Mark(std::uint32_t offset) { m_bits[offset / 64] |= std::uint64_t{1} << (offset % 64); }
  // Once every record is marked.
  void Count() {
    std::uint32_t before = 0;
    for (std::size_t i = 0; i < m_bits.size(); ++i) {
      m_before[i] = before;
      before += static_cast<std::uint32_t>(std::popcount(m_bits[i]));
    }
  }
  std::size_t PlaceOf(std::uint32_t offset) const {
    const std::uint64_t below = m_bits[offset / 64] & ((std::uint64_t{1} << (offset % 64)) - 1);
    return m_before[offset / 64] + static_cast<std::size_t>(std::popcount(below));
  }

 private:
  std::vector<std::uint64_t> m_bits;
  std::vector<std::uint32_t> m_before;
};

// Below this many names one thread sorts them: starting others costs more.
constexpr std::size_t kParallelSortFrom = 1 << 16;

std::size_t SharedPrefix(std::string_view a, std::string_view b) {
  const std::size_t most = std::min(a.size(), b.size());
  std::size_t same = 0;
  while (same < most && a[same] == b[same]) ++same;
  return same;
}

// Merges the sorted pieces of keyed records into order. With mapped true
// (the pieces are of a block from MapPages) each thread gives back the
// pages of its slices as it is past them, so that the order written grows
// into the room they leave: the keys and the order of a million names
// would otherwise be held at once, beside the names.
void MergePieces(const char* names, const std::vector<std::span<Keyed>>& pieces,
                 PagedVector<std::uint32_t>& order, bool mapped) {
  const std::size_t parts = pieces.size();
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
    // Of this slice of each part: where its pages may be given back from.
    // Only pages wholly inside the slice are, so a page another thread's
    // slice shares is kept.
    std::vector<Keyed*> releasedTo(parts);
    for (std::size_t p = 0; p < parts; ++p) releasedTo[p] = pieces[p].data() + cut[p][j];
    std::make_heap(heads.begin(), heads.end(), later);
    while (!heads.empty()) {
      std::pop_heap(heads.begin(), heads.end(), later);
      const std::size_t p = heads.back();
      order[out++] = pieces[p][next[p]++].offset;
      if (mapped && static_cast<std::size_t>(pieces[p].data() + next[p] - releasedTo[p]) >= kReleaseRun) {
        ReleaseWholePages(releasedTo[p], pieces[p].data() + next[p] - 1);
        releasedTo[p] = pieces[p].data() + next[p] - 1;
      }
      if (next[p] < cut[p][j + 1]) {
        std::push_heap(heads.begin(), heads.end(), later);
      } else {
        heads.pop_back();
      }
    }
  });
}

// The listing's offsets in name order, sorted from count keyed records of
// names (a large folder in parts on several threads, each taking its
// part's first keys, and the parts merged); parts tells on how many.
PagedVector<std::uint32_t> SortedOrder(const char* names, PagedVector<Keyed>& keyed, std::size_t count,
                                       std::size_t& parts) {
  parts =
      count < kParallelSortFrom ? 1 : std::min<std::size_t>(UsableCores(), count / (kParallelSortFrom / 4));
  std::vector<std::span<Keyed>> pieces;
  for (std::size_t p = 0; p < parts; ++p) {
    const std::size_t from = count * p / parts;
    const std::size_t to = count * (p + 1) / parts;
    pieces.push_back(std::span<Keyed>(keyed).subspan(from, to - from));
  }
  // The bytes every name shares once folded (a folder of frames often has a
  // long common stem) decide nothing: keys start after them.
  const std::string_view first = count == 0 ? std::string_view() : ListedName(names, 0);
  std::vector<std::size_t> sharedIn(parts, first.size());
  RunInParts(parts, [&](std::size_t p) {
    std::size_t shared = sharedIn[p];
    for (const Keyed& k : pieces[p]) {
      const std::string_view name = ListedName(names, k.offset);
      std::size_t same = 0;
      const std::size_t most = std::min(shared, name.size());
      while (same < most && FoldCase(name[same]) == FoldCase(first[same])) ++same;
      shared = same;
    }
    sharedIn[p] = shared;
  });
  const std::size_t shared = *std::min_element(sharedIn.begin(), sharedIn.end());
  RunInParts(parts, [&](std::size_t p) {
    for (Keyed& k : pieces[p]) KeyAt(names, k, shared);
    SortKeyed(names, pieces[p], shared);
  });

  // The listing's offsets in name order.
  PagedVector<std::uint32_t> order(count);
  if (parts == 1) {
    for (std::size_t i = 0; i < count; ++i) order[i] = keyed[i].offset;
  } else {
    MergePieces(names, pieces, order, count * sizeof(Keyed) >= PageAllocator<Keyed>::kFromBytes);
  }
  return order;
}

}  // namespace

void GifFolder::Arrange(const PagedVector<char>& listed, std::size_t count) {
  // The order the folder search yields names in: byte by byte with ASCII a-z
  // folded to A-Z, ties broken by the raw bytes. It does not depend on the
  // file system, so every group's file list and every report can be
  // reproduced. Names are compared eight folded bytes at a time as numbers.
  // A large folder is sorted in parts on several threads, each taking its
  // part's first keys, and the parts merged.
  m_count = count;
  if (m_watching) m_watching = m_watcher->ListingEnded(count);
  TellWatcher(listed, count);
  // Only for a watcher that asks where each entry went.
  std::optional<RecordStarts> starts;
  if (m_watching) starts.emplace(listed.size());
  const char* names = listed.data();
  PagedVector<Keyed> keyed(count);
  // Where each record begins, found a part of the listing at a time: on a
  // thread of its own for each part of a listing in parts.
  const auto markOffsets = [&](std::size_t from, std::size_t to, std::size_t first) {
    Keyed* k = keyed.data() + first;
    for (std::size_t offset = from; offset < to; offset += kHeader + SizeAt(names + offset)) {
      (k++)->offset = static_cast<std::uint32_t>(offset);
      if (starts) starts->Mark(static_cast<std::uint32_t>(offset));
    }
  };
  if (starts || m_listedParts.size() < 2) {
    markOffsets(0, listed.size(), 0);
  } else {
    RunInParts(m_listedParts.size() - 1, [&](std::size_t p) {
      markOffsets(m_listedParts[p].first, m_listedParts[p + 1].first, m_listedParts[p].second);
    });
  }
  LetGo(m_listedParts);
  if (starts) starts->Count();
  std::size_t parts = 1;
  const PagedVector<std::uint32_t> order = SortedOrder(names, keyed, count, parts);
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
      bytes += kHeader + name.size() - same;
    });
    sliceStart[p + 1] = bytes;
  });
  for (std::size_t p = 0; p < parts; ++p) sliceStart[p + 1] += sliceStart[p];
  m_names = MappedBytes(sliceStart[parts]);
  RunInParts(parts, [&](std::size_t p) {
    char* at = m_names.data() + sliceStart[p];
    forEachInSlice(p, [&](std::size_t entry, std::string_view name, std::size_t same) {
      if (entry % kRun == 0) m_runs[entry / kRun] = static_cast<std::uint32_t>(at - m_names.data());
      PutSize(at, same);
      at[kSizeBytes] = names[order[entry] + kSizeBytes];  // the type
      std::memcpy(at + kHeader, name.data() + same, name.size() - same);
      at += kHeader + name.size() - same;
      m_lengths[entry] = static_cast<NameLength>(name.size());
      if (starts) m_watcher->Placed(entry, starts->PlaceOf(order[entry]));
    });
  });
}

std::unique_ptr<GifFolder> GifFolder::FromNamesForTesting(const std::vector<std::string>& names) {
  std::unique_ptr<GifFolder> folder(new GifFolder(nullptr));
  PagedVector<char> listed;
  std::size_t count = 0;
  for (const std::string& name : names) {
    if (!folder->KeepListed(listed, count, name, 0)) break;
  }
  folder->m_entriesMet = names.size();
  folder->Arrange(listed, count);
  return folder;
}

namespace {

// Rebuilds a name of length bytes in buffer from its record at, given the
// name before it there; returns the record's size.
std::size_t DecodeRecord(const char* at, std::size_t length, char* buffer) {
  const std::size_t same = SizeAt(at);
  std::memcpy(buffer + same, at + kHeader, length - same);
  return kHeader + length - same;
}

}  // namespace

unsigned char GifFolder::Decode(std::size_t entry, NameBuffer& buffer) const {
  const char* at = m_names.data() + m_runs[entry / kRun];
  unsigned char type = 0;
  for (std::size_t e = entry / kRun * kRun; e <= entry; ++e) {
    type = static_cast<unsigned char>(at[kSizeBytes]);
    at += DecodeRecord(at, m_lengths[e], buffer.data());
  }
  buffer[m_lengths[entry]] = '\0';
  return type;
}

StartOfFile GifFolder::ReadStart(std::size_t entry, std::span<std::uint8_t, kMaxReadBytes> buffer) const {
  NameBuffer name;
  const unsigned char type = Decode(entry, name);
  return ReadStartOf(std::string_view(name.data(), m_lengths[entry]), type, buffer);
}

void GifFolder::ReadStarts(std::size_t first, std::size_t count,
                           std::span<std::array<std::uint8_t, kMaxReadBytes>> buffers,
                           std::span<StartOfFile> starts) const {
  std::array<NameBuffer, kMostStartsAtOnce> names;
  std::array<StartRequest, kMostStartsAtOnce> requests;
  // As many as there are buffers and places for, a ring's worth at a time.
  count = std::min({count, buffers.size(), starts.size(), m_count - std::min(first, m_count)});
  for (std::size_t done = 0; done < count;) {
    const std::size_t now = std::min(count - done, kMostStartsAtOnce);
    for (std::size_t i = 0; i < now; ++i) {
      const std::size_t entry = first + done + i;
      const unsigned char type = Decode(entry, names[i]);
      requests[i] = {std::string_view(names[i].data(), m_lengths[entry]), type, buffers[done + i].data(),
                     &starts[done + i]};
    }
    ReadStarts(std::span<const StartRequest>(requests.data(), now));
    done += now;
  }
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
    offset += DecodeRecord(m_names.data() + offset, m_lengths[entry], buffer.data());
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

std::size_t GifFolder::NamesPartBegin(std::size_t count, std::size_t parts, std::size_t p) {
  const std::size_t runs = (count + kRun - 1) / kRun;
  return std::min(count, runs * p / parts * kRun);
}

void GifFolder::TakeNamesInParts(
    std::size_t count, std::size_t parts,
    const std::function<void(std::size_t part, std::size_t entry, std::string_view name)>& take) {
  count = std::min(count, m_count);
  RunInParts(parts, [&](std::size_t p) {
    const std::size_t begin = NamesPartBegin(count, parts, p);
    const std::size_t end = NamesPartBegin(count, parts, p + 1);
    if (begin == end) return;
    NameBuffer buffer;
    const char* at = m_names.data() + m_runs[begin / kRun];
    for (std::size_t entry = begin; entry < end; ++entry) {
      at += DecodeRecord(at, m_lengths[entry], buffer.data());
      take(p, entry, std::string_view(buffer.data(), m_lengths[entry]));
    }
  });
  m_names = MappedBytes();
  LetGo(m_runs);
  LetGo(m_lengths);
}

}  // namespace hueward
