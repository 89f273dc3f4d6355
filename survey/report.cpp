#include "survey/report.h"

#include <charconv>

namespace hueward {

void AppendReportLine(const CPaletteGroup& group, std::string& out) {
  char digits[16];
  const auto converted = std::to_chars(digits, digits + sizeof digits, group.m_count);
  out.append(digits, converted.ptr);
  out += ", ";
  out += group.m_files;
  out += "\r\n";
}

void ReportFile::WriteLine(const CPaletteGroup& group) {
  AppendReportLine(group, m_pending);
  // In place, nothing is written until the report is whole.
  if (m_way != Way::kInPlace && m_pending.size() >= kBlockBytes) Flush();
}

void ReportFile::WriteText(std::string_view text) {
  m_pending += text;
  if (m_way != Way::kInPlace && m_pending.size() >= kBlockBytes) Flush();
}

void WriteReportLine(ReportFile& report, const CPaletteGroup& group) { report.WriteLine(group); }

std::string ReportFailureText(const std::string& path) {
  return "Failed to write report \"" + path + "\".";
}

}  // namespace hueward
