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

// The report file being written. Lines are gathered and written in blocks;
// the writer remembers whether every byte so far reached the file.
class ReportFile {
 public:
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ~ReportFile();

  // Creates the file, or empties an existing one. False when it cannot be
  // opened for writing; the report is then written nowhere.
  bool Open(const std::string& path);
  void WriteLine(const CPaletteGroup& group);
  // Writes what is left and closes; true only when the open, every write and
  // the close succeeded.
  bool Close();

 private:
  void Flush();

  int m_descriptor = -1;
  bool m_failed = false;
  std::string m_pending;
};

// Writes one group's line to the report.
void WriteReportLine(ReportFile& report, const CPaletteGroup& group);

// The warning for a report that did not reach its file.
std::string ReportFailureText(const std::string& path);

}  // namespace hueward
