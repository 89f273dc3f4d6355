#include "survey/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace hueward {

void AppendReportLine(const CPaletteGroup& group, std::string& out) {
  char digits[16];
  const auto converted = std::to_chars(digits, digits + sizeof digits, group.m_count);
  out.append(digits, converted.ptr);
  out += ", ";
  out += group.m_files;
  out += "\r\n";
}

namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;

std::string ParentFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

ReportFile::~ReportFile() { Abandon(); }

bool ReportFile::Open(const std::string& path) {
  Abandon();
  m_failed = path.empty();
  m_target = path;
  if (m_failed) return false;
  struct stat existing;
  const bool exists = stat(path.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) {
    m_failed = true;
    return false;
  }
  if (exists && !S_ISREG(existing.st_mode)) {
    // A device or a pipe cannot be replaced, only written. O_NONBLOCK only
    // for the open: a pipe with no reader fails at once instead of hanging.
    m_descriptor = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    const int flags = m_descriptor < 0 ? -1 : fcntl(m_descriptor, F_GETFL);
    m_failed = flags < 0 || fcntl(m_descriptor, F_SETFL, flags & ~O_NONBLOCK) < 0;
    return !m_failed;
  }
  if (exists) {
    // Replace what a link points to, not the link.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved != nullptr) {
      m_target = resolved;
      std::free(resolved);
    }
  }
  std::string temporary = ParentFolder(m_target) + "/.hueward-report-XXXXXX";
  m_descriptor = mkostemp(temporary.data(), O_CLOEXEC);
  if (m_descriptor < 0) {
    m_failed = true;
    return false;
  }
  m_temporary = temporary;
  // The mode a plain create or truncate would have left.
  const mode_t mode = exists ? (existing.st_mode & 07777) : (0666 & ~CurrentUmask());
  if (fchmod(m_descriptor, mode) != 0) m_failed = true;
  return !m_failed;
}

void ReportFile::Abandon() {
  if (m_descriptor >= 0) close(m_descriptor);
  m_descriptor = -1;
  if (!m_temporary.empty()) unlink(m_temporary.c_str());
  m_temporary.clear();
  m_pending.clear();
}

void ReportFile::WriteLine(const CPaletteGroup& group) {
  AppendReportLine(group, m_pending);
  if (m_pending.size() >= kBlockBytes) Flush();
}

void ReportFile::Flush() {
  std::size_t written = 0;
  while (!m_failed && m_descriptor >= 0 && written < m_pending.size()) {
    const ssize_t done = write(m_descriptor, m_pending.data() + written, m_pending.size() - written);
    if (done < 0) {
      if (errno == EINTR) continue;
      m_failed = true;
    } else {
      written += static_cast<std::size_t>(done);
    }
  }
  m_pending.clear();
}

bool ReportFile::Close() {
  if (m_descriptor < 0) return false;
  Flush();
  if (!m_temporary.empty() && !m_failed && fsync(m_descriptor) != 0) m_failed = true;
  if (close(m_descriptor) != 0) m_failed = true;
  m_descriptor = -1;
  if (!m_temporary.empty()) {
    if (!m_failed && rename(m_temporary.c_str(), m_target.c_str()) != 0) m_failed = true;
    if (m_failed) {
      unlink(m_temporary.c_str());
    } else {
      // The new name is on disk too once its folder is.
      const int folder = open(ParentFolder(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folder >= 0) {
        fsync(folder);
        close(folder);
      }
    }
    m_temporary.clear();
  }
  return !m_failed;
}

void WriteReportLine(ReportFile& report, const CPaletteGroup& group) { report.WriteLine(group); }

std::string ReportFailureText(const std::string& path) {
  return "Failed to write report \"" + path + "\".";
}

}  // namespace hueward
