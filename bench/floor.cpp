// The floor the survey is held against: the least work that can answer the
// question, with nothing of the tool's own code.
//   floor read DIR    list, keep .gif names, open each, one read of 781 bytes, close
//   floor group DIR   the same, and group the zero-padded palettes in a hash table
//   floor read|group -j THREADS [--own-tables] DIR
//                     the reads (and grouping) shared out among THREADS threads
//                     taking 64 entries at a time, each grouping on its own and
//                     the groups merged at the end; with --own-tables each thread has a
//                     descriptor table of its own (unshare(CLONE_FILES)), so
//                     that opens and closes do not wait on one table's lock
//   floor read|group [-j THREADS] --ring DIR
//                     the same reads through an io_uring of each thread's, 8
//                     files at a time: each file's open (into the ring's own
//                     table), read and close as three linked requests, one
//                     system call for the eight
//   floor read|group -j THREADS --own-tables --list-in-parts DIR
//                     no listing first: each thread lists a range of the
//                     positions ext4 gives a hashed folder's entries (their
//                     names' hashes) and reads each .gif as it finds it, the
//                     most a machine can do, with no name order kept (on
//                     another file system the first thread lists everything)
//   floor read|group [...] --in-name-order DIR
//                     the names sorted (byte by byte) before the reads, which
//                     then go in name order as the survey's do
//   floor read|group [-j THREADS] --list-in-parts --ring [--batch FILES] [--sort-parts] DIR
//                     the best of them: each thread lists its range of the
//                     folder whole, sorts its names (with --sort-parts),
//                     reads them through its ring FILES files a system call,
//                     and groups them; the sorted parts are merged into one
//                     name order and the groups into one table at the end,
//                     as a survey must (without --sort-parts the files are
//                     read in the order listed, and no order is made)
//   --batch FILES     files a ring system call reads (8 unless given)
// Prints the number of files read and of groups, so that runs can be checked.
#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

using Palette = std::array<std::uint8_t, 768>;



bool IsGifName(const char* name) {
  const std::size_t length = std::strlen(name);
  return length >= 4 && strcasecmp(name + length - 4, ".gif") == 0;
}

// The groups: an open-addressed table of 64-bit hashes and places, the
// palettes one after another, as the least a grouping needs.
class Groups {
 public:
  struct Group {
    Palette palette;
    std::uint32_t count;
  };

  std::uint32_t& operator[](const Palette& palette) {
    if (2 * (m_groups.size() + 1) > m_slots.size()) Grow();
    const std::uint64_t hash = XXH3_64bits(palette.data(), palette.size());
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = m_slots[at];
      if (slot.placePlusOne == 0) {
        m_groups.push_back({palette, 0});
        slot = {hash, static_cast<std::uint32_t>(m_groups.size())};
        return m_groups.back().count;
      }
      Group& kept = m_groups[slot.placePlusOne - 1];
      if (slot.hash == hash && std::memcmp(kept.palette.data(), palette.data(), palette.size()) == 0) {
        return kept.count;
      }
    }
  }
  std::size_t size() const { return m_groups.size(); }
  // Room for files palettes, made at once rather than by doubling.
  void Reserve(std::size_t files) {
    m_groups.reserve(files);
    while (2 * files > m_slots.size()) Grow();
  }
  std::vector<Group>::const_iterator begin() const { return m_groups.begin(); }
  std::vector<Group>::const_iterator end() const { return m_groups.end(); }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t placePlusOne = 0;
  };
  void Grow() {
    std::vector<Slot> grown(std::max<std::size_t>(64, 2 * m_slots.size()));
    const std::size_t mask = grown.size() - 1;
    for (const Slot& slot : m_slots) {
      if (slot.placePlusOne == 0) continue;
      std::size_t at = slot.hash & mask;
      while (grown[at].placePlusOne != 0) at = (at + 1) & mask;
      grown[at] = slot;
    }
    m_slots = std::move(grown);
  }
  std::vector<Slot> m_slots;
  std::vector<Group> m_groups;
};

// Reads entries [from, to) of names; counts what was read, and groups it.
void ReadRange(int descriptor, const std::vector<std::string>& names, std::size_t from, std::size_t to,
               bool group, Groups& groups, std::size_t& read) {
  std::uint8_t buffer[781];
  for (std::size_t i = from; i < to; ++i) {
    const int file = openat(descriptor, names[i].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) continue;
    const ssize_t got = ::read(file, buffer, sizeof buffer);
    close(file);
    if (got < 13) continue;
    ++read;
    if (group) {
      Palette palette{};
      const std::size_t wanted = 3u * (2u << (buffer[10] & 7));
      const std::size_t have = std::min<std::size_t>(wanted, static_cast<std::size_t>(got) - 13);
      std::memcpy(palette.data(), buffer + 13, have);
      ++groups[palette];
    }
  }
}

// The same through a ring of the calling thread's, ringBatch files a time.
unsigned ringBatch = 8;
struct Ring {
  Ring() {
    if (io_uring_queue_init(3 * ringBatch, &ring, 0) != 0 ||
        io_uring_register_files_sparse(&ring, ringBatch) != 0) {
      std::fprintf(stderr, "floor: no io_uring here\n");
      std::exit(1);
    }
  }
  ~Ring() { io_uring_queue_exit(&ring); }
  io_uring ring;
};

