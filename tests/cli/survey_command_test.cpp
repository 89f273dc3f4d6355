/*
 * Runs the command-line tool inside the test process on small temporary folders and checks its
 * exit status, standard output and standard error, mostly as exact text. The statuses follow one
 * scheme: 0 for a finished run, 1 for a folder without .gif entries, 2 for arguments or group
 * numbers that cannot be met and 3 for output that cannot be written. Standard error keeps an
 * order too: warnings from reading the folder, then a summary or an error, then the status line.
 * Most tests go through RunTool; those that need a console or a failed stream call RunSurveyTool
 * with their own streams. The last tests call the palette comparison functions directly.
 */
#include "cli/survey_command.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <sstream>

#include "survey/output/palette_formats.h"
#include "tests/support/test_files.h"
#include "tests/support/tool_run.h"

namespace hueward::cli {
namespace {

using hueward::testing::SimpleGif;
using hueward::testing::TempFolder;

using hueward::testing::RunTool;
using hueward::testing::ToolRun;

// Three usable files in two groups, and one entry that is no GIF. b.gif is group 1 because it is
// alone, and a.gif with c.gif is group 2. Each run that reads this folder therefore warns about
// d.gif, and its status line is about c.gif, the last usable file.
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
  // The whole of standard error is compared, so the order counts as well as the words: the warning
  // comes first and the status line last.
  EXPECT_EQ(run.err, "Not a valid GIF file \"" + m_folder.PathOf("d.gif") + "\".\n"
                     "c.gif: 1x1, 2 colours\n");
}

// The deep survey adds its summary between the warnings and the status
// line; the report's bytes are those of a survey without it.
TEST_F(SurveyToolTest, DeepKeepsTheReportAndAddsItsSummaryBeforeTheStatus) {
  const ToolRun plain = RunTool({m_folder.path()});
  const ToolRun deep = RunTool({"--deep", m_folder.path()});
  EXPECT_EQ(deep.exit, 0);
  EXPECT_EQ(deep.out, plain.out);
  const std::string warning = "Not a valid GIF file \"" + m_folder.PathOf("d.gif") + "\".\n";
  // d.gif is not counted, so the summary has 3 frames in 3 files. Its two lines stand after the
  // warning and before the status line.
  EXPECT_EQ(deep.err, warning + "Deep survey: 3 frames in 3 files.\nNo two palettes could be one.\nc.gif: 1x1, 2 colours\n");
  // --deep is refused beside --compare and --palette, which replace the report that it would add
  // to.
  for (const std::vector<std::string>& refused :
       {std::vector<std::string>{"--deep", "--compare", "1", "2", m_folder.path()},
        std::vector<std::string>{"--deep", "--palette", "1", m_folder.path()}}) {
    const ToolRun run = RunTool(refused);
    EXPECT_EQ(run.exit, 2) << run.err;
    EXPECT_NE(run.err.find("--deep adds to the report"), std::string::npos) << run.err;
  }
}

TEST_F(SurveyToolTest, TrailingSeparatorsAreDropped) {
  const ToolRun run = RunTool({m_folder.path() + "//"});
  EXPECT_EQ(run.exit, 0);
  // The warning must quote the path with a single separator before d.gif. Were "//" kept, the
  // quoted path would have more of them and this search would fail.
  EXPECT_NE(run.err.find("\"" + m_folder.PathOf("d.gif") + "\""), std::string::npos) << run.err;
}

TEST_F(SurveyToolTest, ReportOptionWritesTheSameBytesToAFileAndNothingToStandardOutput) {
  TempFolder out;
  // The old content must be replaced, not added to. The loop tests that twice, since its second
  // pass writes over the report of the first. It also covers both spellings of the option, before
  // and after the folder.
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
  // O_APPEND makes each write land at the end of the log, as a shell's >> does. O_CLOEXEC belongs
  // to this descriptor alone: the copy that dup2 puts on descriptor 1 does not inherit it.
  const int log = open(out.PathOf("log.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(log, 0);
  // The child gets its own descriptor 1, so sending it to the log leaves the test program's
  // standard output alone.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // write() goes straight to the descriptor with no buffer between, so "before" is in the log
    // ahead of the tool's report. The codes 100 and 101 lie outside the tool's own statuses, so a
    // failed setup step can be told from a failed run.
    if (dup2(log, 1) < 0 || write(1, "before\n", 7) != 7) _exit(100);
    const ToolRun run = RunTool({"--report", "/dev/stdout", m_folder.path()});
    if (write(1, "after\n", 6) != 6) _exit(101);
    // _exit ends the child without running destructors or exit handlers. With a normal return, the
    // child would carry on with the test run as a second copy and would also destroy its copies of
    // the temporary folders that the parent still uses.
    _exit(run.exit);
  }
  close(log);
  int status = 0;
  // The log is read only after the child has ended, when its last line is sure to be there.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // "earlier" and "before" must both survive: opening the report must not empty the log or write
  // from its start. "after" has to follow the report, which shows that the report was written out
  // before the run returned.
  EXPECT_EQ(out.Read("log.txt"), "earlier\nbefore\n1, b.gif\r\n2, a.gif, c.gif\r\nafter\n");
#endif
}

TEST_F(SurveyToolTest, UnwritableReportWarnsAndExitsThree) {
  // The directory "missing" does not exist and the tool does not create it, so the report cannot
  // be opened. The message is searched for, not compared whole, because the warning about d.gif is
  // on standard error too.
  const std::string path = m_folder.PathOf("missing/r.csv");
  const ToolRun run = RunTool({"--report", path, m_folder.path()});
  EXPECT_EQ(run.exit, 3);
  EXPECT_NE(run.err.find("Failed to write report \"" + path + "\".\n"), std::string::npos)
      << run.err;
}

// Nothing in the folder ends in .gif, so the run stops with status 1 before a report file is
// created. A script that finds no file can tell this from an empty report.
TEST(SurveyTool, NoMatchingEntryExitsOneWithoutReport) {
  TempFolder empty;
  const ToolRun run = RunTool({"--report", empty.PathOf("r.csv"), empty.path()});
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.err, "No valid files found.\n");
  EXPECT_FALSE(std::filesystem::exists(empty.PathOf("r.csv")));
}

// The counterpart of the test above: a .gif entry exists, though it is an empty file. The survey
// has then taken place, so the status is 0 and the report is empty. No status line follows, since
// no file was usable.
TEST(SurveyTool, EverySkippedStillExitsZeroWithAnEmptyReportAndNoStatus) {
  TempFolder folder;
  folder.WriteText("x.gif", "");
  const ToolRun run = RunTool({folder.path()});
  EXPECT_EQ(run.exit, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Not a valid GIF file \"" + folder.PathOf("x.gif") + "\".\n");
}

TEST(SurveyTool, UsageErrorsExitTwoWithTheUsageLinesThenWhereHelpIs) {
  // In order: no folder, two folders, an option without its value, an unknown option, an empty
  // report name, a thread count that is no number, one that is too large, and a thread count
  // missing at the end.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"a", "b"}, {"--report"}, {"--bogus", "dir"}, {"--report=", "dir"},
      {"--threads", "many", "dir"}, {"--threads=65", "dir"}, {"dir", "--threads"}};
  for (const auto& arguments : cases) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.exit, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("usage: hueward-survey [-q] [--deep] [--report FILE] [--bom] [--threads N] [--format csv|json | "
                           "--palette N] FOLDER\n"
                           "       hueward-survey [-q] [--threads N] --compare N M FOLDER\n"),
              std::string::npos);
    // The last line, as the GNU tools end theirs.
    const std::string tryHelp = "\nTry 'hueward-survey --help' for more information.\n";
    // Must hold before the subtraction below: the sizes are unsigned, so a shorter text would wrap
    // round to a huge position and substr would throw.
    ASSERT_GE(run.err.size(), tryHelp.size());
    EXPECT_EQ(run.err.substr(run.err.size() - tryHelp.size()), tryHelp) << run.err;
  }
}

