/*
 * Turns groups into report lines and drives a report from open to close, leaving the system's own
 * file calls to OpenTarget, Flush, SyncFile and the like. Text gathers in m_pending and goes out
 * in blocks, except in place, where Close writes it in one go. A failure on the way stays in
 * m_failed until Close gives it back as false.
 */
#include "survey/report.h"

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

ReportFile::~ReportFile() { Abandon(); }

bool ReportFile::Open(const std::string& path) {
  // Drops what an earlier report left unfinished, so one object can write several in turn.
  Abandon();
  m_way = Way::kReplace;
  m_failed = path.empty();
  m_target = path;
  if (m_failed) return false;
  return OpenTarget(path);
}

bool ReportFile::Close() {
  bool ok = false;
  if (m_failed) {
    ok = false;
  } else if (m_way == Way::kInPlace) {
    ok = WritePendingInPlace();
  } else if (HasFile()) {
    Flush();
    if (m_way == Way::kDirect) {
      ok = !m_failed;
    } else {
      ok = !m_failed && SyncFile() && PutInPlace();
    }
  }
  Abandon();
  m_failed = false;
  return ok;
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
