// Folders the survey did not make: every kind of entry that is not a plain
// GIF, each checked for its exact warning, for never blocking, and for
// leaving every input as it was.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "cli/survey_command.h"
#include "survey/folder_survey.h"
#include "survey/listing/gif_folder.h"
#include "tests/support/reading_modes.h"
#include "tests/support/test_files.h"
#include "tests/support/unprivileged.h"

namespace hueward {
namespace {

using ::testing::ElementsAre;
using testing::Bytes;
using testing::SimpleGif;
using testing::ReadAheadThreads;
using testing::TempFolder;

class HostileFolderTest : public testing::ReadingModesTest {};

const Bytes kGif = SimpleGif(0, {10, 20, 30});

// What a file's owner could see change: kind and mode, size, modification
// time and, for small regular files, every byte.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> entries;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    struct stat info;
    if (lstat(entry.path().c_str(), &info) != 0) continue;
    std::ostringstream seen;
    seen << std::oct << info.st_mode << std::dec << ' ' << info.st_size << ' '
         << info.st_mtim.tv_sec << '.' << info.st_mtim.tv_nsec;
    if (S_ISREG(info.st_mode) && info.st_size < (1 << 20)) {
      std::ifstream in(entry.path(), std::ios::binary);
      seen << ' ' << in.rdbuf();
    }
    entries[entry.path().filename().string()] = seen.str();
  }
  return entries;
}

// Unblocks a survey stuck opening or reading a FIFO, by opening each for
// reading and writing (which never blocks) once a deadline passes, and
// remembers that it had to. The survey's end, not the clock, normally stops it.
class FifoWatchdog {
 public:
  explicit FifoWatchdog(std::vector<std::string> fifos) : m_fifos(std::move(fifos)) {
    m_thread = std::thread([this] {
      std::unique_lock lock(m_mutex);
      if (m_done.wait_for(lock, std::chrono::seconds(10), [this] { return m_finished; })) return;
      m_fired = true;
      for (const std::string& fifo : m_fifos) {
        const int unblock = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        if (unblock >= 0) close(unblock);
      }
    });
  }
  ~FifoWatchdog() { Finish(); }
  bool Finish() {
    {
      std::lock_guard lock(m_mutex);
      m_finished = true;
    }
    m_done.notify_all();
    if (m_thread.joinable()) m_thread.join();
    return m_fired;
  }

 private:
  std::vector<std::string> m_fifos;
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_finished = false;
  bool m_fired = false;
  std::thread m_thread;
};

std::string SurveyWarnings(const std::string& folder) {
  std::string status;
  std::string warnings;
  const SurveyResult result = SurveyFolder(
      folder, status, [&warnings](const std::string& text) { warnings += text + "\n"; return false; }, {},
      ReadAheadThreads());
  for (const CPaletteGroup& group : result.m_groups) {
    warnings += "group " + std::to_string(group.m_count) + ": " + JoinedFiles(group.m_files) + "\n";
  }
  return warnings;
}

struct HostileCase {
  const char* why;
  // Makes the entry "x.gif" (and whatever it needs elsewhere, in other).
  std::function<void(const TempFolder& folder, const TempFolder& other)> make;
  // The warning for x.gif: "open", "gif" or "" for none.
  const char* warning;
  bool needsUnprivileged = false;
};

void MakeSocket(const std::string& path) {
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(listening);  // the socket file stays
}