TEST_F(SurveyToolTest, QuietKeepsEveryWarningWordForWordAndDropsTheStatusLine) {
  const std::string warning = "Not a valid GIF file \"" + m_folder.PathOf("d.gif") + "\".\n";
  struct Case {
    const char* why;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"the short form", {"-q", m_folder.path()}},
      {"the long form, after the folder", {m_folder.path(), "--quiet"}},
      {"json", {"--quiet", "--format", "json", m_folder.path()}},
      {"a palette", {"-q", "--palette", "1", m_folder.path()}},
      {"a comparison", {"-q", "--compare", "1", "2", m_folder.path()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> loud;
    // The louder run is made from the quiet one by leaving out just the flag, so any other
    // difference between the two runs comes from the flag itself.
    for (const std::string& argument : c.arguments) {
      if (argument != "-q" && argument != "--quiet") loud.push_back(argument);
    }
    const ToolRun quiet = RunTool(c.arguments);
    const ToolRun talkative = RunTool(loud);
    EXPECT_EQ(quiet.exit, 0);
    EXPECT_EQ(quiet.err, warning);
    // Shows that there was a status line to drop. Without this check, a run that never wrote one
    // would pass as quiet.
    EXPECT_EQ(talkative.err, warning + "c.gif: 1x1, 2 colours\n") << "the status line that --quiet leaves out";
    EXPECT_EQ(quiet.out, talkative.out);
  }
}

TEST_F(SurveyToolTest, QuietDropsTheStatusLineAfterAGroupPastTheLastToo) {
  const ToolRun run = RunTool({"-q", "--palette", "3", m_folder.path()});
  EXPECT_EQ(run.exit, 2);
  // --quiet takes away only the status line. The warning, the error and the pointer to help all
  // stay, and the usage lines do not appear, because the arguments were well formed and only the
  // folder has too few groups.
  EXPECT_EQ(run.err, "Not a valid GIF file \"" + m_folder.PathOf("d.gif") + "\".\n"
                     "hueward-survey: there is no palette 3; the folder has 2\n"
                     "Try 'hueward-survey --help' for more information.\n");
}

// The error can come only after the survey, once the number of groups is known. Hence its place
// after the warning about d.gif, and hence the status line that still ends the output. A palette
// and a comparison word the error differently, so each has its own text here.
TEST_F(SurveyToolTest, AGroupPastTheLastIsAUsageErrorFollowedByWhereHelpIs) {
  struct Case {
    const char* why;
    std::vector<std::string> arguments;
    std::string error;
  };
  const Case cases[] = {
      {"a palette", {"--palette", "3", m_folder.path()}, "hueward-survey: there is no palette 3; the folder has 2\n"},
      {"a palette, as gpl", {"--format=gpl", "--palette=9", m_folder.path()},
       "hueward-survey: there is no palette 9; the folder has 2\n"},
      {"a comparison", {"--compare", "1", "3", m_folder.path()},
       "hueward-survey: there is no group 3 to compare; the folder has 2 groups\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.exit, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Not a valid GIF file \"" + m_folder.PathOf("d.gif") + "\".\n" + c.error +
                           "Try 'hueward-survey --help' for more information.\n"
                           "c.gif: 1x1, 2 colours\n");
  }
}

TEST_F(SurveyToolTest, ADashForTheReportIsStandardOutput) {
  TempFolder elsewhere;
  // The working directory belongs to the whole process. It is moved to an empty folder so that a
  // file named "-" would be made where the test looks for it, and it is put back at the end,
  // before that folder is destroyed and other tests run.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere.path());
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--report", "-", m_folder.path()},
        std::vector<std::string>{"--report=-", m_folder.path()}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.exit, 0);
    EXPECT_EQ(run.out, "1, b.gif\r\n2, a.gif, c.gif\r\n");
    EXPECT_FALSE(std::filesystem::exists(elsewhere.PathOf("-"))) << "no file named -";
  }
  std::filesystem::current_path(before);
}

