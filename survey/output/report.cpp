#include "survey/output/report.h"

#include <new>

#include <charconv>

namespace hueward {

void AppendReportLine(const CPaletteGroup& group, std::string& out) {
  char digits[16];
  const auto converted = std::to_chars(digits, digits + sizeof digits, group.m_count);
  out.append(digits, converted.ptr);
  out += ", ";
  AppendJoinedFiles(group.m_files, out);
  out += "\r\n";
}

void WriteReportLine(AtomicFile& report, const CPaletteGroup& group) {
  // One line at a time through a buffer kept for the thread, so that a
  // report of a million groups makes no million strings.
  thread_local std::string line;
  line.clear();
  AppendReportLine(group, line);
  report.Write(line);
}

std::string ReportFailureText(const std::string& path) {
  return "Failed to write report \"" + path + "\".";
}

bool WriteReportFile(const std::string& path, const CPaletteGroupTable& groups) {
  try {
    AtomicFile report;
    report.Open(path);
    for (const CPaletteGroup& group : groups) WriteReportLine(report, group);
    return report.Close();
  } catch (const std::bad_alloc&) {
    return false;  // the report abandoned, an earlier one kept
  }
}

}  // namespace hueward