TEST_P(HostileFolderTest, EveryEntryGetsItsWarningNothingBlocksAndNothingChanges) {
  using std::filesystem::create_directory;
  using std::filesystem::create_symlink;
  const std::vector<HostileCase> cases = {
      {"FIFO with no writer",
       [](const TempFolder& f, const TempFolder&) { ASSERT_EQ(mkfifo(f.PathOf("x.gif").c_str(), 0644), 0); },
       "open"},
      {"link to a FIFO elsewhere",
       [](const TempFolder& f, const TempFolder& o) {
         ASSERT_EQ(mkfifo(o.PathOf("pipe").c_str(), 0644), 0);
         create_symlink(o.PathOf("pipe"), f.PathOf("x.gif"));
       },
       "open"},
      {"socket", [](const TempFolder& f, const TempFolder&) { MakeSocket(f.PathOf("x.gif")); }, "open"},
      {"link to /dev/zero",
       [](const TempFolder& f, const TempFolder&) { create_symlink("/dev/zero", f.PathOf("x.gif")); }, "open"},
      {"link to /dev/null",
       [](const TempFolder& f, const TempFolder&) { create_symlink("/dev/null", f.PathOf("x.gif")); }, "open"},
      {"folder named x.gif",
       [](const TempFolder& f, const TempFolder&) {
         create_directory(f.PathOf("x.gif"));
         f.Write("x.gif/inner.gif", kGif);
       },
       "open"},
      {"link to a folder",
       [](const TempFolder& f, const TempFolder& o) { create_symlink(o.path(), f.PathOf("x.gif")); }, "open"},
      {"dangling link",
       [](const TempFolder& f, const TempFolder& o) { create_symlink(o.PathOf("gone"), f.PathOf("x.gif")); },
       "open"},
      {"link loop",
       [](const TempFolder& f, const TempFolder&) {
         create_symlink("y.gif", f.PathOf("x.gif"));
         create_symlink("x.gif", f.PathOf("y.gif"));
       },
       "open"},
      {"file the user may not read",
       [](const TempFolder& f, const TempFolder&) {
         f.Write("x.gif", kGif);
         chmod(f.PathOf("x.gif").c_str(), 0);
       },
       "open", true},
      {"read-only file",
       [](const TempFolder& f, const TempFolder&) {
         f.Write("x.gif", kGif);
         chmod(f.PathOf("x.gif").c_str(), 0444);
       },
       "", true},
      {"read-only folder",
       [](const TempFolder& f, const TempFolder&) {
         f.Write("x.gif", kGif);
         chmod(f.path().c_str(), 0555);
       },
       "", true},
      {"link to a regular file elsewhere",
       [](const TempFolder& f, const TempFolder& o) {
         o.Write("picture", kGif);
         create_symlink(o.PathOf("picture"), f.PathOf("x.gif"));
       },
       ""},
      {"link to a file beside it, by a relative name",
       [](const TempFolder& f, const TempFolder&) {
         f.Write("target.bin", kGif);
         create_symlink("target.bin", f.PathOf("x.gif"));
       },
       ""},
      {"text file", [](const TempFolder& f, const TempFolder&) { f.WriteText("x.gif", "hello"); }, "gif"},
      {"empty file", [](const TempFolder& f, const TempFolder&) { f.WriteText("x.gif", ""); }, "gif"},
  };
  for (const HostileCase& hostile : cases) {
    SCOPED_TRACE(hostile.why);
    TempFolder folder;
    TempFolder other;
    folder.Write("a.gif", kGif);
    folder.Write("z.gif", kGif);
    hostile.make(folder, other);
    // Whoever runs the survey may enter both folders.
    chmod(other.path().c_str(), 0755);
    struct stat mode;
    stat(folder.path().c_str(), &mode);
    if ((mode.st_mode & 0777) == 0700) chmod(folder.path().c_str(), 0755);

    const auto before = Snapshot(folder.path());
    const auto otherBefore = Snapshot(other.path());
    std::optional<std::string> warnings;
    if (hostile.needsUnprivileged) {
      warnings = testing::RunUnprivileged([&] { return SurveyWarnings(folder.path()); });
    } else {
      FifoWatchdog watchdog({folder.PathOf("x.gif"), other.PathOf("pipe")});
      warnings = SurveyWarnings(folder.path());
      EXPECT_FALSE(watchdog.Finish()) << "the survey blocked";
    }
    ASSERT_TRUE(warnings.has_value());

    const std::string path = folder.PathOf("x.gif");
    std::string expected;
    if (std::string(hostile.warning) == "open") expected = "Failed to open file \"" + path + "\".\n";
    if (std::string(hostile.warning) == "gif") expected = "Not a valid GIF file \"" + path + "\".\n";
    const bool accepted = std::string(hostile.warning).empty();
    expected += accepted ? "group 3: a.gif, x.gif, z.gif\n" : "group 2: a.gif, z.gif\n";
    if (std::string(hostile.why) == "link loop") {
      expected = "Failed to open file \"" + path + "\".\nFailed to open file \"" +
                 folder.PathOf("y.gif") + "\".\ngroup 2: a.gif, z.gif\n";
    }
    EXPECT_EQ(*warnings, expected);
    EXPECT_EQ(Snapshot(folder.path()), before);
    EXPECT_EQ(Snapshot(other.path()), otherBefore);
  }
}

