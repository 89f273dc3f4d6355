// Reading the starts of a folder's files on POSIX systems: each entry opened
// relative to the folder's descriptor, one call at a time or a batch through
// the thread's io_uring.
#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <span>

#include "survey/listing/gif_folder.h"

namespace hueward {

namespace {

// How long files under leases (a file server's, or fcntl(F_SETLEASE)) are
// waited for, all of them together: the first open asks the holder to let
// go, and holders answer within milliseconds. The reading threads wait for
// theirs at once, and every wait ends by one deadline, set when the first
// such file is met; so holders that do not answer cost the survey this much
// however many files they hold. A file met after the deadline is still
// tried a few times, for a holder that answers at once.
constexpr std::chrono::nanoseconds kLeaseWait = std::chrono::seconds(3);
constexpr auto kLeaseRetryMs = 10;
constexpr int kLeaseRetriesPastDeadline = 2;

// The open flags of an entry's file: read access only, never waiting (on a
// pipe or a device put in the file's place, or on a lease), never taking a
// terminal.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Errors that say the reader, not the file, ran short.
bool IsShortage(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

StartOfFile NotOpened(int error) {
  return {IsShortage(error) ? ReadStatus::kOutOfResources : ReadStatus::kFailedToOpen, 0};
}

// Whether a start read before the file was looked at may be taken as it
// is: the whole of a header and its table, beginning as a GIF does. What a
// device gives (zeros, say) does not.
bool WholeGifStart(const std::uint8_t* bytes, std::size_t length) {
  return HoldsHeaderAndTable(bytes, length) && std::memcmp(bytes, "GIF", 3) == 0;
}

std::int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int OpenRegularFile(int folder, const char* name, int flags, std::atomic<std::int64_t>& leaseDeadline) {
  // On a file under a lease O_NONBLOCK makes the open fail with EWOULDBLOCK
  // while the lease is being broken, so it is tried again.
  for (int retries = 0;; ++retries) {
    const int file = openat(folder, name, flags);
    if (file >= 0 || errno != EWOULDBLOCK) return file;
    const std::int64_t now = SteadyNow();
    std::int64_t deadline = leaseDeadline.load(std::memory_order_relaxed);
    if (deadline == 0) {
      const std::int64_t set = now + kLeaseWait.count();
      // Set once; a thread that lost the race has the deadline that won it.
      if (leaseDeadline.compare_exchange_strong(deadline, set, std::memory_order_relaxed)) deadline = set;
    }
    if (now >= deadline && retries >= kLeaseRetriesPastDeadline) {
      errno = EWOULDBLOCK;
      return -1;
    }
    usleep(kLeaseRetryMs * 1000);
  }
}

}  // namespace

StartOfFile GifFolder::ReadStartOf(std::string_view entryName, unsigned char type,
                                   std::span<std::uint8_t, kMaxReadBytes> buffer) const {
  const char* name = entryName.data();
  StartOfFile result;
  // Only regular files are opened: opening a pipe would release a process
  // blocked writing to it, and a device may do anything on open. The
  // listing's type tells most entries apart; links and entries of unknown
  // type are looked up, following links. An entry listed as a regular file
  // is never followed: one replaced since by a link (to a device, say) fails
  // to open (ELOOP).
  int flags = kOpenFlags;
  if (type == DT_REG) {
    flags |= O_NOFOLLOW;
  } else {
    if (type != DT_LNK && type != DT_UNKNOWN) return result;
    struct stat info;
    if (fstatat(m_descriptor, name, &info, 0) != 0) return NotOpened(errno);
    if (!S_ISREG(info.st_mode)) return result;
  }
  const int file = OpenRegularFile(m_descriptor, name, flags, m_leaseDeadline);
  if (file < 0) return NotOpened(errno);
  // The entry may have been replaced since the listing or the lookup, by a
  // pipe, a folder or a device node. For a plain file the first read is the
  // check: from the start and without waiting (RWF_NOWAIT at offset 0),
  // which a pipe refuses (ESPIPE), and so do a folder and a device that
  // could keep it waiting (EOPNOTSUPP). Whatever does not give a GIF's whole
  // start at once (a cold disk, a file system that cannot say, a short file,
  // one that is not a GIF, a device that reads zeros) is looked at (fstat)
  // before it is read on or judged: an fstat for every file made a warm
  // survey without the ring a sixth slower. So, as on the ring, only a
  // device node that reads without waiting and gives what begins as a GIF,
  // which root alone can make, could be read as a file. The open itself
  // cannot be taken back: a pipe put in the file's place since the listing
  // releases a writer waiting on it.
  std::size_t length = 0;
  if (type == DT_REG) {
    iovec start{buffer.data(), buffer.size()};
    const ssize_t got = preadv2(file, &start, 1, 0, RWF_NOWAIT);
    if (got > 0) length = static_cast<std::size_t>(got);
  }
  struct stat info;
  if (!WholeGifStart(buffer.data(), length) && (fstat(file, &info) != 0 || !S_ISREG(info.st_mode))) {
    close(file);
    return result;
  }
  bool failed = false;
  // One read gives the whole start of any file on a local disk. Only when
  // it ends before the header's colour table is a second read asked for,
  // to tell the end of the file from a short read.
  while (length < buffer.size() && !HoldsHeaderAndTable(buffer.data(), length)) {
    const ssize_t got =
        pread(file, buffer.data() + length, buffer.size() - length, static_cast<off_t>(length));
    if (got < 0) {
      if (errno == EINTR) continue;
      failed = true;
      if (errno == ENOMEM) result.status = ReadStatus::kOutOfResources;
      break;
    }
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  if (!failed) result = {ReadStatus::kRead, length};
  close(file);
  return result;
}

namespace {

// A thread's ring of requests to the kernel (io_uring): each file's open,
// read and close go in as three linked requests, and one system call makes
// those of a whole batch. On this kind of machine a system call costs about
// a microsecond besides its work, three for each file read one call at a
// time: the ring reads a warm folder in two thirds of the time. The file is
// opened into a slot of the ring's own table, so no descriptor of the
// process is taken either. Where the kernel lacks any of it (before Linux
// 5.15, or io_uring turned off), the thread reads one call at a time.
//
// The ring cannot look at what it opened (a slot of its table has no
// descriptor to fstat), so it takes only what ReadStartOf would take
// without a look. It never follows a link in an entry's place (O_NOFOLLOW),
// so it opens only what sits at the name itself; a socket there fails to
// open. A folder, a pipe or a device put there since the listing comes back
// from the read unread (RWF_NOWAIT is refused where a file cannot promise
// it: EOPNOTSUPP, or EAGAIN), empty, or not a GIF's start, and goes to
// ReadStartOf, which looks at what it opens. Only a device node that reads
// without waiting and gives what begins as a GIF, which root alone can make
// and a nodev mount refuses to open, would be read as a file. As there, the
// open itself of a pipe put in the file's place releases a writer waiting
// on it.
class StartRing {
 public:
  static constexpr unsigned kSlots = GifFolder::kMostStartsAtOnce;
  StartRing(const StartRing&) = delete;
  StartRing& operator=(const StartRing&) = delete;
  ~StartRing() {
    if (m_ready) io_uring_queue_exit(&m_ring);
  }
  // The calling thread's ring, set up on its first use; null where there is none.
  static StartRing* OfThisThread() {
    thread_local StartRing ring;
    return ring.m_ready && ring.m_misses < kMissesToGiveUp ? &ring : nullptr;
  }

  // Sends the requests (at most kSlots) and waits for them all. Each start
  // that came back as ReadStartOf would have it is set and its entry in
  // done is true; the rest are for ReadStartOf.
  void Read(int folder, std::span<const GifFolder::StartRequest> requests, std::span<bool> done) {
    const unsigned count = static_cast<unsigned>(std::min<std::size_t>(requests.size(), kSlots));
    Prepare(folder, requests.first(count));
    std::array<int, kSlots> opened{}, got{};
    if (!SendAndWait(count, opened, got)) return;
    Take(requests.first(count), opened, got, done);
  }

 private:
  // Each file's open, read and close, linked.
  void Prepare(int folder, std::span<const GifFolder::StartRequest> requests) {
    const unsigned count = static_cast<unsigned>(requests.size());
    for (unsigned k = 0; k < count; ++k) {
      const GifFolder::StartRequest& request = requests[k];
      // What the kernel writes here is not seen by memory checkers.
      std::memset(request.buffer, 0, kMaxReadBytes);
      io_uring_sqe* open = io_uring_get_sqe(&m_ring);
      io_uring_prep_openat_direct(open, folder, request.name.data(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW,
                                  0, k);
      open->flags |= IOSQE_IO_LINK;
      open->user_data = k * 3;
      // RWF_NOWAIT: a read the page cache cannot serve at once (a cold
      // disk) comes back unread instead of holding the batch, and is read
      // one call at a time; so would a pipe put in the file's place.
      io_uring_sqe* read = io_uring_get_sqe(&m_ring);
      io_uring_prep_read(read, static_cast<int>(k), request.buffer, kMaxReadBytes, 0);
      read->rw_flags = RWF_NOWAIT;
      read->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
      read->user_data = k * 3 + 1;
      io_uring_sqe* close = io_uring_get_sqe(&m_ring);
      io_uring_prep_close_direct(close, k);
      close->user_data = k * 3 + 2;
    }
  }

  // Sends the requests of count files and waits for every answer; false
  // when the ring failed, and was given up.
  bool SendAndWait(unsigned count, std::array<int, kSlots>& opened, std::array<int, kSlots>& got) {
    // Every request sent comes back, failed or not. A signal may end a call
    // early (EINTR), and it is made again; a ring whose calls end so every
    // time (a filter on its system calls, say) is given up as a failed one.
    unsigned sent = 0, seen = 0, interrupted = 0;
    while (sent < 3 * count) {
      const int submitted =
          sent == 0 ? io_uring_submit_and_wait(&m_ring, 3 * count) : io_uring_submit(&m_ring);
      if (submitted == -EINTR && ++interrupted < kInterruptionsToGiveUp) continue;
      if (submitted <= 0) {
        BreakDown();
        return false;
      }
      interrupted = 0;
      sent += static_cast<unsigned>(submitted);
    }
    while (seen < sent) {
      io_uring_cqe* completion = nullptr;
      const int waited = io_uring_wait_cqe(&m_ring, &completion);
      if (waited == -EINTR && ++interrupted < kInterruptionsToGiveUp) continue;
      if (waited < 0) {
        BreakDown();
        return false;
      }
      interrupted = 0;
      const unsigned k = static_cast<unsigned>(completion->user_data / 3);
      if (completion->user_data % 3 == 0) opened[k] = completion->res;
      if (completion->user_data % 3 == 1) got[k] = completion->res;
      io_uring_cqe_seen(&m_ring, completion);
      ++seen;
    }
    return true;
  }

  // What came back, judged as ReadStartOf would judge it.
  void Take(std::span<const GifFolder::StartRequest> requests, const std::array<int, kSlots>& opened,
            const std::array<int, kSlots>& got, std::span<bool> done) {
    const unsigned count = static_cast<unsigned>(requests.size());
    unsigned unread = 0;
    for (unsigned k = 0; k < count; ++k) {
      const GifFolder::StartRequest& request = requests[k];
      if (opened[k] > 0) {
        // A kernel that opens into the process's table instead of the slot.
        ::close(opened[k]);
        m_misses = kMissesToGiveUp;
        continue;
      }
      if (opened[k] < 0) {
        // A file under a lease is waited for by ReadStartOf.
        if (opened[k] != -EWOULDBLOCK && opened[k] != -EINTR) {
          *request.start = NotOpened(-opened[k]);
          done[k] = true;
        }
        continue;
      }
      if (got[k] == -EAGAIN || got[k] == -EOPNOTSUPP || got[k] == -EINTR || got[k] == -ECANCELED) {
        ++unread;
        continue;
      }
      // Short of memory: ReadStartOf reads it again, and says so if it is still.
      if (got[k] == -ENOMEM) continue;
      const auto length = static_cast<std::size_t>(std::max(got[k], 0));
      // A read that ends before the table is read again, to tell the end of
      // the file from a short read; one that gives nothing or what is not a
      // GIF's start, to tell an empty file from a pipe with no writer, and a
      // file that is not a GIF from a device, put in the file's place.
      if (got[k] >= 0 && !WholeGifStart(request.buffer, length)) continue;
      *request.start = got[k] < 0 ? StartOfFile{} : StartOfFile{ReadStatus::kRead, length};
      done[k] = true;
    }
    // A disk that keeps the reads waiting (or a file system that cannot say
    // so at once) is read one call at a time from then on.
    if (unread * 2 > count) {
      ++m_misses;
    } else if (m_misses < kMissesToGiveUp) {
      m_misses = 0;
    }
  }

  static constexpr unsigned kMissesToGiveUp = 4;
  static constexpr unsigned kInterruptionsToGiveUp = 8;
  // The ring failed: what it may still hold is let go with it, and the
  // thread reads one call at a time.
  void BreakDown() {
    io_uring_queue_exit(&m_ring);
    m_ready = false;
  }
  StartRing() {
    io_uring_params params{};
    // One thread sends and reaps, and its completions are run when it waits.
    // A request that fails as it is sent does not hold back those after it.
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_SUBMIT_ALL;
    if (io_uring_queue_init_params(3 * kSlots, &m_ring, &params) != 0) {
      params = {};
      params.flags = IORING_SETUP_SUBMIT_ALL;
      if (io_uring_queue_init_params(3 * kSlots, &m_ring, &params) != 0) return;
    }
    io_uring_probe* probe = io_uring_get_probe_ring(&m_ring);
    const bool supported = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                           io_uring_opcode_supported(probe, IORING_OP_READ) &&
                           io_uring_opcode_supported(probe, IORING_OP_CLOSE);
    if (probe != nullptr) io_uring_free_probe(probe);
    if (!supported || io_uring_register_files_sparse(&m_ring, kSlots) != 0) {
      io_uring_queue_exit(&m_ring);
      return;
    }
    m_ready = true;
  }

  io_uring m_ring{};
  bool m_ready = false;
  unsigned m_misses = 0;
};

}  // namespace

void GifFolder::ReadStarts(std::span<const StartRequest> requests) const {
  // A longer batch is read a ring's worth at a time.
  while (requests.size() > kMostStartsAtOnce) {
    ReadStarts(requests.first(kMostStartsAtOnce));
    requests = requests.subspan(kMostStartsAtOnce);
  }
  std::array<bool, kMostStartsAtOnce> done{};
  // Only what the listing calls a plain file goes to the ring, and only a
  // few at once are worth its setting up.
  std::array<StartRequest, kMostStartsAtOnce> plain;
  std::array<std::size_t, kMostStartsAtOnce> placeOf;
  std::size_t plainCount = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].type == DT_REG) {
      placeOf[plainCount] = i;
      plain[plainCount++] = requests[i];
    }
  }
  if (plainCount >= 2) {
    if (StartRing* ring = StartRing::OfThisThread()) {
      std::array<bool, kMostStartsAtOnce> plainDone{};
      ring->Read(m_descriptor, std::span<const StartRequest>(plain.data(), plainCount),
                 std::span<bool>(plainDone.data(), plainCount));
      for (std::size_t j = 0; j < plainCount; ++j) done[placeOf[j]] = plainDone[j];
    }
  }
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (done[i]) continue;
    const StartRequest& request = requests[i];
    *request.start = ReadStartOf(request.name, request.type,
                                 std::span<std::uint8_t, kMaxReadBytes>(request.buffer, kMaxReadBytes));
  }
}

}  // namespace hueward
