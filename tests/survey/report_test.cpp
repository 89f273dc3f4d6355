#include "survey/report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/test_files.h"

namespace hueward {
namespace {

using testing::TempFolder;

CPaletteGroup Group(const std::string& files, std::uint32_t count) {
  CPaletteGroup group;
  group.m_files = files;
  group.m_count = count;
  return group;
}

std::string WriteReport(const std::string& path, const std::vector<CPaletteGroup>& groups,
                        bool* succeeded = nullptr) {
  ReportFile report;
  report.Open(path);
  for (const CPaletteGroup& group : groups) WriteReportLine(report, group);
  const bool ok = report.Close();
  if (succeeded) *succeeded = ok;
  return path;
}

TEST(ReportLine, IsCountCommaBlankFilesAndCrLf) {
  struct Case {
    const char* why;
    CPaletteGroup group;
    std::string line;
  };
  const Case cases[] = {
      {"one file", Group("a.gif", 1), "1, a.gif\r\n"},
      {"three files", Group("a.gif, b.gif, c.gif", 3), "3, a.gif, b.gif, c.gif\r\n"},
      {"names pass byte for byte, unquoted", Group("x,\"y\xff\n.gif", 1), "1, x,\"y\xff\n.gif\r\n"},
      {"largest count, unsigned", Group("a.gif", 4294967295u), "4294967295, a.gif\r\n"},
      {"count of ten has no leading zero", Group("a.gif", 10), "10, a.gif\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string line;
    AppendReportLine(c.group, line);
    EXPECT_EQ(line, c.line);
  }
}

TEST(ReportFile, WritesTheLinesInTableOrder) {
  TempFolder folder;
  bool ok = false;
  WriteReport(folder.PathOf("r.csv"), {Group("b.gif", 1), Group("a.gif, c.gif", 2)}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(folder.Read("r.csv"), "1, b.gif\r\n2, a.gif, c.gif\r\n");
}

TEST(ReportFile, EmptyTableGivesAnEmptyFileAndAnExistingOneIsReplaced) {
  TempFolder folder;
  folder.WriteText("r.csv", "an older and longer report\r\n");
  bool ok = false;
  WriteReport(folder.PathOf("r.csv"), {}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(folder.Read("r.csv"), "");
}

TEST(ReportFile, LargeReportsArriveWhole) {
  TempFolder folder;
  std::vector<CPaletteGroup> groups;
  std::string expected;
  for (std::uint32_t i = 1; i <= 20000; ++i) {
    groups.push_back(Group("file" + std::to_string(i) + ".gif", i));
    expected += std::to_string(i) + ", file" + std::to_string(i) + ".gif\r\n";
  }
  bool ok = false;
  WriteReport(folder.PathOf("big.csv"), groups, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(folder.Read("big.csv"), expected);
}

TEST(ReportFile, FailuresAreReportedNotHidden) {
  TempFolder folder;
  ASSERT_EQ(mkfifo(folder.PathOf("pipe.csv").c_str(), 0644), 0);
  const std::vector<std::pair<const char*, std::string>> paths = {
      {"folder does not exist", folder.PathOf("missing/r.csv")},
      {"target is a folder", folder.path()},
      {"a pipe nobody reads", folder.PathOf("pipe.csv")},
      {"a full device", "/dev/full"},
  };
  for (const auto& [why, path] : paths) {
    SCOPED_TRACE(why);
    bool ok = true;
    WriteReport(path, {Group("a.gif", 1)}, &ok);
    EXPECT_FALSE(ok);
  }
  EXPECT_FALSE(std::filesystem::exists(folder.PathOf("missing")));
}

TEST(ReportFile, FailureTextNamesThePathAsGiven) {
  EXPECT_EQ(ReportFailureText("out/r.csv"), "Failed to write report \"out/r.csv\".");
}

}  // namespace
}  // namespace hueward
