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
// A real console: the characters written are the ones its screen holds.
TEST(WindowsConsole, TheScreenHoldsTheCharactersWritten) {
  FreeConsole();
  if (!AllocConsole()) GTEST_SKIP() << "no console can be made here (error " << GetLastError() << ")";
  const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(console, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(IsConsole(console));
  const HANDLE pipe = CreateFileW(L"NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_FALSE(IsConsole(pipe)) << "a device that is no console gets bytes";
  CloseHandle(pipe);

  TempFolder folder;
  folder.Write("caf\xc3\xa9.gif", SimpleGif(0, {1}));
  folder.Write("\xe6\x97\xa5\xe6\x9c\xac.gif", SimpleGif(0, {1}));
  COORD origin{0, 0};
  DWORD cleared = 0;
  FillConsoleOutputCharacterW(console, L' ', 80 * 25, origin, &cleared);
  SetConsoleCursorPosition(console, origin);
  {
    ConsoleBuffer buffer([console](std::u16string_view text) { return WriteToConsole(console, text); });
    std::ostream stream(&buffer);
    std::ostringstream err;
    EXPECT_EQ(RunSurveyTool({folder.path()}, stream, err, Output::kConsole), 0);
  }
  wchar_t row[40] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadConsoleOutputCharacterW(console, row, 40, origin, &read));
  const std::wstring line(row, read);
  EXPECT_EQ(line.substr(0, line.find_last_not_of(L' ') + 1), L"2, caf\u00e9.gif, \u65e5\u672c.gif");
  CloseHandle(console);
  FreeConsole();
}
#endif

}  // namespace
}  // namespace hueward::cli