TEST_P(HostileFolderTest, AFolderTheUserMayNotReadHasNoValidFiles) {
  TempFolder folder;
  folder.Write("a.gif", kGif);
  chmod(folder.path().c_str(), 0);
  const auto warnings = testing::RunUnprivileged([&] { return SurveyWarnings(folder.path()); });
  ASSERT_TRUE(warnings.has_value());
  EXPECT_EQ(*warnings, "No valid files found.\n");
}

TEST_P(HostileFolderTest, EntriesThatVanishOrShrinkAfterTheListingAreJudgedAsTheyAreThen) {
  TempFolder folder;
  for (const char* name : {"a.gif", "b.gif", "c.gif", "d.gif"}) folder.Write(name, SimpleGif(7, {1, 2, 3}));
  std::string status;
  std::vector<std::string> warnings;
  // The first progress call with a total comes after the listing and before
  // any read: the moment another program could change the folder.
  const SurveyResult result = SurveyFolder(
      folder.path(), status, [&](const std::string& text) { warnings.push_back(text); return false; },
      [&](std::size_t entry, std::size_t total) {
        if (total > 0 && entry == 0) {
          std::filesystem::remove(folder.PathOf("a.gif"));
          std::filesystem::resize_file(folder.PathOf("b.gif"), 5);
          std::filesystem::resize_file(folder.PathOf("c.gif"), 14);
        }
        return true;
      },
      ReadAheadThreads());
  EXPECT_THAT(warnings, ElementsAre("Failed to open file \"" + folder.PathOf("a.gif") + "\".",
                                    "Not a valid GIF file \"" + folder.PathOf("b.gif") + "\"."));
  ASSERT_EQ(result.m_groups.size(), 2u);
  // c.gif kept one palette byte, d.gif three: different palettes.
  EXPECT_EQ(JoinedFiles(result.m_groups[0].m_files), "c.gif");
  EXPECT_EQ(result.m_groups[0].m_palette[0], 1);
  EXPECT_EQ(result.m_groups[0].m_palette[1], 0);
  EXPECT_EQ(JoinedFiles(result.m_groups[1].m_files), "d.gif");
}

std::uint64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

TEST_P(HostileFolderTest, AHugeSparseGifIsReadOnlyAsFarAsItsColourTable) {
  TempFolder folder;
  folder.Write("big.gif", SimpleGif(7, {200, 100, 50}));
  std::filesystem::resize_file(folder.PathOf("big.gif"), 4ull << 30);
  std::string status;
  // Reading the counter counts too; measure what that costs first.
  const std::uint64_t first = BytesReadSoFar();
  const std::uint64_t ownCost = BytesReadSoFar() - first;
  const std::uint64_t before = BytesReadSoFar();
  const SurveyResult result =
      SurveyFolder(folder.path(), status, [](const std::string&) { return false; }, {}, ReadAheadThreads());
  const std::uint64_t read = BytesReadSoFar() - before - ownCost;
  // 781 bytes at most; a memory checker running the test reads a few bytes
  // of its own in between, which the counter cannot tell apart.
  EXPECT_LE(read, 781u + 32u);
  ASSERT_EQ(result.m_groups.size(), 1u);
  EXPECT_EQ(status, "big.gif: 1x1, 256 colours");
}