TEST_F(SurveyToolTest, ByteOrderMarkStartsTheCsvReportOnlyWhenAskedAndNeverOnAConsole) {
  const std::string report = "1, b.gif\r\n2, a.gif, c.gif\r\n";
  const std::string marked = "\xEF\xBB\xBF" + report;
  TempFolder out;
  struct Case {
    const char* why;
    std::vector<std::string> arguments;
    // Says whether standard output takes bytes or shows characters. It decides about the mark only
    // when the report goes there: in the last row the console is ignored because the report goes
    // to a file.
    Output outIs;
    std::string standardOutput;
    std::string file;  // r.csv's bytes, empty when it is not written
  };
  const Case cases[] = {
      {"not asked: the report as ever", {m_folder.path()}, Output::kBytes, report, ""},
      {"to standard output", {"--bom", m_folder.path()}, Output::kBytes, marked, ""},
      {"to a report file", {"--bom", "--report", out.PathOf("r.csv"), m_folder.path()}, Output::kBytes, "", marked},
      {"to a report file, csv said", {m_folder.path(), "--format=csv", "--report=" + out.PathOf("r.csv"), "--bom"},
       Output::kBytes, "", marked},
      {"- is standard output", {"--bom", "--report", "-", m_folder.path()}, Output::kBytes, marked, ""},
      {"a console shows characters, and the mark is none", {"--bom", m_folder.path()}, Output::kConsole, report, ""},
      {"a file is bytes, whatever standard output is", {"--bom", "--report", out.PathOf("r.csv"), m_folder.path()},
       Output::kConsole, "", marked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each row starts without the file. Otherwise a report left by an earlier row would pass for
    // this row's, or would fail a row that expects none.
    std::filesystem::remove(out.PathOf("r.csv"));
    std::ostringstream standardOutput;
    std::ostringstream standardError;
    // Called directly because the kind of output has to be given; the plain argument list of
    // RunTool has no place for it.
    EXPECT_EQ(RunSurveyTool(c.arguments, standardOutput, standardError, c.outIs), 0);
    EXPECT_EQ(standardOutput.str(), c.standardOutput);
    EXPECT_EQ(standardError.str(), "Not a valid GIF file \"" + m_folder.PathOf("d.gif") + "\".\n"
                                   "c.gif: 1x1, 2 colours\n");
    if (c.file.empty()) {
      EXPECT_FALSE(std::filesystem::exists(out.PathOf("r.csv")));
    } else {
      EXPECT_EQ(out.Read("r.csv"), c.file);
    }
  }
}

// No usable file means no line, but the mark was asked for and is written all the same. The report
// is then exactly those three bytes, and the status is still 0.
TEST(SurveyTool, AByteOrderMarkBeforeNoLineIsTheWholeReport) {
  TempFolder folder;
  folder.WriteText("x.gif", "text");
  const ToolRun run = RunTool({"--bom", folder.path()});
  EXPECT_EQ(run.exit, 0);
  EXPECT_EQ(run.out, "\xEF\xBB\xBF");
}

// Each refusal is tried with --bom before and after the option it conflicts with where the rows
// give both orders, since the check must not depend on which one is read first.
TEST_F(SurveyToolTest, ByteOrderMarkIsRefusedWhereItWouldBreakTheOutput) {
  struct Case {
    const char* why;
    std::vector<std::string> arguments;
    std::string error;
  };
  const std::string folder = m_folder.path();
  const Case cases[] = {
      {"JSON must not start with one", {"--bom", "--format", "json", folder},
       "--bom marks the csv report; JSON has no byte-order mark\n"},
      {"JSON, given first", {"--format=json", "--bom", folder},
       "--bom marks the csv report; JSON has no byte-order mark\n"},
      {"a GIMP palette starts with its own line", {"--bom", "--palette", "1", folder},
       "--bom marks the csv report, not a GIMP palette\n"},
      {"gpl said", {"--format", "gpl", "--palette", "1", "--bom", folder},
       "--bom marks the csv report, not a GIMP palette\n"},
      {"a comparison", {"--bom", "--compare", "1", "2", folder}, "--bom marks the csv report, not a --compare\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.exit, 2);
    EXPECT_EQ(run.out, "");
    // Finding the text at position 0 means that it starts standard error. The warning about d.gif
    // would stand before it if the folder had been read, so this also shows that the arguments are
    // refused before the survey.
    EXPECT_EQ(run.err.rfind("hueward-survey: " + c.error, 0), 0u) << run.err;
    EXPECT_NE(run.err.find("\nTry 'hueward-survey --help' for more information.\n"), std::string::npos);
  }
}

TEST(SurveyTool, HelpAndVersion) {
  const ToolRun help = RunTool({"--help"});
  EXPECT_EQ(help.exit, 0);
  EXPECT_EQ(help.out.rfind("usage: hueward-survey", 0), 0u);
  for (const char* option : {"  --compare N M  ", "  -q, --quiet    ", "  --bom          "}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const ToolRun version = RunTool({"--version"});
  EXPECT_EQ(version.exit, 0);
  // The inner find gives the end of the first line and the outer one the end of the second. Adding
  // 1 keeps that line break, so exactly the first two lines are compared and the rest of the text
  // can change freely.
  EXPECT_EQ(version.out.substr(0, version.out.find('\n', version.out.find('\n') + 1) + 1),
            "hueward-survey " HUEWARD_VERSION "\nCopyright (C) 2026 The GIF Hueward developers\n");
  EXPECT_NE(version.out.find("License MIT"), std::string::npos);
}

// A bad stream takes no text, so the tool has to look at the stream's state after writing.
// Otherwise it would exit 0 having shown nothing. The message goes to the other stream, which
// still works.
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

// The groups and the order of their names must not depend on which thread finishes first. 0 is an
// accepted count as well, not a usage error.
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
  // After "--" the word "--report" is a folder name. No such folder is expected in the working
  // directory, so the run ends with status 1, as for a folder without GIFs. Read as an option it
  // would lack its file and exit 2.
  const ToolRun run = RunTool({"--", "--report"});
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.err, "No valid files found.\n");
}

// Four groups of 1, 2, 3 and 4 files, so that the report's order is plain.
class SurveyCompareTest : public ::testing::Test {
 protected:
  // The four palettes differ from each other, and the group sizes are all different, so no tie has
  // to be broken: group 1 is a.gif, group 2 the b files, group 3 the c files and group 4 the d
  // files. The comparisons below rely on these numbers and on the colours noted here.
  void SetUp() override {
    // Entry 0 #010203, entry 1 #040506.
    m_folder.Write("a.gif", SimpleGif(0, {1, 2, 3, 4, 5, 6}));
    // Entry 0 #010203, entry 1 #000000.
    for (const char* name : {"b1.gif", "b2.gif"}) m_folder.Write(name, SimpleGif(0, {1, 2, 3}));
    // Four entries: #090909 #040506 #000000 #ffeedd.
    for (const char* name : {"c1.gif", "c2.gif", "c3.gif"}) {
      m_folder.Write(name, SimpleGif(1, {9, 9, 9, 4, 5, 6, 0, 0, 0, 0xff, 0xee, 0xdd}));
    }
    // 256 entries: #010203 first, #0a0b0c last, zeros between.
    hueward::testing::Bytes table(768, 0);
    // The table is 256 entries of 3 bytes. Entry 0 is bytes 0 to 2, and entry 255 starts at 255 *
    // 3 = 765, so the last colour fills the table to its end.
    table[0] = 1, table[1] = 2, table[2] = 3;
    table[765] = 0x0a, table[766] = 0x0b, table[767] = 0x0c;
    for (const char* name : {"d1.gif", "d2.gif", "d3.gif", "d4.gif"}) m_folder.Write(name, SimpleGif(7, table));
  }
  TempFolder m_folder;
};

TEST_F(SurveyCompareTest, TheGroupsAreNumberedAsTheReportListsThem) {
  EXPECT_EQ(RunTool({m_folder.path()}).out,
            "1, a.gif\r\n2, b1.gif, b2.gif\r\n3, c1.gif, c2.gif, c3.gif\r\n4, d1.gif, d2.gif, d3.gif, d4.gif\r\n");
}

TEST_F(SurveyCompareTest, WritesTheDifferingEntriesFirstGroupsColourFirst) {
  struct Case {
    const char* why;
    std::string n, m;
    std::string out;
  };
  // All 256 entries are compared, with the smaller tables padded by zeros. For groups 1 and 3,
  // entry 1 is #040506 in both, and entry 2 is #000000 in the c files and padding in a.gif, so
  // those are equal. Entry 0 differs, and entry 3 sets #ffeedd against padding, which leaves 2
  // differences.
  const Case cases[] = {
      {"one entry within both files' tables", "1", "2",
       "groups 1 and 2 differ in 1 of 256 entries\n"
       "1 #040506 #000000\n"},
      {"the same, the other way round: the numbers and the colours swap", "2", "1",
       "groups 2 and 1 differ in 1 of 256 entries\n"
       "1 #000000 #040506\n"},
      {"entries past the smaller table compare with its padding", "1", "3",
       "groups 1 and 3 differ in 2 of 256 entries\n"
       "0 #010203 #090909\n"
       "3 #000000 #ffeedd\n"},
      {"lowest entry first", "3", "2",
       "groups 3 and 2 differ in 3 of 256 entries\n"
       "0 #090909 #010203\n"
       "1 #040506 #000000\n"
       "3 #ffeedd #000000\n"},
      {"the last of the 256 entries", "2", "4",
       "groups 2 and 4 differ in 1 of 256 entries\n"
       "255 #000000 #0a0b0c\n"},
      {"leading zeros are the number's", "04", "3",
       "groups 4 and 3 differ in 4 of 256 entries\n"
       "0 #010203 #090909\n"
       "1 #000000 #040506\n"
       "3 #000000 #ffeedd\n"
       "255 #0a0b0c #000000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const ToolRun run = RunTool({"--compare", c.n, c.m, m_folder.path()});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "d4.gif: 1x1, 256 colours\n") << "the status line, as after the report";
  }
}

// Options may stand on either side of the folder, and "--" may come between the two group numbers
// and the folder without being taken for one of them.
TEST_F(SurveyCompareTest, ThreadsAndTheFolderFirstChangeNothing) {
  const std::string expected = "groups 1 and 2 differ in 1 of 256 entries\n1 #040506 #000000\n";
  EXPECT_EQ(RunTool({m_folder.path(), "--threads", "0", "--compare", "1", "2"}).out, expected);
  EXPECT_EQ(RunTool({"--threads=4", "--compare", "1", "2", "--", m_folder.path()}).out, expected);
}

TEST_F(SurveyCompareTest, RefusedArgumentsAndMissingGroupsExitTwoWithNothingWritten) {
  TempFolder elsewhere;
  // Kept outside the surveyed folder. Some rows name this file together with --compare, and the
  // check at the end of the loop shows that a refused run did not create it.
  const std::string report = elsewhere.PathOf("r.csv");
  struct Case {
    const char* why;
    std::vector<std::string> arguments;
    std::string error;
  };
  const std::string folder = m_folder.path();
  // --compare takes the next two arguments whatever they look like. So "-1" is refused as a number
  // and not as an unknown option, and in "--compare 1 FOLDER" the folder is taken for the second
  // number. Numbers are compared by value, which makes 2 and 02 the same group. The first three
  // rows need the folder's group count; the others can be refused from the arguments alone.
  const Case cases[] = {
      {"past the last group", {"--compare", "1", "5", folder},
       "hueward-survey: there is no group 5 to compare; the folder has 4 groups\n"},
      {"the first past the last", {"--compare", "7", "2", folder}, "there is no group 7 to compare"},
      {"both past: the first is named", {"--compare", "9", "8", folder}, "there is no group 9 to compare"},
      {"groups count from 1", {"--compare", "0", "2", folder}, "--compare takes two group numbers from 1\n"},
      {"groups count from 1, second", {"--compare", "1", "0", folder}, "--compare takes two group numbers from 1\n"},
      {"not a number", {"--compare", "one", "2", folder}, "--compare takes two group numbers from 1\n"},
      {"not a whole number", {"--compare", "1", "2x", folder}, "--compare takes two group numbers from 1\n"},
      {"no sign", {"--compare", "-1", "2", folder}, "--compare takes two group numbers from 1\n"},
      {"no sign, plus", {"--compare", "+1", "2", folder}, "--compare takes two group numbers from 1\n"},
      {"more digits than any folder has groups", {"--compare", "1", "1234567890", folder},
       "--compare takes two group numbers from 1\n"},
      {"one number, then the folder", {"--compare", "1", folder}, "--compare takes two group numbers from 1\n"},
      {"one number at the end", {folder, "--compare", "1"}, "--compare needs two group numbers\n"},
      {"no number", {folder, "--compare"}, "--compare needs two group numbers\n"},
      {"a group with itself", {"--compare", "2", "2", folder}, "--compare needs two different groups\n"},
      {"the same group, written otherwise", {"--compare", "2", "02", folder},
       "--compare needs two different groups\n"},
      {"no \"=\" form", {"--compare=1,2", folder}, "--compare takes its two group numbers as two arguments"},
      {"with a report file", {"--compare", "1", "2", "--report", report, folder},
       "--compare writes to standard output, not to a --report file\n"},
      {"with a report file, given first", {"--report=" + report, "--compare", "1", "2", folder},
       "--compare writes to standard output, not to a --report file\n"},
      {"with the report on standard output", {"--compare", "1", "2", "--report", "-", folder},
       "--compare writes to standard output, not to a --report file\n"},
      {"with json", {"--compare", "1", "2", "--format", "json", folder},
       "--compare writes the differing entries, not a --format\n"},
      {"with csv, the default, said", {"--format=csv", "--compare", "1", "2", folder},
       "--compare writes the differing entries, not a --format\n"},
      {"with a palette", {"--compare", "1", "2", "--palette", "1", folder},
       "--compare and --palette each choose what is written; give one\n"},
      {"with gpl and a palette", {"--format", "gpl", "--palette", "3", "--compare", "1", "2", folder},
       "--compare and --palette each choose what is written; give one\n"},
      {"no folder", {"--compare", "1", "2"}, "no folder given\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.exit, 2);
    EXPECT_EQ(run.out, "");
    // A search, not a whole comparison: some rows give just the part of the message that matters,
    // and further lines follow the error.
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(report));
  }
}

TEST(SurveyCompare, AFolderOfOneGroupHasNothingToCompareWith) {
  TempFolder folder;
  for (const char* name : {"a.gif", "b.gif"}) folder.Write(name, SimpleGif(0, {1}));
  const ToolRun run = RunTool({"--compare", "1", "2", folder.path()});
  EXPECT_EQ(run.exit, 2);
  EXPECT_EQ(run.out, "");
  // The count is worded for one group, "1 group", where the other tests have "2 groups" or "0
  // groups". The status line still follows, since the folder has usable files.
  EXPECT_EQ(run.err,
            "hueward-survey: there is no group 2 to compare; the folder has 1 group\n"
            "Try 'hueward-survey --help' for more information.\n"
            "b.gif: 1x1, 2 colours\n");
}

TEST(SurveyCompare, AFolderOfNoGroupOrNoGifExitsAsTheReportWould) {
  TempFolder skipped;
  skipped.WriteText("x.gif", "text");
  // An entry that is no GIF leaves a survey with no groups, so group 1 is already past the last
  // and the status is 2, where the plain report of such a folder exits 0. With no usable file
  // there is no status line either. The second folder has no .gif entry at all and ends earlier,
  // with status 1 and no word about groups.
  const ToolRun none = RunTool({"--compare", "1", "2", skipped.path()});
  EXPECT_EQ(none.exit, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err,
            "Not a valid GIF file \"" + skipped.PathOf("x.gif") + "\".\n"
            "hueward-survey: there is no group 1 to compare; the folder has 0 groups\n"
            "Try 'hueward-survey --help' for more information.\n");

  TempFolder empty;
  const ToolRun nothing = RunTool({"--compare", "1", "2", empty.path()});
  EXPECT_EQ(nothing.exit, 1);
  EXPECT_EQ(nothing.out, "");
  EXPECT_EQ(nothing.err, "No valid files found.\n");
}

TEST_F(SurveyCompareTest, AComparisonThatCannotBeWrittenExitsThree) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);  // as a full disk or a closed output leaves it
  std::ostringstream err;
  EXPECT_EQ(RunSurveyTool({"--compare", "1", "2", m_folder.path()}, out, err), 3);
  // A comparison shares the report's failure message, with "standard output" in place of a path.
  // The status line is still written after it, because standard error works and the survey itself
  // succeeded.
  EXPECT_EQ(err.str(), "Failed to write report \"standard output\".\nd4.gif: 1x1, 256 colours\n");
}