void ReadRangeByRing(int descriptor, const std::vector<std::string>& names, std::size_t from, std::size_t to,
                     bool group, Groups& groups, std::size_t& read) {
  thread_local Ring own;
  io_uring& ring = own.ring;
  thread_local std::vector<std::array<std::uint8_t, 781>> buffers(ringBatch);
  thread_local std::vector<int> got(ringBatch);
  for (std::size_t at = from; at < to; at += ringBatch) {
    const unsigned count = static_cast<unsigned>(std::min<std::size_t>(ringBatch, to - at));
    for (unsigned k = 0; k < count; ++k) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring);
      io_uring_prep_openat_direct(sqe, descriptor, names[at + k].c_str(), O_RDONLY | O_NONBLOCK, 0, k);
      sqe->flags |= IOSQE_IO_LINK;
      sqe->user_data = 3 * k;
      sqe = io_uring_get_sqe(&ring);
      io_uring_prep_read(sqe, static_cast<int>(k), buffers[k].data(), 781, 0);
      sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
      sqe->user_data = 3 * k + 1;
      sqe = io_uring_get_sqe(&ring);
      io_uring_prep_close_direct(sqe, k);
      sqe->user_data = 3 * k + 2;
    }
    io_uring_submit_and_wait(&ring, 3 * count);
    std::fill(got.begin(), got.end(), 0);
    for (unsigned seen = 0; seen < 3 * count; ++seen) {
      io_uring_cqe* cqe = nullptr;
      io_uring_wait_cqe(&ring, &cqe);
      if (cqe->user_data % 3 == 1) got[cqe->user_data / 3] = cqe->res;
      io_uring_cqe_seen(&ring, cqe);
    }
    for (unsigned k = 0; k < count; ++k) {
      if (got[k] < 13) continue;
      ++read;
      if (group) {
        Palette palette{};
        const std::size_t wanted = 3u * (2u << (buffers[k][10] & 7));
        const std::size_t have = std::min<std::size_t>(wanted, static_cast<std::size_t>(got[k]) - 13);
        std::memcpy(palette.data(), buffers[k].data() + 13, have);
        ++groups[palette];
      }
    }
  }
}

// Part part of parts of an ext4 hashed folder's positions: the upper 31
// bits of the name's hash in the upper half of a 63-bit position.
std::uint64_t PartStart(unsigned part, unsigned parts) {
  if (part == parts) return UINT64_MAX;
  return ((std::uint64_t{part} << 31) / parts) << 32;
}

// Lists the .gif entries at positions [PartStart(part), PartStart(part + 1))
// of the folder open as folder, handing each read of the folder's names to
// batch(names).
template <typename Batch>
void ListPart(int folder, unsigned part, unsigned parts, Batch batch) {
  const std::uint64_t end = PartStart(part + 1, parts);
  std::uint64_t position = PartStart(part, parts);
  if (lseek(folder, static_cast<off_t>(position), SEEK_SET) < 0) return;
  alignas(dirent64) char buffer[32 * 1024];
  std::vector<std::string> names;
  for (bool ended = false; !ended;) {
    const ssize_t got = getdents64(folder, buffer, sizeof buffer);
    if (got <= 0) break;
    names.clear();
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (position >= end) {
        ended = true;
        break;
      }
      position = static_cast<std::uint64_t>(entry->d_off);
      if (IsGifName(entry->d_name)) names.emplace_back(entry->d_name);
    }
    batch(names);
  }
}

// Lists a part and reads each .gif there as it is met.
void ListAndRead(const char* path, unsigned part, unsigned parts, bool group, Groups& groups,
                 std::size_t& read) {
  const int folder = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  ListPart(folder, part, parts, [&](const std::vector<std::string>& names) {
    ReadRange(folder, names, 0, names.size(), group, groups, read);
  });
  close(folder);
}

// Lists a part whole, sorts its names (when asked) and reads them in that
// order through the ring.
void ListSortAndRead(const char* path, unsigned part, unsigned parts, bool sort, bool group, Groups& groups,
                     std::size_t& read, std::vector<std::string>& names) {
  const int folder = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  ListPart(folder, part, parts, [&](std::vector<std::string>& listed) {
    for (std::string& name : listed) names.push_back(std::move(name));
  });
  if (sort) std::sort(names.begin(), names.end());
  if (group) groups.Reserve(names.size());
  ReadRangeByRing(folder, names, 0, names.size(), group, groups, read);
  close(folder);
}

