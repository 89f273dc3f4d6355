// The report: the sorted groups as comma-separated text, one line a group,
// "COUNT, NAME, NAME, ..." ending in CR LF on every platform. Names are
// written byte for byte, with nothing quoted or escaped.
#pragma once

#include <string>
#include <string_view>

#include "survey/palette_group.h"

namespace hueward {

// The name the report is offered under.
inline constexpr std::string_view kDefaultReportName = "Hueward Report.csv";

// Appends one group's line to out.
void AppendReportLine(const CPaletteGroup& group, std::string& out);

// The report file being written. Lines are gathered and written in blocks to
// a temporary file beside the target, which replaces the target only once
// every byte is on disk: a failed report never costs the previous one. A
// target that is not a regular file (a device, a pipe) is written directly.
class ReportFile {
 public:
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ~ReportFile();

  // Starts a report that will create or replace path. False when it cannot
  // be written there; the report is then written nowhere.
  bool Open(const std::string& path);
  void WriteLine(const CPaletteGroup& group);
  // Writes what is left, flushes it to disk and puts the report in place;
  // true only when all of that, and the open, succeeded. On failure nothing
  // is left behind and an earlier report at the path is untouched.
  bool Close();

 private:
  void Flush();
  void Abandon();

  int m_descriptor = -1;
  bool m_failed = false;
  std::string m_pending;
  std::string m_target;
  std::string m_temporary;  // empty when the target is written directly
};

// Writes one group's line to the report.
void WriteReportLine(ReportFile& report, const CPaletteGroup& group);

// The warning for a report that did not reach its file.
std::string ReportFailureText(const std::string& path);

}  // namespace hueward
