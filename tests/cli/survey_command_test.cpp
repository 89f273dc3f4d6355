#include "cli/survey_command.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <sstream>

#include "tests/support/test_files.h"
#include "tests/support/tool_run.h"

namespace hueward::cli {
namespace {

using hueward::testing::SimpleGif;
using hueward::testing::TempFolder;

using hueward::testing::RunTool;
using hueward::testing::ToolRun;

class SurveyToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder.Write("a.gif", SimpleGif(0, {1}));
    m_folder.Write("b.gif", SimpleGif(0, {2}));
    m_folder.Write("c.gif", SimpleGif(0, {1}));
    m_folder.WriteText("d.gif", "text");
  }
  TempFolder m_folder;
};

TEST_F(SurveyToolTest, WritesTheReportToStandardOutputAndWarningsThenStatusToStandardError) {
  const ToolRun run = RunTool({m_folder.path()});
  EXPECT_EQ(run.exit, 0);
  EXPECT_EQ(run.out, "1, b.gif\r\n2, a.gif, c.gif\r\n");
  EXPECT_EQ(run.err, "Not a valid GIF file \"" + m_folder.PathOf("d.gif") + "\".\n"
                     "c.gif: 1x1, 2 colours\n");
}

TEST_F(SurveyToolTest, TrailingSeparatorsAreDropped) {
  const ToolRun run = RunTool({m_folder.path() + "//"});
  EXPECT_EQ(run.exit, 0);
  EXPECT_NE(run.err.find("\"" + m_folder.PathOf("d.gif") + "\""), std::string::npos) << run.err;
}

TEST_F(SurveyToolTest, ReportOptionWritesTheSameBytesToAFileAndNothingToStandardOutput) {
  TempFolder out;
  out.WriteText("r.csv", "old");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--report", out.PathOf("r.csv"), m_folder.path()},
        std::vector<std::string>{m_folder.path(), "--report=" + out.PathOf("r.csv")}}) {
    const ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.exit, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(out.Read("r.csv"), "1, b.gif\r\n2, a.gif, c.gif\r\n");
  }
}

TEST_F(SurveyToolTest, AReportToDevStdoutLandsInTheLogBetweenWhatCameBeforeAndAfter) {
#ifdef _WIN32
  GTEST_SKIP() << "/dev/stdout is POSIX's";
#else
  // A child process with a log on standard output, as a shell's >> gives it.
  TempFolder out;
  out.WriteText("log.txt", "earlier\n");
  const int log = open(out.PathOf("log.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(log, 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (dup2(log, 1) < 0 || write(1, "before\n", 7) != 7) _exit(100);
    const ToolRun run = RunTool({"--report", "/dev/stdout", m_folder.path()});
    if (write(1, "after\n", 6) != 6) _exit(101);
    _exit(run.exit);
  }
  close(log);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out.Read("log.txt"), "earlier\nbefore\n1, b.gif\r\n2, a.gif, c.gif\r\nafter\n");
#endif
}

TEST_F(SurveyToolTest, UnwritableReportWarnsAndExitsThree) {
  const std::string path = m_folder.PathOf("missing/r.csv");
  const ToolRun run = RunTool({"--report", path, m_folder.path()});
  EXPECT_EQ(run.exit, 3);
  EXPECT_NE(run.err.find("Failed to write report \"" + path + "\".\n"), std::string::npos)
      << run.err;
}

TEST(SurveyTool, NoMatchingEntryExitsOneWithoutReport) {
  TempFolder empty;
  const ToolRun run = RunTool({"--report", empty.PathOf("r.csv"), empty.path()});
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.err, "No valid files found.\n");
  EXPECT_FALSE(std::filesystem::exists(empty.PathOf("r.csv")));
}

TEST(SurveyTool, EverySkippedStillExitsZeroWithAnEmptyReportAndNoStatus) {
  TempFolder folder;
  folder.WriteText("x.gif", "");
  const ToolRun run = RunTool({folder.path()});
  EXPECT_EQ(run.exit, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Not a valid GIF file \"" + folder.PathOf("x.gif") + "\".\n");
}

TEST(SurveyTool, UsageErrorsExitTwoWithOneLineOfUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"a", "b"}, {"--report"}, {"--bogus", "dir"}, {"--report=", "dir"},
      {"--threads", "many", "dir"}, {"--threads=65", "dir"}, {"dir", "--threads"}};
  for (const auto& arguments : cases) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.exit, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("usage: hueward-survey [--report FILE] [--threads N] [--format csv|json | --palette N] FOLDER\n"), std::string::npos);
  }
}

TEST(SurveyTool, HelpAndVersion) {
  const ToolRun help = RunTool({"--help"});
  EXPECT_EQ(help.exit, 0);
  EXPECT_EQ(help.out.rfind("usage: hueward-survey", 0), 0u);
  const ToolRun version = RunTool({"--version"});
  EXPECT_EQ(version.exit, 0);
  EXPECT_EQ(version.out.substr(0, version.out.find('\n', version.out.find('\n') + 1) + 1),
            "hueward-survey " HUEWARD_VERSION "\nCopyright (C) 2026 The GIF Hueward developers\n");
  EXPECT_NE(version.out.find("License MIT"), std::string::npos);
}

TEST(SurveyTool, HelpOrVersionThatCannotBeWrittenIsAFailure) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    std::ostringstream out;
    out.setstate(std::ios::badbit);  // as a full disk or a closed output leaves it
    std::ostringstream err;
    EXPECT_EQ(RunSurveyTool({option}, out, err), 3);
    EXPECT_EQ(err.str(), "hueward-survey: cannot write to standard output\n");
  }
}

TEST_F(SurveyToolTest, ThreadCountsGiveTheSameReport) {
  for (const char* threads : {"0", "1", "4"}) {
    SCOPED_TRACE(threads);
    const ToolRun run = RunTool({"--threads", threads, m_folder.path()});
    EXPECT_EQ(run.exit, 0);
    EXPECT_EQ(run.out, "1, b.gif\r\n2, a.gif, c.gif\r\n");
  }
}

TEST(SurveyTool, DoubleDashEndsOptions) {
  TempFolder folder;
  const ToolRun run = RunTool({"--", "--report"});
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.err, "No valid files found.\n");
}

}  // namespace
}  // namespace hueward::cli
