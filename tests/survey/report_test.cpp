/*
 * Checks the text of a report line and the way AtomicFile puts a report on disk. Nearly every test
 * writes through WriteReport, which opens the path, writes one line per group and takes the result
 * of Close as the verdict; the test then looks at the bytes, at the file's mode, owner or inode,
 * and at the names left in the folder. Tests that need another user, a private mount or a signal
 * do that part in a child process, which reports back by its exit status or a word. Where the
 * system lacks what a test needs, it is skipped.
 */
#include "survey/output/report.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>

#include "tests/support/test_files.h"
#ifndef _WIN32
#include "tests/support/unprivileged.h"
#endif

namespace hueward {
namespace {

using testing::TempFolder;

// The count is given apart from the list, not worked out from it, so a row can pair one file with
// the largest count there is.
CPaletteGroup Group(const std::string& files, std::uint32_t count) {
  CPaletteGroup group;
  group.m_files = testing::FileList(files);
  group.m_count = count;
  return group;
}

// The result of Open is not looked at: a path that cannot be opened must still come out as false
// from Close, and the failure tests rely on that. The lines are written in between all the same,
// so writing after a failed Open has to be harmless.
std::string WriteReport(const std::string& path, const std::vector<CPaletteGroup>& groups,
                        bool* succeeded = nullptr) {
  AtomicFile report;
  report.Open(path);
  for (const CPaletteGroup& group : groups) WriteReportLine(report, group);
  const bool ok = report.Close();
  if (succeeded) *succeeded = ok;
  return path;
}

TEST(ReportLine, IsCountCommaBlankFilesAndCrLf) {
  struct Case {
    const char* why;
    CPaletteGroup group;
    std::string line;
  };
  // The largest count is 2 to the power 32 less one, which would come out as -1 if it were
  // formatted as signed. A name with a comma, a quote, a byte that is not UTF-8 and a line feed
  // shows that nothing is quoted or converted.
  const Case cases[] = {
      {"one file", Group("a.gif", 1), "1, a.gif\r\n"},
      {"three files", Group("a.gif, b.gif, c.gif", 3), "3, a.gif, b.gif, c.gif\r\n"},
      {"names pass byte for byte, unquoted", Group("x,\"y\xff\n.gif", 1), "1, x,\"y\xff\n.gif\r\n"},
      {"largest count, unsigned", Group("a.gif", 4294967295u), "4294967295, a.gif\r\n"},
      {"count of ten has no leading zero", Group("a.gif", 10), "10, a.gif\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string line;
    AppendReportLine(c.group, line);
    EXPECT_EQ(line, c.line);
  }
}

TEST(AtomicFile, WritesTheLinesInTableOrder) {
  TempFolder folder;
  bool ok = false;
  WriteReport(folder.PathOf("r.csv"), {Group("b.gif", 1), Group("a.gif, c.gif", 2)}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(folder.Read("r.csv"), "1, b.gif\r\n2, a.gif, c.gif\r\n");
}

TEST(AtomicFile, EmptyTableGivesAnEmptyFileAndAnExistingOneIsReplaced) {
  TempFolder folder;
  // Longer than what replaces it, so bytes left over from the old report would show.
  folder.WriteText("r.csv", "an older and longer report\r\n");
  bool ok = false;
  WriteReport(folder.PathOf("r.csv"), {}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(folder.Read("r.csv"), "");
}

TEST(AtomicFile, LargeReportsArriveWhole) {
  TempFolder folder;
  std::vector<CPaletteGroup> groups;
  std::string expected;
  // The lines come to 417788 bytes in all, so the report has to be put together from many pieces,
  // and a lost or doubled one would show in the comparison.
  for (std::uint32_t i = 1; i <= 20000; ++i) {
    groups.push_back(Group("file" + std::to_string(i) + ".gif", i));
    expected += std::to_string(i) + ", file" + std::to_string(i) + ".gif\r\n";
  }
  bool ok = false;
  WriteReport(folder.PathOf("big.csv"), groups, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(folder.Read("big.csv"), expected);
}

// The names in a folder, so that a test can see no temporary file is left.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives names in no particular order, so they are sorted to be compared
  // with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// Longer than the ten bytes of the one-group report most tests write over it, so that a write in
// place which did not cut the file would leave a tail.
const std::string kPrevious = "3, old.gif, older.gif, oldest.gif\r\n";

TEST(AtomicFile, FailuresAreReportedNotHidden) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs and /dev/full are POSIX's; WindowsReport has the failures of Windows";
#else
  TempFolder folder;
  // Opening a FIFO to write normally waits until somebody reads it. Nobody does here, so this case
  // asks for a prompt failure, not just for a failure.
  ASSERT_EQ(mkfifo(folder.PathOf("pipe.csv").c_str(), 0644), 0);
  folder.WriteText("kept.csv", kPrevious);
  const int readOnly = open(folder.PathOf("kept.csv").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  // Opened only to obtain a descriptor number and closed at once, so that the number no longer
  // stands for an open file.
  const int closed = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(closed, 0);
  close(closed);
  // These fail at different points: a missing folder already when the file is opened, the full
  // device only when data is written, since /dev/full accepts an open and answers writes with
  // ENOSPC. Either way the caller must learn of it from the one result.
  const std::vector<std::pair<const char*, std::string>> paths = {
      {"folder does not exist", folder.PathOf("missing/r.csv")},
      {"target is a folder", folder.path()},
      {"no file name", ""},
      {"a pipe nobody reads", folder.PathOf("pipe.csv")},
      {"a full device", "/dev/full"},
      {"a closed descriptor", "/dev/fd/" + std::to_string(closed)},
      {"a descriptor open only for reading", "/proc/self/fd/" + std::to_string(readOnly)},
  };
  for (const auto& [why, path] : paths) {
    SCOPED_TRACE(why);
    bool ok = true;
    WriteReport(path, {Group("a.gif", 1)}, &ok);
    EXPECT_FALSE(ok);
  }
  close(readOnly);
  EXPECT_FALSE(std::filesystem::exists(folder.PathOf("missing")));
  EXPECT_EQ(folder.Read("kept.csv"), kPrevious) << "the file behind the descriptor";
  // A failed report leaves no file behind, neither a temporary one nor a new target.
  EXPECT_EQ(Names(folder.path()), (std::vector<std::string>{"kept.csv", "pipe.csv"}));
#endif
}

TEST(AtomicFile, ReplacingKeepsTheModeAndLeavesNoTemporaryFile) {
#ifdef _WIN32
  GTEST_SKIP() << "modes and symbolic links are POSIX's";
#else
  TempFolder folder;
  folder.WriteText("r.csv", kPrevious);
  // 0640 is not what a new file gets under the usual umask of 022, which would be 0644, so finding
  // it afterwards shows that the mode was carried over.
  ASSERT_EQ(chmod(folder.PathOf("r.csv").c_str(), 0640), 0);
  std::filesystem::create_symlink("r.csv", folder.PathOf("link.csv"));
  bool ok = false;
  WriteReport(folder.PathOf("link.csv"), {Group("a.gif", 1)}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(folder.Read("r.csv"), "1, a.gif\r\n");
  EXPECT_TRUE(std::filesystem::is_symlink(folder.PathOf("link.csv"))) << "the link itself stays";
  struct stat info;
  ASSERT_EQ(stat(folder.PathOf("r.csv").c_str(), &info), 0);
  // The mask leaves out the file type bits that st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(Names(folder.path()), (std::vector<std::string>{"link.csv", "r.csv"}));
#endif
}

TEST(AtomicFile, AReportAbandonedHalfWayLeavesThePreviousOneAndNoTrace) {
  TempFolder folder;
  folder.WriteText("r.csv", kPrevious);
  {
    // The inner scope ends without a Close, so the destructor has to drop what was written. Only
    // Close may put a new report in the place of the old one.
    AtomicFile report;
    ASSERT_TRUE(report.Open(folder.PathOf("r.csv")));
    WriteReportLine(report, Group("a.gif", 1));
  }
  EXPECT_EQ(folder.Read("r.csv"), kPrevious);
  EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"r.csv"});
}

#ifndef _WIN32
// Writes a one-group report to path as a user without privileges:
// "written", "failed", or "not run" when no such user could be had.
std::string WriteAsUnprivileged(const std::string& path) {
  // The body runs under the other user's rights and hands its result back as a string; an outcome
  // without a value becomes "not run", which matches neither expected word.
  const auto outcome = hueward::testing::RunUnprivileged([&] {
    bool ok = false;
    WriteReport(path, {Group("a.gif", 1)}, &ok);
    return std::string(ok ? "written" : "failed");
  });
  return outcome.value_or("not run");
}

#endif

TEST(AtomicFile, AFileTheUserMayWriteInAFolderTheyMayNotIsWrittenInPlace) {
#ifdef _WIN32
  GTEST_SKIP() << "modes and a change of user are POSIX's";
#else
  TempFolder folder;
  folder.WriteText("r.csv", kPrevious);
  // The file may be written by anyone, but nothing can be created or renamed in a folder of mode
  // 0555, so writing in place is the only way left. Root is not bound by these modes, which is why
  // the write runs as an unprivileged user.
  ASSERT_EQ(chmod(folder.PathOf("r.csv").c_str(), 0666), 0);
  ASSERT_EQ(chmod(folder.path().c_str(), 0555), 0);
  EXPECT_EQ(WriteAsUnprivileged(folder.PathOf("r.csv")), "written");
  EXPECT_EQ(folder.Read("r.csv"), "1, a.gif\r\n");
  EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"r.csv"});
#endif
}

TEST(AtomicFile, AFileTheUserHasProtectedIsRefusedAndKept) {
#ifdef _WIN32
  GTEST_SKIP() << "modes and a change of user are POSIX's; WindowsReport has a read-only file";
#else
  TempFolder folder;
  folder.WriteText("r.csv", kPrevious);
  // The opposite of the case above: the folder would allow a replacement by rename, but the file
  // itself is read-only. Its mode has to decide, or a protected report would be lost to a rename
  // that never asks for it.
  ASSERT_EQ(chmod(folder.PathOf("r.csv").c_str(), 0444), 0);
  ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
  if (geteuid() == 0) {
    // Owned by the user the child becomes, who may replace it but not write it.
    ASSERT_EQ(chown(folder.PathOf("r.csv").c_str(), 65534, 65534), 0);
  }
  EXPECT_EQ(WriteAsUnprivileged(folder.PathOf("r.csv")), "failed");
  EXPECT_EQ(folder.Read("r.csv"), kPrevious);
  EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"r.csv"});
#endif
}

#ifndef _WIN32
struct stat StatOf(const std::string& path) {
  struct stat info = {};
  // Not a fatal check, because those can only be used in functions that return void. On failure
  // the caller gets the zeroed structure, and the test is marked as failed.
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info;
}

#endif

TEST(AtomicFile, AFileWithOtherNamesIsWrittenInPlaceSoThatEveryNameShowsTheReport) {
#ifdef _WIN32
  GTEST_SKIP() << "hard links as POSIX makes them";
#else
  TempFolder folder;
  folder.WriteText("r.csv", kPrevious);
  // Both names now stand for one inode. A rename over r.csv would give that name a new inode and
  // leave other.csv with the old report.
  ASSERT_EQ(link(folder.PathOf("r.csv").c_str(), folder.PathOf("other.csv").c_str()), 0);
  const ino_t inode = StatOf(folder.PathOf("r.csv")).st_ino;
  bool ok = false;
  WriteReport(folder.PathOf("r.csv"), {Group("a.gif", 1)}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(folder.Read("other.csv"), "1, a.gif\r\n");
  // The same inode as before shows that the file was written in place and not replaced.
  EXPECT_EQ(StatOf(folder.PathOf("r.csv")).st_ino, inode);
  EXPECT_EQ(Names(folder.path()), (std::vector<std::string>{"other.csv", "r.csv"}));
#endif
}

TEST(AtomicFile, ReplacingKeepsTheOwnerAndTheExtendedAttributes) {
#ifdef _WIN32
  GTEST_SKIP() << "owners and extended attributes are POSIX's";
#else
  TempFolder folder;
  folder.WriteText("r.csv", kPrevious);
  const std::string path = folder.PathOf("r.csv");
  const char origin[] = "scanner";
  // The size counts the terminating zero, 8 bytes for 7 letters, so the value read back is a
  // complete string. A failure only means that this file system has no user attributes, and is
  // noted, not reported as an error.
  const bool attributes = setxattr(path.c_str(), "user.origin", origin, sizeof origin, 0) == 0;
  // Giving a file to another user takes root's rights, so the owner is checked only then.
  const bool owner = geteuid() == 0;
  if (owner) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  }
  if (!attributes && !owner) GTEST_SKIP() << "no user attributes here and not root: nothing to keep";
  bool ok = false;
  WriteReport(path, {Group("a.gif", 1)}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(folder.Read("r.csv"), "1, a.gif\r\n");
  if (owner) {
    EXPECT_EQ(StatOf(path).st_uid, 65534u);
    EXPECT_EQ(StatOf(path).st_gid, 65534u);
  }
  if (attributes) {
    char kept[32] = {};
    EXPECT_EQ(getxattr(path.c_str(), "user.origin", kept, sizeof kept), static_cast<ssize_t>(sizeof origin));
    EXPECT_STREQ(kept, origin);
  } else {
    std::cout << "[ note ] user extended attributes are not supported here; only the owner was checked\n";
  }
#endif
}

TEST(AtomicFile, AnOwnerThatCannotBeKeptHasTheFileWrittenInPlace) {
#ifdef _WIN32
  GTEST_SKIP() << "owners and a change of user are POSIX's";
#else
  if (!hueward::testing::CanDropPrivileges()) GTEST_SKIP() << "needs another user's file: run as root";
  TempFolder folder;
  folder.WriteText("r.csv", kPrevious);  // root's, which nobody may write but not give away
  // File and folder are both open to everyone, so a temporary file could be made and renamed. It
  // would belong to the unprivileged user, though, who cannot give it to root; keeping the owner
  // therefore means writing in place.
  ASSERT_EQ(chmod(folder.PathOf("r.csv").c_str(), 0666), 0);
  ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
  EXPECT_EQ(WriteAsUnprivileged(folder.PathOf("r.csv")), "written");
  EXPECT_EQ(folder.Read("r.csv"), "1, a.gif\r\n");
  EXPECT_EQ(StatOf(folder.PathOf("r.csv")).st_uid, 0u) << "still root's file";
  EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"r.csv"});
#endif
}

