// Writing a file whole or not at all on POSIX systems (the report, a
// palette, JSON).
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstring>
#include <optional>
#include <vector>

#include "survey/output/atomic_file.h"

namespace hueward {

namespace {

constexpr std::string_view kTemporaryPrefix = ".hueward-report-";
constexpr int kLinkHops = 40;

std::string ParentFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// True when path names an entry of a /proc file system, whose links (a
// process's descriptors among them) are the kernel's own: one is followed
// by opening it, never by reading it as a name.
bool InProcessFiles(const std::string& path) {
  struct statfs folder;
  return statfs(ParentFolder(path).c_str(), &folder) == 0 && folder.f_type == PROC_SUPER_MAGIC;
}

// Where a report at path lands.
struct Target {
  std::string path;
  // Reached through /proc (/dev/stdout, /dev/fd/N, /proc/PID/fd/N): written
  // directly, as replacing what such a link names would destroy the file
  // behind a process's descriptor, and its name may be no file's at all.
  bool throughProcess = false;
};

// The file a report at path lands in: links are followed, and a dangling one
// leads to the missing file it names, which the report then creates as a
// plain create through the link would. Empty for a loop of links.
std::optional<Target> ResolveTarget(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < kLinkHops; ++hop) {
    if (InProcessFiles(current)) return Target{current, true};
    struct stat info;
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return Target{current};
    std::vector<char> link(PATH_MAX + 1);
    const ssize_t length = readlink(current.c_str(), link.data(), link.size() - 1);
    if (length < 0) return std::nullopt;
    const std::string next(link.data(), static_cast<std::size_t>(length));
    current = next.front() == '/' ? next : ParentFolder(current) + "/" + next;
  }
  return std::nullopt;
}

// True when both paths name the same folder. Both are held open while they
// are compared, as a /proc folder's inode number lasts only while it is in use.
bool SameFolder(const std::string& one, const std::string& other) {
  const int first = open(one.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int second = first < 0 ? -1 : open(other.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat a, b;
  const bool same = second >= 0 && fstat(first, &a) == 0 && fstat(second, &b) == 0 &&
                    a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  if (second >= 0) close(second);
  if (first >= 0) close(first);
  return same;
}

// The descriptor of this process that a link in /proc names (/proc/self/fd/N,
// /dev/fd/N, /dev/stdout), or -1 when it names none of them.
int OwnDescriptor(const std::string& link) {
  const std::string_view name = std::string_view(link).substr(link.rfind('/') + 1);
  int descriptor = -1;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), descriptor);
  if (error != std::errc() || end != name.data() + name.size() || name.empty() || descriptor < 0) return -1;
  const std::string folder = ParentFolder(link);
  if (!SameFolder(folder, "/proc/self/fd") && !SameFolder(folder, "/proc/thread-self/fd")) return -1;
  // The link and the descriptor lead to the same file, or the link was not ours.
  struct stat named, held;
  if (stat(link.c_str(), &named) != 0 || fstat(descriptor, &held) != 0 || named.st_dev != held.st_dev ||
      named.st_ino != held.st_ino) {
    return -1;
  }
  return descriptor;
}

// Errors that say no file may be made or renamed in the folder, where the
// target itself may still be written. A full disk (ENOSPC, EDQUOT) is not
// among them: writing in place would cut the old report before the new one
// is sure to fit, so it fails and keeps the old report.
bool ForbidsANewFile(int error) { return error == EACCES || error == EPERM || error == EROFS; }

bool IsFullDisk(int error) { return error == ENOSPC || error == EDQUOT; }

// A nameless file is given its name through its link in /proc/self/fd,
// which a system without /proc (a chroot) does not have.
std::string SelfLink(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

bool CanBeNamed(int descriptor) {
  struct stat info;
  return stat(SelfLink(descriptor).c_str(), &info) == 0;
}

std::string RandomSuffix() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[8] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Unique enough with the process id and the clock; O_EXCL decides anyway.
    const auto seed =
        static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(clock());
    std::memcpy(bytes, &seed, sizeof bytes);
  }
  std::string suffix;
  for (unsigned char byte : bytes) suffix += kLetters[byte % (sizeof kLetters - 1)];
  return suffix;
}

// A temporary file with a name beside the target, if one is made while a
// signal may end the process, to be removed by the signal's handler.
char g_unfinished[PATH_MAX + 64];
std::atomic<bool> g_haveUnfinished{false};
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previousActions[std::size(kEndingSignals)];

void RemoveUnfinishedThenEnd(int signal) {
  if (g_haveUnfinished.exchange(false)) unlink(g_unfinished);
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (kEndingSignals[i] == signal) sigaction(signal, &g_previousActions[i], nullptr);
  }
  raise(signal);
}