TEST_P(HostileFolderTest, AFolderPathLongerThanTheSystemLimitIsSurveyed) {
  TempFolder root;
  std::string path = root.path();
  // Made one level at a time relative to the last, since the whole path is
  // too long for the system to take in one call.
  int handle = open(path.c_str(), O_RDONLY | O_DIRECTORY);
  const std::string component(200, 'd');
  while (path.size() <= 4200) {
    ASSERT_EQ(mkdirat(handle, component.c_str(), 0755), 0);
    const int next = openat(handle, component.c_str(), O_RDONLY | O_DIRECTORY);
    close(handle);
    handle = next;
    ASSERT_GE(handle, 0);
    path += "/" + component;
  }
  for (const char* name : {"one.gif", "two.gif"}) {
    const int file = openat(handle, name, O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(file, kGif.data(), kGif.size()), static_cast<ssize_t>(kGif.size()));
    close(file);
  }
  close(handle);
  ASSERT_GT(path.size(), 4096u);

  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(cli::RunSurveyTool({path}, out, err), 0);
  EXPECT_EQ(out.str(), "2, one.gif, two.gif\r\n");
  EXPECT_EQ(err.str(), "two.gif: 1x1, 2 colours\n");
}

TEST_P(HostileFolderTest, AwkwardNamesAreCountedAndReportedByteForByte) {
  TempFolder folder;
  const std::vector<std::string> names = {
      "bad\xff.gif", "caf\xe9.gif", "new\nline.gif", "a,comma.gif", "=SUM(A1).gif", " blank.gif",
      std::string(251, 'n') + ".gif", ".hidden.gif", ".gif", "X.GIF", "x.GiF"};
  for (const std::string& name : names) folder.Write(name, kGif);
  folder.Write("x.gif.bak", kGif);
  folder.Write("x.gifx", kGif);
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(cli::RunSurveyTool({folder.path()}, out, err), 0);
  EXPECT_EQ(out.str(), "11,  blank.gif, .gif, .hidden.gif, =SUM(A1).gif, a,comma.gif, bad\xff.gif, caf\xe9.gif, new\nline.gif, " +
                           std::string(251, 'n') + ".gif, X.GIF, x.GiF\r\n");
  EXPECT_EQ(err.str(), "x.GiF: 1x1, 2 colours\n");
}

}  // namespace
}  // namespace hueward

