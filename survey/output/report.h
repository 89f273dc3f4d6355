// The report: the sorted groups as comma-separated text, one line a group,
// "COUNT, NAME, NAME, ..." ending in CR LF on every platform. Names are
// written byte for byte, with nothing quoted or escaped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "survey/groups/palette_group.h"
#include "survey/output/atomic_file.h"

namespace hueward {

// The name the report is offered under.
inline constexpr std::string_view kDefaultReportName = "Hueward Report.csv";

// Appends one group's line to out.
void AppendReportLine(const CPaletteGroup& group, std::string& out);

// Writes one group's line to the report.
void WriteReportLine(AtomicFile& report, const CPaletteGroup& group);

// Writes the whole report of groups to path; false when it did not reach
// its file (an earlier report is kept). Never throws.
bool WriteReportFile(const std::string& path, const CPaletteGroupTable& groups);

// The warning for a report that did not reach its file.
std::string ReportFailureText(const std::string& path);

}  // namespace hueward