// While it lives, a signal that ends the process removes the named file.
class UnfinishedFileGuard {
 public:
  UnfinishedFileGuard() = default;
  UnfinishedFileGuard(const UnfinishedFileGuard&) = delete;
  UnfinishedFileGuard& operator=(const UnfinishedFileGuard&) = delete;
  ~UnfinishedFileGuard() { Release(); }

  void Guard(const std::string& name) {
    // One report at a time is guarded; a second is still written safely,
    // only not cleaned up after a signal.
    if (m_guarding || g_haveUnfinished || name.size() >= sizeof g_unfinished) return;
    std::memcpy(g_unfinished, name.c_str(), name.size() + 1);
    struct sigaction action = {};
    action.sa_handler = RemoveUnfinishedThenEnd;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      sigaction(kEndingSignals[i], &action, &g_previousActions[i]);
    }
    g_haveUnfinished = true;
    m_guarding = true;
  }

  void Release() {
    if (!m_guarding) return;
    g_haveUnfinished = false;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      sigaction(kEndingSignals[i], &g_previousActions[i], nullptr);
    }
    m_guarding = false;
  }

 private:
  bool m_guarding = false;
};

UnfinishedFileGuard g_guard;

// Makes a file with a new name in folder, as a plain create would (the
// umask, or the folder's default ACL, decides its mode).
int CreateNamed(const std::string& folder, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = folder + "/" + std::string(kTemporaryPrefix) + RandomSuffix();
    const int file = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (file >= 0 || errno != EEXIST) return file;
  }
  return -1;
}

bool WriteAll(int file, const char* bytes, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    const ssize_t done = write(file, bytes + written, size - written);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(done);
  }
  return true;
}

// Gives a new file the extended attributes of an existing one, ACLs among
// them; false when one cannot be copied.
bool CopyAttributes(const std::string& from, int to) {
  ssize_t size = listxattr(from.c_str(), nullptr, 0);
  if (size < 0) return errno == ENOTSUP;
  std::vector<char> names(static_cast<std::size_t>(size));
  size = listxattr(from.c_str(), names.data(), names.size());
  if (size < 0) return false;
  std::vector<char> value;
  for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    const ssize_t length = getxattr(from.c_str(), name, nullptr, 0);
    if (length < 0) return false;
    value.resize(static_cast<std::size_t>(length));
    if (getxattr(from.c_str(), name, value.data(), value.size()) != length) return false;
    if (fsetxattr(to, name, value.data(), value.size(), 0) != 0) return false;
  }
  return true;
}

}  // namespace

bool AtomicFile::OpenTarget(const std::string& path) {
  const std::optional<Target> target = ResolveTarget(path);
  struct stat existing;
  m_targetExists = target && stat(target->path.c_str(), &existing) == 0;
  if (!target || (m_targetExists && S_ISDIR(existing.st_mode)) || (target->throughProcess && !m_targetExists)) {
    m_failed = true;
    return false;
  }
  m_target = target->path;
  if (target->throughProcess || (m_targetExists && !S_ISREG(existing.st_mode))) {
    return OpenDirectly(target->throughProcess);
  }
  // A file the user has protected is refused, as truncating it would be,
  // although the folder would let it be replaced.
  if (m_targetExists && faccessat(AT_FDCWD, m_target.c_str(), W_OK, AT_EACCESS) != 0) {
    m_failed = true;
    return false;
  }
  const std::string folder = ParentFolder(m_target);
  // Nameless until it is whole, so that nothing is left if the process ends.
  m_descriptor = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  bool named = m_descriptor < 0 && errno != ENOENT && errno != ENOTDIR && errno != EACCES && errno != EROFS;
  if (m_descriptor >= 0 && !CanBeNamed(m_descriptor)) {
    close(m_descriptor);
    m_descriptor = -1;
    named = true;
  }
  if (named) {
    // The file system has no nameless files: a named one, removed on a signal.
    m_descriptor = CreateNamed(folder, m_temporary);
    if (m_descriptor >= 0) g_guard.Guard(m_temporary);
    if (m_descriptor < 0) m_temporary.clear();
  }
  if (m_descriptor < 0) {
    // A folder where no file may be made: the target itself, if it may be
    // written. Any other failure (a full disk) keeps the old report.
    const int error = errno;
    m_way = Way::kInPlace;
    if (!m_targetExists || !ForbidsANewFile(error)) {
      m_failed = true;
      return false;
    }
    return true;
  }
  errno = 0;
  if (m_targetExists && !KeepWhatTheFileIs(existing)) {
    const int error = errno;
    Abandon();
    if (IsFullDisk(error)) {
      // No room for an attribute is no reason to cut the old report.
      m_failed = true;
      return false;
    }
    m_way = Way::kInPlace;
  }
  return true;
}