namespace hueward {
namespace {
// A process blocked writing to a FIFO named like a GIF must stay blocked:
// opening the FIFO for reading would release it into a pipe closed unread.
TEST_P(HostileFolderTest, AFifoIsNeverOpenedSoItsWriterStaysBlocked) {
  TempFolder folder;
  TempFolder other;
  ASSERT_EQ(mkfifo(folder.PathOf("pipe.gif").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(other.PathOf("far").c_str(), 0644), 0);
  std::filesystem::create_symlink(other.PathOf("far"), folder.PathOf("link.gif"));
  folder.Write("z.gif", kGif);
  std::atomic<int> released{0};
  std::vector<std::thread> writers;
  for (const std::string& fifo : {folder.PathOf("pipe.gif"), other.PathOf("far")}) {
    writers.emplace_back([fifo, &released] {
      const int end = open(fifo.c_str(), O_WRONLY);  // blocks until a reader opens
      if (end >= 0) close(end);
      ++released;
    });
  }
  // Give the writers time to block in their open; a writer not yet blocked
  // would only make the test pass for the wrong reason, never fail it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(SurveyWarnings(folder.path()),
            "Failed to open file \"" + folder.PathOf("link.gif") + "\".\n"
            "Failed to open file \"" + folder.PathOf("pipe.gif") + "\".\n"
            "group 1: z.gif\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(released, 0) << "the survey opened a FIFO";
  for (const std::string& fifo : {folder.PathOf("pipe.gif"), other.PathOf("far")}) {
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (reader >= 0) close(reader);
  }
  for (std::thread& writer : writers) writer.join();
}

// A file under a lease is opened once its holder has let go, as a file
// server's client would see it, not refused.
TEST_P(HostileFolderTest, AFileUnderALeaseIsWaitedForAndSurveyed) {
  TempFolder folder;
  folder.Write("leased.gif", kGif);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(ready[0]);
    static int leased = -1;
    leased = open(folder.PathOf("leased.gif").c_str(), O_RDONLY);
    signal(SIGIO, [](int) { fcntl(leased, F_SETLEASE, F_UNLCK); });
    const char taken = fcntl(leased, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
    if (write(ready[1], &taken, 1) != 1) _exit(1);
    // Holds the lease until the survey asks for it, then ends.
    for (int i = 0; i < 200 && fcntl(leased, F_GETLEASE) != F_UNLCK; ++i) usleep(10000);
    _exit(0);
  }
  close(ready[1]);
  char taken = 'n';
  ASSERT_EQ(read(ready[0], &taken, 1), 1);
  close(ready[0]);
  if (taken != 'y') {
    waitpid(holder, nullptr, 0);
    GTEST_SKIP() << "leases are not available here";
  }
  EXPECT_EQ(SurveyWarnings(folder.path()), "group 1: leased.gif\n");
  waitpid(holder, nullptr, 0);
}

// Files under leases whose holder never lets go cost the survey one wait,
// about 3 s, together, not 3 s each; a holder that lets go at once still has
// its file surveyed.
TEST_P(HostileFolderTest, FilesUnderLeasesNeverLetGoCostOneWaitTogether) {
  // The system breaks a lease its holder keeps past this many seconds.
  int breakTime = 0;
  std::ifstream("/proc/sys/fs/lease-break-time") >> breakTime;
  if (breakTime < 10) GTEST_SKIP() << "leases are broken for their holders within " << breakTime << " s here";
  TempFolder folder;
  const std::vector<std::string> held = {"s1.gif", "s2.gif", "s3.gif", "s4.gif",
                                         "s5.gif", "s6.gif", "s7.gif", "s8.gif"};
  folder.Write("a.gif", kGif);
  for (const std::string& name : held) folder.Write(name, kGif);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(ready[0]);
    // The lease on a.gif is let go when any break is asked for; the others
    // never are, until the holder is ended.
    static int quick = -1;
    quick = open(folder.PathOf("a.gif").c_str(), O_RDONLY);
    signal(SIGIO, [](int) { fcntl(quick, F_SETLEASE, F_UNLCK); });
    bool taken = fcntl(quick, F_SETLEASE, F_WRLCK) == 0;
    for (const std::string& name : held) {
      const int leased = open(folder.PathOf(name).c_str(), O_RDONLY);
      taken = taken && fcntl(leased, F_SETLEASE, F_WRLCK) == 0;
    }
    const char answer = taken ? 'y' : 'n';
    if (write(ready[1], &answer, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char taken = 'n';
  ASSERT_EQ(read(ready[0], &taken, 1), 1);
  close(ready[0]);
  const auto endHolder = [holder] {
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
  };
  if (taken != 'y') {
    endHolder();
    GTEST_SKIP() << "leases are not available here";
  }
  std::string expected;
  for (const std::string& name : held) expected += "Failed to open file \"" + folder.PathOf(name) + "\".\n";
  expected += "group 1: a.gif\n";
  const auto start = std::chrono::steady_clock::now();
  const std::string warnings = SurveyWarnings(folder.path());
  const auto took = std::chrono::steady_clock::now() - start;
  endHolder();
  EXPECT_EQ(warnings, expected);
  // A bound, not a measure of speed: waited for one after another, the
  // eight would take 24 s.
  EXPECT_LT(took, std::chrono::seconds(8));
}

// Runs work in a child process, whose changes to itself (a filter on its
// system calls, a lower limit) end with it, on a thread of its own: a
// thread's ring of requests is never shared with the parent's thread it was
// copied from. Nothing when the child fails or is still running after the
// deadline (and is ended).
std::optional<std::string> RunInChild(const std::function<std::string()>& work) {
  int channel[2];
  if (pipe(channel) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    close(channel[0]);
    std::string result;
    std::thread([&] { result = work(); }).join();
    for (std::size_t written = 0; written < result.size();) {
      const ssize_t done = write(channel[1], result.data() + written, result.size() - written);
      if (done <= 0) _exit(3);
      written += static_cast<std::size_t>(done);
    }
    _exit(0);
  }
  close(channel[1]);
  std::string result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool ended = false;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd waiting{channel[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t got = read(channel[0], buffer, sizeof buffer);
    if (got > 0) result.append(buffer, static_cast<std::size_t>(got));
    ended = got <= 0;
  }
  close(channel[0]);
  if (!ended) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return result;
}

// A filter that makes every io_uring_enter fail with EINTR, as a signal
// that ends each wait would: the ring is given up after a few, and the
// files are read one call at a time with the same result.
TEST_P(HostileFolderTest, ARingWhoseCallsAreAlwaysInterruptedIsGivenUp) {
  TempFolder folder;
  for (int i = 0; i < 40; ++i) {
    folder.Write("f" + std::to_string(10 + i) + ".gif", SimpleGif(0, {std::uint8_t(i % 3), 20, 30}));
  }
  folder.WriteText("text.gif", "hello");
  const std::string expected = SurveyWarnings(folder.path());
  const std::optional<std::string> interrupted = RunInChild([&] {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_enter, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINTR),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      return std::string("no filter");
    }
    return SurveyWarnings(folder.path());
  });
  ASSERT_TRUE(interrupted.has_value()) << "the survey never ended";
  if (*interrupted == "no filter") GTEST_SKIP() << "system call filters are not available here";
  EXPECT_EQ(*interrupted, expected);
}

INSTANTIATE_TEST_SUITE_P(Reading, HostileFolderTest, testing::kReadingModes, testing::ReadingModeName);

const char* StatusName(ReadStatus status) {
  switch (status) {
    case ReadStatus::kRead:
      return "read";
    case ReadStatus::kFailedToOpen:
      return "failed to open";
    case ReadStatus::kOutOfResources:
      return "out of resources";
    case ReadStatus::kOnlineOnly:
      return "online only";
  }
  return "?";
}

// The statuses of a.gif, x.gif and z.gif (entries 0, 1, 2) read one at a
// time and then in one batch (which a ring of requests reads, where there
// is one), as "single: ...; batch: ..., ..., ...".
std::string StatusesOfThree(const GifFolder& folder) {
  std::array<std::uint8_t, kMaxReadBytes> buffer;
  std::string seen = std::string("single: ") + StatusName(folder.ReadStart(1, buffer).status) + "; batch:";
  std::array<std::array<std::uint8_t, kMaxReadBytes>, 3> buffers;
  std::array<StartOfFile, 3> starts;
  folder.ReadStarts(0, 3, buffers, starts);
  for (const StartOfFile& start : starts) seen += std::string(" ") + StatusName(start.status);
  return seen;
}

struct SwapCase {
  const char* why;
  // Puts something else in x.gif's place (and what it needs in other).
  std::function<void(const TempFolder& folder, const TempFolder& other)> swap;
  bool needsRoot = false;
};

// An entry the listing called a regular file may be replaced before it is
// read. A link is never followed for it, and what is opened is checked
// before it is read, on both reading paths. (A FIFO put in the entry's place
// itself is opened, which no check can take back: a writer waiting on it is
// released.)
TEST(SwappedAfterListing, AnEntryReplacedSinceTheListingIsNotReadAsAFile) {
  const auto replaceBy = [](const std::function<void(const std::string& path)>& make) {
    return [make](const TempFolder& f, const TempFolder&) {
      std::filesystem::remove(f.PathOf("x.gif"));
      make(f.PathOf("x.gif"));
    };
  };
  const std::vector<SwapCase> cases = {
      {"link to /dev/zero",
       replaceBy([](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); })},
      {"link to a FIFO elsewhere with a writer waiting",
       [](const TempFolder& f, const TempFolder& o) {
         std::filesystem::remove(f.PathOf("x.gif"));
         std::filesystem::create_symlink(o.PathOf("pipe"), f.PathOf("x.gif"));
       }},
      {"link to a GIF elsewhere",
       [](const TempFolder& f, const TempFolder& o) {
         o.Write("picture", kGif);
         std::filesystem::remove(f.PathOf("x.gif"));
         std::filesystem::create_symlink(o.PathOf("picture"), f.PathOf("x.gif"));
       }},
      {"FIFO with no writer",
       replaceBy([](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); })},
      {"folder", replaceBy([](const std::string& path) { std::filesystem::create_directory(path); })},
      {"device node of /dev/zero, which reads without waiting",
       replaceBy([](const std::string& path) {
         ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 5)), 0);
       }),
       true},
  };
  for (const SwapCase& swapped : cases) {
    SCOPED_TRACE(swapped.why);
    if (swapped.needsRoot && geteuid() != 0) continue;
    TempFolder folder;
    TempFolder other;
    for (const char* name : {"a.gif", "x.gif", "z.gif"}) folder.Write(name, kGif);
    ASSERT_EQ(mkfifo(other.PathOf("pipe").c_str(), 0644), 0);
    std::atomic<bool> released{false};
    std::thread writer([&] {
      const int end = open(other.PathOf("pipe").c_str(), O_WRONLY);  // blocks until a reader opens
      released = true;
      if (end >= 0) close(end);
    });
    const std::unique_ptr<GifFolder> listed = GifFolder::Open(folder.path());
    ASSERT_NE(listed, nullptr);
    ASSERT_EQ(listed->size(), 3u);
    swapped.swap(folder, other);
    // The writer has had time to block in its open; one not yet blocked
    // would only make the test pass for the wrong reason.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(StatusesOfThree(*listed), "single: failed to open; batch: read failed to open read");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(released) << "the survey opened the FIFO";
    const int reader = open(other.PathOf("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (reader >= 0) close(reader);
  }
}

// A process or a system short of descriptors is not the file's fault: the
// read says the reader ran short, so that it can be made again.
TEST(ShortOfDescriptors, AnOpenThatFindsNoDescriptorSaysSoAndDoesNotBlameTheFile) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' runtime opens files of its own, which the limit refuses";
#endif
  TempFolder folder;
  for (const char* name : {"a.gif", "b.gif", "c.gif"}) folder.Write(name, kGif);
  const std::optional<std::string> seen = RunInChild([&] {
    const std::unique_ptr<GifFolder> listed = GifFolder::Open(folder.path());
    if (listed == nullptr) return std::string("no folder");
    std::array<std::array<std::uint8_t, kMaxReadBytes>, 3> buffers;
    std::array<StartOfFile, 3> starts;
    // A ring of requests, where there is one, is set up first, while there
    // are descriptors for it.
    listed->ReadStarts(0, 3, buffers, starts);
    // Every descriptor below the limit is taken: the lowest free one is the
    // limit.
    const int lowest = open("/dev/null", O_RDONLY);
    close(lowest);
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(lowest);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("no limit");
    std::string result = std::string("single: ") + StatusName(listed->ReadStart(0, buffers[0]).status);
    // The ring opens into its own table, which takes no descriptor of the
    // process: its reads may be whole.
    listed->ReadStarts(0, 3, buffers, starts);
    for (const StartOfFile& start : starts) {
      result += start.status == ReadStatus::kFailedToOpen ? "; batch: failed to open" : "";
    }
    return result;
  });
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, "single: out of resources");
}
}  // namespace
}  // namespace hueward