// The differing entries as the dialogs take them, and their text.
TEST(PaletteFormatsDifferences, EntriesDifferInAnyOfTheirThreeBytes) {
  const Palette zero{};
  struct Case {
    const char* why;
    std::size_t byte;  // the one byte of the second palette set to 0x80
    std::vector<std::size_t> entries;
  };
  // The byte's index divided by 3 gives the entry and the remainder gives the colour. Byte 4 is 1
  // * 3 + 1, the green of entry 1; byte 8 is 2 * 3 + 2, the blue of entry 2; the last byte is the
  // blue of entry 255. Together the rows show that each of the three bytes is looked at, and that
  // the first and last entries are included.
  const Case cases[] = {
      {"red of the first entry", 0, {0}},
      {"green", 4, {1}},
      {"blue", 8, {2}},
      {"blue of the last entry", kPaletteBytes - 1, {255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Palette other{};
    other[c.byte] = 0x80;
    // Asked both ways round, since which entries differ cannot depend on which palette is given
    // first.
    EXPECT_EQ(DifferingEntries(zero, other), c.entries);
    EXPECT_EQ(DifferingEntries(other, zero), c.entries);
  }
  EXPECT_EQ(DifferingEntries(zero, zero), std::vector<std::size_t>{});
  Palette full;
  full.fill(0xff);
  // The function knows nothing of table sizes. It compares two full palettes, so entries that are
  // only padding in some file count like the rest.
  EXPECT_EQ(DifferingEntries(zero, full).size(), 256u) << "all of them, padding included";
}

TEST(PaletteFormatsDifferences, TextNamesTheGroupsAndGivesLowerCaseColours) {
  CPaletteGroup first;
  // Bytes 3 to 5 are entry 1, giving #abcdef. Byte 766 is 255 * 3 + 1, the green of entry 255,
  // giving #001000. The second group has only the red of entry 1, #ab0000, so the two differ in
  // exactly those two entries.
  first.m_palette[3] = 0xAB, first.m_palette[4] = 0xCD, first.m_palette[5] = 0xEF;
  first.m_palette[766] = 0x10;
  CPaletteGroup second;
  second.m_palette[3] = 0xAB;
  // A copy with another file list and the same palette, so that groups 2 and 3 have no differing
  // entry.
  CPaletteGroup same = second;
  same.m_files = "other";
  const CPaletteGroupTable groups = CPaletteGroupTable::FromGroups({first, second, same});
  // The numbers count from 1 in the order given to FromGroups. The first number chooses the left
  // colour column, so swapping the numbers swaps the columns while the entries stay in ascending
  // order.
  EXPECT_EQ(PaletteDifferences(groups, 1, 2),
            "groups 1 and 2 differ in 2 of 256 entries\n"
            "1 #abcdef #ab0000\n"
            "255 #001000 #000000\n");
  EXPECT_EQ(PaletteDifferences(groups, 2, 1),
            "groups 2 and 1 differ in 2 of 256 entries\n"
            "1 #ab0000 #abcdef\n"
            "255 #000000 #001000\n");
  // Not two groups of one survey, whose palettes all differ, but the text
  // still says so.
  EXPECT_EQ(PaletteDifferences(groups, 2, 3), "groups 2 and 3 have the same palette\n");
}

}  // namespace
}  // namespace hueward::cli