// The parts' sorted names merged into one order; returns a sum of where
// each name went, so that the merge is not left out.
std::size_t MergeNames(const std::vector<std::vector<std::string>>& parts) {
  std::vector<std::size_t> at(parts.size(), 0);
  using Head = std::pair<std::string_view, std::size_t>;
  const auto later = [](const Head& a, const Head& b) { return a.first > b.first; };
  std::vector<Head> heads;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    if (!parts[p].empty()) heads.emplace_back(parts[p][0], p);
  }
  std::make_heap(heads.begin(), heads.end(), later);
  std::vector<std::string_view> merged;
  std::size_t total = 0;
  for (const auto& part : parts) total += part.size();
  merged.reserve(total);
  while (!heads.empty()) {
    std::pop_heap(heads.begin(), heads.end(), later);
    const std::size_t p = heads.back().second;
    merged.push_back(heads.back().first);
    heads.pop_back();
    if (++at[p] < parts[p].size()) {
      heads.emplace_back(parts[p][at[p]], p);
      std::push_heap(heads.begin(), heads.end(), later);
    }
  }
  std::size_t sum = 0;
  for (std::size_t i = 0; i < merged.size(); ++i) sum += i * static_cast<unsigned char>(merged[i][0]);
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  const auto usage = [] {
    std::fprintf(stderr, "usage: floor read|group [-j THREADS [--own-tables] [--list-in-parts]] [--ring [--batch FILES]] "
                 "[--sort-parts] [--in-name-order] DIR\n");
    return 2;
  };
  if (argc < 3) return usage();
  const bool group = std::strcmp(argv[1], "group") == 0;
  unsigned threads = 1;
  bool ownTables = false;
  bool inParts = false;
  bool byRing = false;
  bool inNameOrder = false;
  bool sortParts = false;
  int at = 2;
  for (; at < argc - 1; ++at) {
    if (std::strcmp(argv[at], "-j") == 0 && at + 1 < argc - 1) {
      threads = static_cast<unsigned>(std::atoi(argv[++at]));
    } else if (std::strcmp(argv[at], "--own-tables") == 0) {
      ownTables = true;
    } else if (std::strcmp(argv[at], "--list-in-parts") == 0) {
      inParts = true;
    } else if (std::strcmp(argv[at], "--ring") == 0) {
      byRing = true;
    } else if (std::strcmp(argv[at], "--in-name-order") == 0) {
      inNameOrder = true;
    } else if (std::strcmp(argv[at], "--sort-parts") == 0) {
      sortParts = true;
    } else if (std::strcmp(argv[at], "--batch") == 0 && at + 1 < argc - 1) {
      ringBatch = static_cast<unsigned>(std::max(1, std::atoi(argv[++at])));
    } else {
      return usage();
    }
  }
  const char* path = argv[argc - 1];
  if (inParts && byRing) {
    threads = std::max(1u, threads);
    std::vector<Groups> groups(threads);
    std::vector<std::size_t> read(threads, 0);
    std::vector<std::vector<std::string>> names(threads);
    const auto work = [&](unsigned t) {
      if (ownTables) unshare(CLONE_FILES);
      ListSortAndRead(path, t, threads, sortParts, group, groups[t], read[t], names[t]);
    };
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work, t);
    work(0);
    for (std::thread& worker : workers) worker.join();
    Groups& all = groups[0];
    for (unsigned t = 1; t < threads; ++t) {
      for (const auto& [palette, count] : groups[t]) all[palette] += count;
    }
    const std::size_t order = sortParts ? MergeNames(names) : 0;
    std::size_t total = 0;
    for (const std::size_t r : read) total += r;
    std::printf("%zu files, %zu groups (%zu)\n", total, all.size(), order);
    return 0;
  }
  if (inParts && threads > 1) {
    std::vector<Groups> groups(threads);
    std::vector<std::size_t> read(threads, 0);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        if (ownTables) unshare(CLONE_FILES);
        ListAndRead(path, t, threads, group, groups[t], read[t]);
      });
    }
    for (std::thread& worker : workers) worker.join();
    Groups& all = groups[0];
    for (unsigned t = 1; t < threads; ++t) {
      for (const auto& [palette, count] : groups[t]) all[palette] += count;
    }
    std::size_t total = 0;
    for (const std::size_t r : read) total += r;
    std::printf("%zu files, %zu groups\n", total, all.size());
    return 0;
  }
  DIR* folder = opendir(path);
  if (folder == nullptr) return 1;
  const int descriptor = dirfd(folder);
  std::vector<std::string> names;
  while (const dirent* entry = readdir(folder)) {
    if (IsGifName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  if (inNameOrder) std::sort(names.begin(), names.end());
  std::vector<Groups> groups(std::max(1u, threads));
  std::vector<std::size_t> read(groups.size(), 0);
  const auto readRange = byRing ? ReadRangeByRing : ReadRange;
  if (threads <= 1) {
    readRange(descriptor, names, 0, names.size(), group, groups[0], read[0]);
  } else {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        if (ownTables) unshare(CLONE_FILES);
        for (std::size_t from; (from = next.fetch_add(64)) < names.size();) {
          readRange(descriptor, names, from, std::min(from + 64, names.size()), group, groups[t], read[t]);
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
  }
  Groups& all = groups[0];
  for (std::size_t t = 1; t < groups.size(); ++t) {
    for (const auto& [palette, count] : groups[t]) all[palette] += count;
  }
  std::size_t total = 0;
  for (const std::size_t r : read) total += r;
  closedir(folder);
  std::printf("%zu files, %zu groups\n", total, all.size());
  return 0;
}