TEST(AtomicFile, ANewReportIsMadeAsAPlainCreateWouldMakeIt) {
#ifdef _WIN32
  GTEST_SKIP() << "the umask and symbolic links are POSIX's";
#else
  TempFolder folder;
  // A reference made by an ordinary open with 0666, so the expected mode follows whatever umask
  // the test runs under.
  const int plain = open(folder.PathOf("plain").c_str(), O_WRONLY | O_CREAT, 0666);
  ASSERT_GE(plain, 0);
  close(plain);
  // A link to a missing file: the report creates the file, the link stays.
  std::filesystem::create_symlink("made.csv", folder.PathOf("link.csv"));
  bool ok = false;
  WriteReport(folder.PathOf("link.csv"), {Group("a.gif", 1)}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(std::filesystem::is_symlink(folder.PathOf("link.csv")));
  EXPECT_EQ(folder.Read("made.csv"), "1, a.gif\r\n");
  EXPECT_EQ(StatOf(folder.PathOf("made.csv")).st_mode, StatOf(folder.PathOf("plain")).st_mode);
  EXPECT_EQ(Names(folder.path()), (std::vector<std::string>{"link.csv", "made.csv", "plain"}));
#endif
}

#ifndef _WIN32
// A POSIX ACL as the kernel keeps it in an attribute: a version, then
// entries of tag, permissions and id.
std::string AclAttribute(const std::vector<std::array<std::uint32_t, 3>>& entries) {
  // Four bytes of version, then eight for each entry: two for the tag, two for the permissions and
  // four for the id. The five entries of the named ACL below thus make 44 bytes.
  std::string bytes = {2, 0, 0, 0};
  for (const auto& [tag, perm, id] : entries) {
    const std::uint16_t tag16 = static_cast<std::uint16_t>(tag), perm16 = static_cast<std::uint16_t>(perm);
    bytes.append(reinterpret_cast<const char*>(&tag16), 2);
    bytes.append(reinterpret_cast<const char*>(&perm16), 2);
    bytes.append(reinterpret_cast<const char*>(&id), 4);
  }
  return bytes;
}
// Fills the id field of entries that name no particular user or group, such as those for the
// owner, the mask and the others.
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

#endif

TEST(AtomicFile, AnAclIsKeptAndAFoldersDefaultAclShapesANewReport) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX ACLs";
#else
  TempFolder folder;
  // The folder's default ACL lets everyone read and write new files, which
  // the umask alone would not.
  const std::string everyone = AclAttribute({{0x01, 7, kNoId}, {0x04, 7, kNoId}, {0x20, 7, kNoId}});
  // Setting the attribute also serves as the test for support: where the file system refuses it,
  // there is nothing to check.
  if (setxattr(folder.path().c_str(), "system.posix_acl_default", everyone.data(), everyone.size(), 0) != 0) {
    GTEST_SKIP() << "no ACLs on this file system";
  }
  // The umask belongs to the whole process, so it is put back straight after the write. Under 022
  // a plain create would give 0644; a default ACL takes the umask's place, and 0666 is what
  // remains.
  const mode_t mask = umask(022);
  WriteReport(folder.PathOf("new.csv"), {Group("a.gif", 1)});
  umask(mask);
  EXPECT_EQ(StatOf(folder.PathOf("new.csv")).st_mode & 0777, 0666u) << "the default ACL, not the umask";

  folder.WriteText("r.csv", kPrevious);
  const std::string path = folder.PathOf("r.csv");
  // The owner, nobody as a named user, the group, the mask, the others.
  const std::string named = AclAttribute({{0x01, 6, kNoId}, {0x02, 6, 65534}, {0x04, 4, kNoId}, {0x10, 6, kNoId}, {0x20, 4, kNoId}});
  ASSERT_EQ(setxattr(path.c_str(), "system.posix_acl_access", named.data(), named.size(), 0), 0);
  bool ok = false;
  WriteReport(path, {Group("a.gif", 1)}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(folder.Read("r.csv"), "1, a.gif\r\n");
  // Sixteen bytes longer than the ACL that was set, so an attribute that had grown would be read
  // and compared rather than fail for lack of room.
  std::string kept(named.size() + 16, '\0');
  const ssize_t length = getxattr(path.c_str(), "system.posix_acl_access", kept.data(), kept.size());
  ASSERT_GE(length, 0) << "the ACL was lost";
  kept.resize(static_cast<std::size_t>(length));
  EXPECT_EQ(kept, named);
#endif
}

#ifndef _WIN32
// Runs body in a child with a mount namespace of its own; skips where the
// machine gives none.
// Maps the user and the group into a user namespace just made, as
// themselves, so that files made in it have an owner.
bool MapIdentity(uid_t user, gid_t group) {
  const auto put = [](const char* file, const std::string& text) {
    const int handle = open(file, O_WRONLY | O_CLOEXEC);
    // A short write counts as a failure, because the kernel takes an id map in a single write and
    // allows no second one to complete it.
    const bool ok = handle >= 0 && write(handle, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (handle >= 0) close(handle);
    return ok;
  };
  // The order matters: without privileges the kernel accepts a gid_map only after setgroups has
  // been denied, and the && keeps to that and stops at the first failure. For user 1000 the map
  // reads "1000 1000 1": the id inside, the id outside, and a length of one.
  return put("/proc/self/setgroups", "deny") &&
         put("/proc/self/uid_map", std::to_string(user) + " " + std::to_string(user) + " 1") &&
         put("/proc/self/gid_map", std::to_string(group) + " " + std::to_string(group) + " 1");
}

void InPrivateMounts(const std::function<bool()>& body) {
  // Read before the fork and the unshare, because in a new user namespace without a map geteuid
  // gives the overflow id instead of the real one.
  const uid_t user = geteuid();
  const gid_t group = getegid();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A mount namespace alone takes privileges; without them the child tries again with a user
    // namespace of its own, in which it may mount. Exit status 77 stands for "cannot be tested
    // here" and becomes a skip in the parent.
    if (unshare(CLONE_NEWNS) != 0 &&
        (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !MapIdentity(user, group))) {
      _exit(77);
    }
    // Makes every mount in the new namespace private, so that what body mounts does not spread
    // back to the rest of the machine.
    if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    // The child must never go back into the test runner, which would run
    // the remaining tests a second time.
    try {
      // Only the exit status gets back to the parent. Checks that fail by gtest's means inside
      // body would be lost with the child, so body has to return its verdict.
      _exit(body() ? 0 : 1);
    } catch (const std::exception& error) {
      std::cerr << error.what() << '\n';
      _exit(1);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status to read, and fails the test here.
  ASSERT_TRUE(WIFEXITED(status));
  // This leaves only the helper, not the test that called it; a caller with more to do afterwards
  // has to ask IsSkipped.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here, or no mount allowed in it";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

#endif

TEST(AtomicFile, ATargetThatCannotBeRenamedOverIsWrittenInPlace) {
#ifdef _WIN32
  GTEST_SKIP() << "mount namespaces are Linux's";
#else
  // A file mounted over the target: rename gives EBUSY.
  TempFolder folder;
  TempFolder elsewhere;
  folder.WriteText("r.csv", kPrevious);
  elsewhere.WriteText("mounted.csv", kPrevious);
  InPrivateMounts([&] {
    // Binds one file over another, inside the child's namespace only. The parent still sees the
    // old r.csv in the folder, so the reading and listing of it are done in body.
    if (mount(elsewhere.PathOf("mounted.csv").c_str(), folder.PathOf("r.csv").c_str(), "none", MS_BIND,
              nullptr) != 0) {
      _exit(77);
    }
    bool ok = false;
    WriteReport(folder.PathOf("r.csv"), {Group("a.gif", 1)}, &ok);
    return ok && folder.Read("r.csv") == "1, a.gif\r\n" && Names(folder.path()) == std::vector<std::string>{"r.csv"};
  });
  // The write went through the mount to the file behind it, which the parent can read under its
  // own name. After a skip or a failed fork nothing was written, so there is nothing to compare.
  if (!HasFatalFailure() && !IsSkipped()) {
    EXPECT_EQ(elsewhere.Read("mounted.csv"), "1, a.gif\r\n");
  }
#endif
}

TEST(AtomicFile, ASignalDuringTheWriteLeavesThePreviousReportAndNoTrace) {
#ifdef _WIN32
  GTEST_SKIP() << "signals and fork are POSIX's";
#else
  // The first three signals could be handled, but SIGKILL gives the process no chance to tidy up.
  // What has been written by then must therefore vanish without any code of the process running.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    TempFolder folder;
    folder.WriteText("r.csv", kPrevious);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The signal's default action, even where the test was started with it ignored (nohup).
      std::signal(signal, SIG_DFL);
      AtomicFile report;
      if (!report.Open(folder.PathOf("r.csv"))) _exit(1);
      // About 400 KB of lines, so that the signal arrives when there is a good deal of unfinished
      // report and not just an empty file.
      for (int i = 0; i < 20000; ++i) WriteReportLine(report, Group("picture" + std::to_string(i) + ".gif", 1));
      raise(signal);
      // Reached only if the signal did not end the process; the parent then sees an ordinary exit,
      // and its check fails.
      _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
    EXPECT_EQ(folder.Read("r.csv"), kPrevious);
    EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"r.csv"});
  }
#endif
}

TEST(AtomicFile, AFullDiskKeepsThePreviousReportAndLeavesNoTemporaryFile) {
#ifdef _WIN32
  GTEST_SKIP() << "mount namespaces are Linux's";
#else
  // A 64 KiB file system of its own, mounted where only a child process of
  // this test can see it.
  TempFolder folder;
  InPrivateMounts([&] {
    if (mount("tmpfs", folder.path().c_str(), "tmpfs", 0, "size=64k") != 0) _exit(77);
    folder.WriteText("r.csv", kPrevious);
    std::vector<CPaletteGroup> groups;
    // These lines come to 78890 bytes, more than the 65536 the file system holds, so the disk
    // fills while the report is being written.
    for (int i = 0; i < 4000; ++i) groups.push_back(Group("picture" + std::to_string(i) + ".gif", 1));
    bool ok = true;
    WriteReport(folder.PathOf("r.csv"), groups, &ok);
    const bool intact = folder.Read("r.csv") == kPrevious;
    const bool clean = Names(folder.path()) == std::vector<std::string>{"r.csv"};
    // All three must hold, and the parent learns only whether they did. ok starts as true, the
    // wrong answer, so a result that was never set would not pass.
    return !ok && intact && clean;
  });
#endif
}

TEST(AtomicFile, AFullDiskWhereNoTemporaryFileCanBeMadeFailsAndKeepsThePreviousReport) {
#ifdef _WIN32
  GTEST_SKIP() << "mount namespaces are Linux's";
#else
  struct Case {
    const char* why;
    int groups;
  };
  // The small report would fit if it were written over the old one, but it must fail all the same.
  // Unlike a protected folder or a target that cannot be renamed over, a full disk is no reason to
  // write in place, since that would give up the previous report before the new one is known to
  // fit.
  const Case cases[] = {
      {"a report that would fit in the previous one's room", 1},
      {"a report larger than the room there is", 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempFolder folder;
    InPrivateMounts([&] {
      // Three inodes (the folder, the report and a file filling the rest of
      // the 64 KiB), so that no temporary file can be made: ENOSPC.
      if (mount("tmpfs", folder.path().c_str(), "tmpfs", 0, "size=64k,nr_inodes=3") != 0) _exit(77);
      folder.WriteText("r.csv", kPrevious);
      const int filler = open(folder.PathOf("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (filler < 0) return false;
      const std::string block(4096, 'x');
      // Writes blocks until one fails or writes nothing, which means that no room is left.
      while (write(filler, block.data(), block.size()) > 0) {
      }
      close(filler);
      // Proves the premise: creating one more file must fail, and for lack of room rather than for
      // another reason. Otherwise the test would pass or fail without having tried the case it is
      // about.
      if (open(folder.PathOf("probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644) >= 0 || errno != ENOSPC) {
        std::cerr << "the file system still had room for a file\n";
        return false;
      }
      std::vector<CPaletteGroup> groups;
      for (int i = 0; i < c.groups; ++i) groups.push_back(Group("picture" + std::to_string(i) + ".gif", 1));
      bool ok = true;
      WriteReport(folder.PathOf("r.csv"), groups, &ok);
      const bool intact = folder.Read("r.csv") == kPrevious;
      const bool clean = Names(folder.path()) == std::vector<std::string>{"filler", "r.csv"};
      // The parent sees only one exit status, so the child itself prints which of the three
      // conditions did not hold.
      if (ok || !intact || !clean) {
        std::cerr << "closed " << (ok ? "true" : "false") << ", previous report " << (intact ? "kept" : "changed")
                  << ", " << (clean ? "nothing" : "something") << " left behind\n";
      }
      return !ok && intact && clean;
    });
    // A skip inside the helper comes back here as an ordinary return, so the loop has to be left
    // by hand; the second case would meet the same obstacle.
    if (IsSkipped()) return;
  }
#endif
}

#ifndef _WIN32
// Reads up to the end of the data. On a pipe that comes only when every copy of the write end is
// closed, so the caller must have closed its own first.
std::string Text(int descriptor) {
  std::string text;
  char block[4096];
  for (ssize_t got; (got = read(descriptor, block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(got));
  return text;
}

// Writes straight to the descriptor, without a stream's buffer, so the text lands in the right
// order around the report.
bool Say(int descriptor, std::string_view text) {
  return write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

#endif

TEST(AtomicFile, ADescriptorOfTheProcessIsWrittenItselfBetweenWhatComesBeforeAndAfter) {
#ifdef _WIN32
  GTEST_SKIP() << "descriptor links are POSIX's";
#else
  // A child process has the log (or a pipe) on a descriptor, as a shell's
  // > or >> would give it, writes a line to it, the report through a link to
  // it, and another line.
  struct Case {
    const char* why;
    int descriptor;
    bool append;  // opened as >> opens it, otherwise as > does
    bool pipe;
    std::function<std::string()> path;  // asked in the child
  };
  // Apart from the folder of the log, so that the user's link does not show up when that folder's
  // names are checked.
  TempFolder links;
  std::filesystem::create_symlink("/dev/stdout", links.PathOf("out.csv"));
  const auto fd = [](int n) { return std::to_string(n); };
  // The paths are functions because the /proc/PID form needs the number of the child, which exists
  // only after the fork; called there, getpid gives the writer's own.
  const Case cases[] = {
      {"/dev/stdout appended to (>>)", 1, true, false, [] { return "/dev/stdout"; }},
      {"/dev/stdout from its start (>): the report at the shared offset", 1, false, false,
       [] { return "/dev/stdout"; }},
      {"/dev/stdout a pipe", 1, false, true, [] { return "/dev/stdout"; }},
      {"/dev/stderr", 2, true, false, [] { return "/dev/stderr"; }},
      {"/dev/fd/N", 7, false, false, [&] { return "/dev/fd/" + fd(7); }},
      {"/dev/fd/N a pipe", 7, false, true, [&] { return "/dev/fd/" + fd(7); }},
      {"/proc/self/fd/N", 7, true, false, [&] { return "/proc/self/fd/" + fd(7); }},
      {"/proc/PID/fd/N with the process's own number", 7, false, false,
       [&] { return "/proc/" + fd(getpid()) + "/fd/" + fd(7); }},
      {"a link of the user's own to /dev/stdout", 1, true, false, [&] { return links.PathOf("out.csv"); }},
  };
  const std::string report = "1, a.gif\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempFolder folder;
    folder.WriteText("log.txt", "earlier\n");
    int ends[2] = {-1, -1};
    if (c.pipe) {
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    } else {
      // As a shell would do it: >> keeps the earlier line and adds to the end, > empties the file
      // first. The expected text begins with "earlier" only in the first case.
      ends[1] = open(folder.PathOf("log.txt").c_str(), O_WRONLY | O_CLOEXEC | (c.append ? O_APPEND : O_TRUNC));
      ASSERT_GE(ends[1], 0);
    }
    const ino_t inode = StatOf(folder.PathOf("log.txt")).st_ino;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The copy shares its file offset with the original. The exit statuses 3, 4 and 5 tell which
      // step around the report failed, and 1 that the report itself did.
      if (dup2(ends[1], c.descriptor) < 0) _exit(3);
      if (!Say(c.descriptor, "before\n")) _exit(4);
      bool ok = false;
      WriteReport(c.path(), {Group("a.gif", 1)}, &ok);
      // Shows that the report moved the shared offset. After "before" the offset is 7, and after
      // the ten bytes of the report it must be 17; a report written through a fresh open of the
      // file would leave it at 7 without O_APPEND, and this line would land on top of it.
      if (!Say(c.descriptor, "after\n")) _exit(5);
      _exit(ok ? 0 : 1);
    }
    // The parent's copy of the write end has to go before the pipe is read, or the reading would
    // never see its end.
    close(ends[1]);
    std::string piped;
    if (c.pipe) {
      // Read before waiting for the child, so that the child cannot be stuck on a full pipe while
      // the parent waits for it to finish.
      piped = Text(ends[0]);
      close(ends[0]);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    if (c.pipe) {
      EXPECT_EQ(piped, "before\n" + report + "after\n");
      EXPECT_EQ(folder.Read("log.txt"), "earlier\n");
    } else {
      EXPECT_EQ(folder.Read("log.txt"), std::string(c.append ? "earlier\n" : "") + "before\n" + report + "after\n");
      EXPECT_EQ(StatOf(folder.PathOf("log.txt")).st_ino, inode) << "the same file, not a new one";
    }
    EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"log.txt"});
  }
#endif
}

TEST(AtomicFile, AnotherProcesssDescriptorIsAppendedToAndNeverReplaced) {
#ifdef _WIN32
  GTEST_SKIP() << "descriptor links are POSIX's";
#else
  // This process holds the log open for writing from its start, without
  // O_APPEND; a child, which inherits the same descriptor, writes the report
  // through this process's link to it and must neither replace the log nor
  // write at the shared offset over what it holds.
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "a pipe" : "a file");
    TempFolder folder;
    folder.WriteText("log.txt", "earlier\n");
    int ends[2] = {-1, -1};
    if (pipe) {
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    } else {
      // Without O_TRUNC the earlier line stays, and the shared offset is 0. A report written at
      // that offset would cover "earlier", so the expected text shows that it went to the end
      // instead.
      ends[1] = open(folder.PathOf("log.txt").c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(ends[1], 0);
    }
    const ino_t inode = StatOf(folder.PathOf("log.txt")).st_ino;
    // Built before the fork, with the parent's process number, so that for the child the link
    // belongs to another process although it has the same descriptor open itself.
    const std::string link = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(ends[1]);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool ok = false;
      WriteReport(link, {Group("a.gif", 1)}, &ok);
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Kept open until the child has ended, because the link exists only as long as this process
    // has the descriptor. The ten bytes of the report fit in a pipe, so the child can finish
    // before anyone reads them.
    close(ends[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    if (pipe) {
      EXPECT_EQ(Text(ends[0]), "1, a.gif\r\n");
      close(ends[0]);
      EXPECT_EQ(folder.Read("log.txt"), "earlier\n");
    } else {
      EXPECT_EQ(folder.Read("log.txt"), "earlier\n1, a.gif\r\n");
      EXPECT_EQ(StatOf(folder.PathOf("log.txt")).st_ino, inode) << "the same file, not a new one";
    }
    EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"log.txt"});
  }
#endif
}

// The path appears in the message between quotes, relative as it was given, not resolved to a full
// one.
TEST(AtomicFile, FailureTextNamesThePathAsGiven) {
  EXPECT_EQ(ReportFailureText("out/r.csv"), "Failed to write report \"out/r.csv\".");
}

}  // namespace
}  // namespace hueward
