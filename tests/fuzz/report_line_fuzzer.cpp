// Arbitrary names and counts: a report line is always the count's digits,
// ", ", the names exactly as given, each after the one before and ", ", and
// CR LF.
#include <cstdlib>
#include <cstring>
#include <string>

#include "survey/output/report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hueward;
  CPaletteGroup group;
  if (size >= 4) {
    std::memcpy(&group.m_count, data, 4);
    data += 4;
    size -= 4;
  }
  group.m_files.assign(reinterpret_cast<const char*>(data), size);
  std::string line = "kept";
  AppendReportLine(group, line);
  std::string names;
  for (const char c : group.m_files) {
    if (c == kFileSeparator) {
      names += ", ";
    } else {
      names += c;
    }
  }
  if (line != "kept" + std::to_string(group.m_count) + ", " + names + "\r\n") std::abort();
  return 0;
}