bool AtomicFile::OpenDirectly(bool throughProcess) {
  m_way = Way::kDirect;
  const int own = throughProcess ? OwnDescriptor(m_target) : -1;
  if (own >= 0) {
    // The descriptor itself, so that its offset, shared with whoever opened
    // it (a shell's > or >>), puts the report between what was written to it
    // before and what comes after.
    const int flags = fcntl(own, F_GETFL);
    m_descriptor = flags < 0 || (flags & O_ACCMODE) == O_RDONLY ? -1 : fcntl(own, F_DUPFD_CLOEXEC, 0);
    m_failed = m_descriptor < 0;
    return !m_failed;
  }
  // Another process's descriptor, or another link the kernel keeps, is
  // appended to, which never destroys what it holds; a device or a pipe
  // cannot be replaced, only written. O_NONBLOCK only for the open: a pipe
  // with no reader fails at once instead of hanging.
  m_descriptor =
      open(m_target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (throughProcess ? O_APPEND : 0));
  const int flags = m_descriptor < 0 ? -1 : fcntl(m_descriptor, F_GETFL);
  m_failed = flags < 0 || fcntl(m_descriptor, F_SETFL, flags & ~O_NONBLOCK) < 0;
  return !m_failed;
}

bool AtomicFile::KeepWhatTheFileIs(const struct stat& existing) {
  // Another name of the file would keep the old text.
  if (existing.st_nlink > 1) return false;
  // Owner first: changing it clears set-id bits, which the mode restores.
  if ((existing.st_uid != geteuid() || existing.st_gid != getegid()) &&
      fchown(m_descriptor, existing.st_uid, existing.st_gid) != 0) {
    return false;
  }
  if (fchmod(m_descriptor, existing.st_mode & 07777) != 0) return false;
  // The ACL last: it is an attribute too, and sets the mode's group bits.
  return CopyAttributes(m_target, m_descriptor);
}

void AtomicFile::Abandon() {
  if (m_descriptor >= 0) close(m_descriptor);
  m_descriptor = -1;
  if (!m_temporary.empty()) unlink(m_temporary.c_str());
  m_temporary.clear();
  g_guard.Release();
  m_pending.clear();
}

void AtomicFile::Flush() {
  if (!m_failed && m_descriptor >= 0 && !WriteAll(m_descriptor, m_pending.data(), m_pending.size())) {
    m_failed = true;
  }
  m_pending.clear();
}

bool AtomicFile::HasFile() const { return m_descriptor >= 0; }

bool AtomicFile::SyncFile() { return fsync(m_descriptor) == 0; }

bool AtomicFile::WritePendingInPlace() { return WriteInPlace(-1); }

bool AtomicFile::PutInPlace() {
  const std::string folder = ParentFolder(m_target);
  if (m_temporary.empty()) {
    // A name for the nameless file, beside the target, only for the rename.
    const std::string self = SelfLink(m_descriptor);
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && m_temporary.empty() && error == EEXIST; ++attempt) {
      std::string name = folder + "/" + std::string(kTemporaryPrefix) + RandomSuffix();
      g_guard.Guard(name);
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        // Moved, which cannot fail: the name made must be known to be removed.
        m_temporary = std::move(name);
      } else {
        error = errno;
        g_guard.Release();
      }
    }
    // No name may be made in the folder: the bytes go into the file as it
    // is. A full folder fails and keeps the old report.
    if (m_temporary.empty()) return ForbidsANewFile(error) && WriteInPlace(m_descriptor);
  }
  if (rename(m_temporary.c_str(), m_target.c_str()) != 0) {
    // A bind-mounted target, another file system, a folder that forbids it:
    // the bytes go into the file as it is. Anything else (a full disk)
    // fails, and the temporary file is removed.
    const int error = errno;
    if (error != EXDEV && error != EBUSY && !ForbidsANewFile(error)) return false;
    return WriteInPlace(m_descriptor);
  }
  m_temporary.clear();
  g_guard.Release();
  // The new name is on disk too once its folder is.
  const int handle = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle >= 0) {
    fsync(handle);
    close(handle);
  }
  return true;
}

bool AtomicFile::WriteInPlace(int from) {
  const int target = open(m_target.c_str(),
                          O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | (m_targetExists ? 0 : O_CREAT), 0666);
  if (target < 0) return false;
  bool ok = true;
  if (from < 0) {
    ok = WriteAll(target, m_pending.data(), m_pending.size());
  } else {
    // The finished temporary file, copied.
    char block[kBlockBytes];
    for (off_t at = 0; ok;) {
      const ssize_t got = pread(from, block, sizeof block, at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ok = got == 0;
        break;
      }
      ok = WriteAll(target, block, static_cast<std::size_t>(got));
      at += got;
    }
  }
  if (ok && fsync(target) != 0) ok = false;
  if (close(target) != 0) ok = false;
  return ok;
}

}  // namespace hueward
