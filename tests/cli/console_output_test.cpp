// What a Windows console is given: the program's bytes as UTF-16, a whole
// character at a time, however the writes cut them.
#include "cli/console_output.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/survey_command.h"
#include "tests/support/test_files.h"

#ifdef _WIN32
#include <windows.h>

#include "survey/platform/windows_paths.h"
#endif

namespace hueward::cli {
namespace {

using hueward::testing::SimpleGif;
using hueward::testing::TempFolder;

// Every piece handed on, in order.
struct Pieces {
  std::vector<std::u16string> handed;
  bool accept = true;

  ConsoleBuffer::Writer Writer() {
    return [this](std::u16string_view text) {
      handed.emplace_back(text);
      return accept;
    };
  }
  std::u16string All() const {
    std::u16string all;
    for (const std::u16string& piece : handed) all += piece;
    return all;
  }
};

TEST(ConsoleBuffer, EachCharacterArrivesWholeHoweverTheWritesCutIt) {
  struct Case {
    const char* why;
    std::string bytes;
    std::u16string characters;
  };
  const Case cases[] = {
      {"ASCII", "a.gif\r\n", u"a.gif\r\n"},
      {"two bytes", "caf\xc3\xa9.gif", u"caf\u00e9.gif"},
      {"three bytes", "\xe2\x82\xac", u"\u20ac"},
      {"four bytes: a surrogate pair", "\xf0\x9f\x98\x80!", u"\U0001F600!"},
      {"a lone surrogate, as WTF-8 carries a name's", "\xed\xa0\x80x", u"\xd800x"},
      {"a byte that starts nothing", "a\xff" "b", u"a\ufffd" "b"},
      {"a sequence left unfinished at the end", "ok\xe2\x82", u"ok\ufffd\ufffd"},
  };
  for (const Case& c : cases) {
    // Whole, then a byte at a time, then cut at every place with a flush
    // between: the same characters each time.
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      SCOPED_TRACE(std::string(c.why) + ", cut at " + std::to_string(cut));
      Pieces pieces;
      {
        ConsoleBuffer buffer(pieces.Writer());
        std::ostream stream(&buffer);
        stream << c.bytes.substr(0, cut) << std::flush << c.bytes.substr(cut);
        EXPECT_TRUE(stream.good());
      }
      EXPECT_EQ(pieces.All(), c.characters);
    }
    SCOPED_TRACE(std::string(c.why) + ", a byte at a time");
    Pieces pieces;
    {
      ConsoleBuffer buffer(pieces.Writer());
      std::ostream stream(&buffer);
      for (const char byte : c.bytes) stream.put(byte).flush();
    }
    EXPECT_EQ(pieces.All(), c.characters);
  }
}

TEST(ConsoleBuffer, AFlushHandsOnEveryWholeCharacterAtOnce) {
  Pieces pieces;
  ConsoleBuffer buffer(pieces.Writer());
  std::ostream stream(&buffer);
  stream << "line\n" << std::flush;
  EXPECT_EQ(pieces.All(), u"line\n") << "a warning shows when it is written";
  stream << "caf\xc3" << std::flush;
  EXPECT_EQ(pieces.All(), u"line\ncaf") << "half a character waits for its end";
  stream << "\xa9" << std::flush;
  EXPECT_EQ(pieces.All(), u"line\ncaf\u00e9");
}

TEST(ConsoleBuffer, AConsoleThatRefusesTheTextFailsTheStream) {
  Pieces pieces;
  pieces.accept = false;
  ConsoleBuffer buffer(pieces.Writer());
  std::ostream stream(&buffer);
  stream << "report\r\n" << std::flush;
  EXPECT_TRUE(stream.bad()) << "so that the report counts as not written";
  stream << "more" << std::flush;
  EXPECT_EQ(pieces.handed.size(), 1u) << "nothing is tried after a failure";
}

TEST(ConsoleBuffer, ALongTextIsHandedOnWhileItIsWritten) {
  Pieces pieces;
  ConsoleBuffer buffer(pieces.Writer());
  std::ostream stream(&buffer);
  // Each line cut by the gathering somewhere inside its "é".
  std::string line = "caf\xc3\xa9, ";
  std::u16string expected;
  for (int i = 0; i < 5000; ++i) {
    stream << line;
    expected += u"caf\u00e9, ";
  }
  EXPECT_FALSE(pieces.handed.empty()) << "not all held until the end";
  stream.flush();
  EXPECT_EQ(pieces.All(), expected);
}

// The report, warnings and the status line, through the buffer, as the
// program writes them on a console.
TEST(ConsoleBuffer, TheSurveysOutputArrivesAsCharacters) {
  TempFolder folder;
  folder.Write("caf\xc3\xa9.gif", SimpleGif(0, {1}));
  folder.Write("\xe6\x97\xa5\xe6\x9c\xac.gif", SimpleGif(0, {1}));
  Pieces out;
  Pieces err;
  {
    ConsoleBuffer outBuffer(out.Writer());
    ConsoleBuffer errBuffer(err.Writer());
    std::ostream outStream(&outBuffer);
    std::ostream errStream(&errBuffer);
    EXPECT_EQ(RunSurveyTool({"--bom", folder.path()}, outStream, errStream, Output::kConsole), 0);
  }
  EXPECT_EQ(out.All(), u"2, caf\u00e9.gif, \u65e5\u672c.gif\r\n") << "and no byte-order mark on a console";
  EXPECT_EQ(err.All(), u"\u65e5\u672c.gif: 1x1, 2 colours\n");
}

#ifdef _WIN32
// hueward-survey.exe, beside this program, run on standard output given:
// its exit status, or -1 when it could not be started.
int RunProgram(const std::wstring& arguments, HANDLE output) {
  std::wstring program(32768, L'\0');
  program.resize(GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
  program = program.substr(0, program.find_last_of(L"\\/") + 1) + L"hueward-survey.exe";
  std::wstring command = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    return -1;
  }
  WaitForSingleObject(process.hProcess, 60000);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return static_cast<int>(status);
}

// The program on a real console: what its screen holds is the characters
// of the names, whatever the console's code page; on a file, the same
// program writes the report's UTF-8 bytes. Wine gives a console only to a
// program started on a terminal: ctest runs this case so (WindowsConsole.Screen),
// and elsewhere it is skipped, unless HUEWARD_CONSOLE_REQUIRED says it must run.
TEST(WindowsConsole, TheProgramWritesCharactersToAConsoleAndBytesToAFile) {
  DWORD mode = 0;
  if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) {
    if (GetEnvironmentVariableW(L"HUEWARD_CONSOLE_REQUIRED", nullptr, 0) != 0) FAIL() << "no console";
    GTEST_SKIP() << "not started on a console";
  }
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // A screen of its own, so that what is read back is the program's alone.
  const HANDLE screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                  &inherited, CONSOLE_TEXTMODE_BUFFER, nullptr);
  ASSERT_NE(screen, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(IsConsole(screen));
  // A code page that has none of the names' characters: they show all the same.
  const UINT codePage = GetConsoleOutputCP();
  SetConsoleOutputCP(437);

  TempFolder folder;
  folder.Write("caf\xc3\xa9.gif", SimpleGif(0, {1}));
  folder.Write("\xe6\x97\xa5\xe6\x9c\xac.gif", SimpleGif(0, {1}));
  const std::wstring arguments = L"--bom -q \"" + WideFromBytes(folder.path()) + L"\"";
  EXPECT_EQ(RunProgram(arguments, screen), 0);
  SetConsoleOutputCP(codePage);
  wchar_t row[64] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadConsoleOutputCharacterW(screen, row, 64, COORD{0, 0}, &read));
  const std::wstring line(row, read);
  EXPECT_EQ(line.substr(0, line.find_last_not_of(L' ') + 1), L"2, caf\u00e9.gif, \u65e5\u672c.gif")
      << "the characters, and no byte-order mark before them";
  CloseHandle(screen);

  const std::string report = folder.PathOf("report.txt");
  const HANDLE file = CreateFileW(WideFromBytes(report).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                  CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(IsConsole(file));
  EXPECT_EQ(RunProgram(arguments, file), 0);
  CloseHandle(file);
  EXPECT_EQ(folder.Read("report.txt"), "\xEF\xBB\xBF" "2, caf\xc3\xa9.gif, \xe6\x97\xa5\xe6\x9c\xac.gif\r\n")
      << "a file gets the exact bytes, the mark it was asked for first";
}
#endif

}  // namespace
}  // namespace hueward::cli
