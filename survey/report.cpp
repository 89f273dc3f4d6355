#include "survey/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace hueward {
namespace {
constexpr std::size_t kBlockBytes = 64 * 1024;
}

void AppendReportLine(const CPaletteGroup& group, std::string& out) {
  char digits[16];
  const auto converted = std::to_chars(digits, digits + sizeof digits, group.m_count);
  out.append(digits, converted.ptr);
  out += ", ";
  out += group.m_files;
  out += "\r\n";
}

ReportFile::~ReportFile() {
  if (m_descriptor >= 0) close(m_descriptor);
}

bool ReportFile::Open(const std::string& path) {
  // O_NONBLOCK only for the open itself: a FIFO with no reader fails at once
  // instead of stalling the program.
  m_descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                      0666);
  if (m_descriptor < 0) {
    m_failed = true;
    return false;
  }
  const int flags = fcntl(m_descriptor, F_GETFL);
  if (flags < 0 || fcntl(m_descriptor, F_SETFL, flags & ~O_NONBLOCK) < 0) m_failed = true;
  return !m_failed;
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
  Flush();
  if (m_descriptor >= 0) {
    if (close(m_descriptor) != 0) m_failed = true;
    m_descriptor = -1;
  }
  return !m_failed;
}

void WriteReportLine(ReportFile& report, const CPaletteGroup& group) { report.WriteLine(group); }

std::string ReportFailureText(const std::string& path) {
  return "Failed to write report \"" + path + "\".";
}

}  // namespace hueward
