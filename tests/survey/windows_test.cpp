// What only Windows has: file attributes, sharing, UTF-16 names, long
// paths, and the forms a folder's path takes there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "survey/folder_survey.h"
#include "survey/listing/gif_folder.h"
#include "survey/platform/file_to_read.h"
#include "survey/output/report.h"
#include "survey/platform/wide_names.h"
#include "survey/platform/windows_paths.h"
#include "tests/support/reading_modes.h"
#include "tests/support/test_files.h"
#include "tests/support/tool_run.h"

namespace hueward {

// While one lives, each attempt to put a report in an existing file's place
// asks it first (AtomicFile::s_beforeReplaceForTesting).
class AtomicReplacesForTesting {
 public:
  using Before = std::function<bool(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup)>;
  explicit AtomicReplacesForTesting(Before before) { AtomicFile::s_beforeReplaceForTesting = std::move(before); }
  AtomicReplacesForTesting(const AtomicReplacesForTesting&) = delete;
  AtomicReplacesForTesting& operator=(const AtomicReplacesForTesting&) = delete;
  ~AtomicReplacesForTesting() { AtomicFile::s_beforeReplaceForTesting = nullptr; }
};

namespace {

using ::testing::ElementsAre;
using testing::SimpleGif;
using testing::TempFolder;

const testing::Bytes kRed = SimpleGif(1, {255, 0, 0});

struct Outcome {
  std::vector<std::string> lines;  // "COUNT: FILES", in table order
  std::vector<std::string> warnings;
};

Outcome Survey(const std::string& folder, unsigned threads = 0) {
  Outcome outcome;
  std::string status;
  const SurveyResult result = SurveyFolder(
      folder, status, [&](const std::string& text) { outcome.warnings.push_back(text); return false; }, {}, threads);
  for (const CPaletteGroup& group : result.m_groups) {
    outcome.lines.push_back(std::to_string(group.m_count) + ": " + JoinedFiles(group.m_files));
  }
  return outcome;
}

std::wstring Wide(const TempFolder& folder, const std::string& name) { return LongPath(folder.PathOf(name)); }

class WindowsFolder : public testing::ReadingModesTest {};

TEST_P(WindowsFolder, ReadOnlyHiddenAndSystemFilesAreSurveyed) {
  TempFolder folder;
  const std::pair<const char*, DWORD> files[] = {
      {"hidden.gif", FILE_ATTRIBUTE_HIDDEN},
      {"read-only.gif", FILE_ATTRIBUTE_READONLY},
      {"system.gif", FILE_ATTRIBUTE_SYSTEM},
  };
  for (const auto& [name, attribute] : files) {
    folder.Write(name, kRed);
    ASSERT_TRUE(SetFileAttributesW(Wide(folder, name).c_str(), attribute)) << name;
  }
  const Outcome outcome = Survey(folder.path(), testing::ReadAheadThreads());
  EXPECT_THAT(outcome.lines, ElementsAre("3: hidden.gif, read-only.gif, system.gif"));
  EXPECT_TRUE(outcome.warnings.empty());
}

// Another program: this test program started again to run one test of its
// own, told what to do by its environment. It says when it is ready on its
// standard output, then waits for its standard input to end.
class OtherProgram {
 public:
  OtherProgram(const char* test, const wchar_t* variable, const std::wstring& value) {
    SetEnvironmentVariableW(variable, value.c_str());
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inputRead = nullptr, outputWrite = nullptr;
    CreatePipe(&inputRead, &m_input, &inherited, 0);
    CreatePipe(&m_output, &outputWrite, &inherited, 0);
    SetHandleInformation(m_input, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(m_output, HANDLE_FLAG_INHERIT, 0);
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::wstring command = L"\"" + self + L"\" --gtest_filter=" + WideFromBytes(test);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputRead;
    startup.hStdOutput = outputWrite;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    m_started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                               &m_process) != 0;
    SetEnvironmentVariableW(variable, nullptr);
    CloseHandle(inputRead);
    CloseHandle(outputWrite);
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;
  ~OtherProgram() {
    End();
    CloseHandle(m_output);
    if (m_started) {
      CloseHandle(m_process.hProcess);
      CloseHandle(m_process.hThread);
    }
  }

  // Whether it said word on a line of its own before it ended.
  bool Says(const std::string& word) {
    const std::string line = "\n" + word;
    char block[256];
    for (DWORD got = 0; m_started && m_said.find(line) == std::string::npos &&
                        ReadFile(m_output, block, sizeof block, &got, nullptr) && got > 0;) {
      m_said.append(block, got);
    }
    return m_said.find(line) != std::string::npos;
  }
  const std::string& Said() const { return m_said; }
  // Lets it end of its own accord, or ends it at once.
  void End() {
    if (m_input != nullptr) CloseHandle(m_input);
    m_input = nullptr;
    if (m_started) WaitForSingleObject(m_process.hProcess, 30000);
  }
  void Kill() {
    if (m_started) TerminateProcess(m_process.hProcess, 9);
    End();
  }

 private:
  bool m_started = false;
  PROCESS_INFORMATION m_process{};
  HANDLE m_input = nullptr;
  HANDLE m_output = nullptr;
  std::string m_said;
};

// What the other program is told to do, if it is one; empty otherwise.
std::wstring Told(const wchar_t* variable) {
  std::wstring value(32768, L'\0');
  const DWORD length = GetEnvironmentVariableW(variable, value.data(), static_cast<DWORD>(value.size()));
  value.resize(length < value.size() ? length : 0);
  return value;
}

void SayThenWait(const char* word) {
  std::printf("\n%s\n", word);
  std::fflush(stdout);
  for (char byte; std::fread(&byte, 1, 1, stdin) == 1;) {
  }
}

constexpr wchar_t kHoldVariable[] = L"HUEWARD_TEST_HOLD";  // "WRITTEN|LOCKED", two full paths

TEST(OtherProgram, HoldsFiles) {
  const std::wstring paths = Told(kHoldVariable);
  if (paths.empty()) GTEST_SKIP() << "the other program of AFileHeldOpenByAnotherProgram";
  const std::size_t bar = paths.find(L'|');
  // One being written by a program that shares it, one held by a program
  // that shares nothing.
  const HANDLE written = CreateFileW(paths.substr(0, bar).c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  const HANDLE locked =
      CreateFileW(paths.substr(bar + 1).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(written, INVALID_HANDLE_VALUE);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  SayThenWait("holding");
  CloseHandle(written);
  CloseHandle(locked);
}

TEST_P(WindowsFolder, AFileHeldOpenByAnotherProgramIsReadUnlessItSharesNothing) {
  TempFolder folder;
  folder.Write("being-written.gif", kRed);
  folder.Write("locked.gif", kRed);
  OtherProgram holder("OtherProgram.HoldsFiles", kHoldVariable,
                      Wide(folder, "being-written.gif") + L"|" + Wide(folder, "locked.gif"));
  ASSERT_TRUE(holder.Says("holding")) << holder.Said();
  const Outcome outcome = Survey(folder.path(), testing::ReadAheadThreads());
  holder.End();
  EXPECT_THAT(outcome.lines, ElementsAre("1: being-written.gif"));
  EXPECT_THAT(outcome.warnings, ElementsAre("Failed to open file \"" + folder.PathOf("locked.gif") + "\"."));
}

TEST_P(WindowsFolder, AFolderNamedLikeAGifFailsToOpenAndShortNamesMatchNothing) {
  TempFolder folder;
  ASSERT_TRUE(CreateDirectoryW(Wide(folder, "x.gif").c_str(), nullptr));
  // "x.gifx" has a short name that "*.gif" would match.
  folder.Write("x.gifx", kRed);
  folder.Write("long name of a picture.gif.bak", kRed);
  folder.Write("y.gif", kRed);
  const Outcome outcome = Survey(folder.path(), testing::ReadAheadThreads());
  EXPECT_THAT(outcome.lines, ElementsAre("1: y.gif"));
  EXPECT_THAT(outcome.warnings, ElementsAre("Failed to open file \"" + folder.PathOf("x.gif") + "\"."));
}

// What a sync client gives a file it keeps online only: no program but the
// client's file system filter can set it, so the listing is told of it.
constexpr DWORD kRecallOnDataAccess = 0x00400000;
// Kept on this computer at the person's asking: its data is here.
constexpr DWORD kPinned = 0x00080000;

// A folder whose every entry but one is a whole GIF of the same palette, so
// that one opened when it should not be is grouped with the rest; the
// listing adds to each entry the attributes a sync client would give it.
class OnlineOnlyFolder {
 public:
  OnlineOnlyFolder()
      : m_added([this](std::string_view name, unsigned long listed) {
          for (const Entry& entry : kEntries) {
            if (name == entry.name) return listed | entry.added;
          }
          return listed;
        }) {
    for (const Entry& entry : kEntries) {
      if (entry.folder) {
        CreateDirectoryW(Wide(m_folder, entry.name).c_str(), nullptr);
      } else {
        m_folder.Write(entry.name, kRed);
      }
    }
  }
  const TempFolder& folder() const { return m_folder; }
  std::string OnlineOnly(const char* name) const {
    return "Not downloaded: \"" + m_folder.PathOf(name) + "\" is stored online only.";
  }

 private:
  struct Entry {
    const char* name;
    DWORD added;
    bool folder;
  };
  static constexpr Entry kEntries[] = {
      {"a.gif", 0, false},                                // a plain file: read
      {"b recalled.gif", kRecallOnDataAccess, false},    // a sync client's file of today
      {"c offline.gif", FILE_ATTRIBUTE_OFFLINE, false},  // kept elsewhere, the older way
      // Its other attributes change nothing.
      {"d hidden.gif", kRecallOnDataAccess | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, false},
      // A folder stays a folder, whatever else it is.
      {"e folder.gif", FILE_ATTRIBUTE_OFFLINE | kRecallOnDataAccess, true},
      {"f pinned.gif", kPinned, false},  // downloaded and kept here: read
  };
  TempFolder m_folder;
  ListedAttributesForTesting m_added;
};

TEST_P(WindowsFolder, FilesStoredOnlineOnlyAreWarnedAboutAndNeverOpened) {
  const OnlineOnlyFolder online;
  const TempFolder& folder = online.folder();
  std::vector<std::string> warnings;
  std::string status;
  const SurveyResult result = SurveyFolder(
      folder.path(), status, [&](const std::string& text) { warnings.push_back(text); return false; }, {},
      testing::ReadAheadThreads());
  std::vector<std::string> lines;
  for (const CPaletteGroup& group : result.m_groups) {
    lines.push_back(std::to_string(group.m_count) + ": " + JoinedFiles(group.m_files));
  }
  EXPECT_THAT(lines, ElementsAre("2: a.gif, f pinned.gif"));
  EXPECT_THAT(warnings, ElementsAre(online.OnlineOnly("b recalled.gif"), online.OnlineOnly("c offline.gif"),
                                    online.OnlineOnly("d hidden.gif"),
                                    "Failed to open file \"" + folder.PathOf("e folder.gif") + "\"."));
  EXPECT_EQ(result.m_unusable, 4u);
  EXPECT_EQ(status, "f pinned.gif: 1x1, 4 colours");
}

TEST(WindowsCommandLine, FilesStoredOnlineOnlyAreUnusableInEveryReport) {
  const OnlineOnlyFolder online;
  const TempFolder& folder = online.folder();
  const std::string warned = online.OnlineOnly("b recalled.gif") + "\n" + online.OnlineOnly("c offline.gif") +
                             "\n" + online.OnlineOnly("d hidden.gif") + "\nFailed to open file \"" +
                             folder.PathOf("e folder.gif") + "\".\n";
  const testing::ToolRun csv = testing::RunTool({folder.path()});
  EXPECT_EQ(csv.exit, 0);
  EXPECT_EQ(csv.out, "2, a.gif, f pinned.gif\r\n");
  EXPECT_EQ(csv.err, warned + "f pinned.gif: 1x1, 4 colours\n");
  const testing::ToolRun json = testing::RunTool({"--format", "json", folder.path()});
  EXPECT_EQ(json.exit, 0);
  EXPECT_NE(json.out.find("\"unusable_count\": 4"), std::string::npos) << json.out;
  EXPECT_EQ(json.err, csv.err);
}

TEST_P(WindowsFolder, AFileTheSystemMarksOfflineIsNotRead) {
  TempFolder folder;
  folder.Write("a.gif", kRed);
  folder.Write("b.gif", kRed);
  const std::wstring offline = Wide(folder, "b.gif");
  if (!SetFileAttributesW(offline.c_str(), FILE_ATTRIBUTE_OFFLINE) ||
      (GetFileAttributesW(offline.c_str()) & FILE_ATTRIBUTE_OFFLINE) == 0) {
    // Wine keeps only the read-only, hidden and system attributes of a file
    // on a Linux file system; NTFS keeps this one.
    GTEST_SKIP() << "this file system keeps no offline attribute";
  }
  const Outcome outcome = Survey(folder.path(), testing::ReadAheadThreads());
  SetFileAttributesW(offline.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_THAT(outcome.lines, ElementsAre("1: a.gif"));
  EXPECT_THAT(outcome.warnings,
              ElementsAre("Not downloaded: \"" + folder.PathOf("b.gif") + "\" is stored online only."));
}

// Makes a GIF of the name given in UTF-16; false where the file system
// refuses the name.
bool WriteWide(const TempFolder& folder, const std::u16string& name) {
  const std::wstring path = LongPath(folder.path()) + L"\\" + std::wstring(name.begin(), name.end());
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(file, kRed.data(), static_cast<DWORD>(kRed.size()), &written, nullptr);
  CloseHandle(file);
  return true;
}

TEST_P(WindowsFolder, NamesInEveryScriptComeThroughWhole) {
  TempFolder folder;
  const std::u16string names[] = {u"\u65e5\u672c\u8a9e.gif",
                                  u"\u0395\u03bb\u03bb\u03ac\u03b4\u03b1.gif",
                                  u"\u043a\u0438\u0440\u0438\u043b\u043b\u0438\u0446\u0430.gif",
                                  u"\u05e2\u05d1\u05e8\u05d9\u05ea.gif",
                                  u"caf\u00e9.gif",
                                  u"smile \U0001F600.gif"};
  std::vector<std::string> expected;
  for (const std::u16string& name : names) {
    ASSERT_TRUE(WriteWide(folder, name));
    expected.push_back(Wtf8FromUtf16(name));
  }
  // Plain byte order is the search order here: the names differ first in
  // letters of one case or in bytes past ASCII, which are not folded.
  std::sort(expected.begin(), expected.end());
  std::string files;
  for (const std::string& name : expected) files += (files.empty() ? "" : ", ") + name;
  const Outcome outcome = Survey(folder.path(), testing::ReadAheadThreads());
  EXPECT_THAT(outcome.lines, ElementsAre("6: " + files));
  EXPECT_TRUE(outcome.warnings.empty());
}

TEST_P(WindowsFolder, ANameWithALoneSurrogateIsKeptAsWtf8) {
  TempFolder folder;
  std::u16string lone = u"lone x.gif";
  lone[4] = 0xD800;
  if (!WriteWide(folder, lone)) {
    // Wine keeps names on a Linux file system as UTF-8, which has no lone
    // surrogates; NTFS takes them.
    GTEST_SKIP() << "this file system takes no name with a lone surrogate";
  }
  folder.WriteText("lone y.gif", "not a picture");
  const Outcome outcome = Survey(folder.path(), testing::ReadAheadThreads());
  EXPECT_THAT(outcome.lines, ElementsAre("1: lone \xed\xa0\x80x.gif"));
  EXPECT_THAT(outcome.warnings, ElementsAre("Not a valid GIF file \"" + folder.PathOf("lone y.gif") + "\"."));
}

TEST_P(WindowsFolder, AFolderPastTwoHundredAndSixtyCharactersIsSurveyed) {
  TempFolder folder;
  std::string deep = folder.path();
  for (int level = 0; deep.size() < 300; ++level) {
    deep += "\\folder-of-a-long-path-" + std::to_string(level);
    ASSERT_TRUE(CreateDirectoryW(LongPath(deep).c_str(), nullptr)) << deep;
  }
  const std::wstring file = LongPath(deep) + L"\\a picture with a long name of its own.gif";
  const HANDLE made = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(made, kRed.data(), static_cast<DWORD>(kRed.size()), &written, nullptr);
  CloseHandle(made);
  const HANDLE bad = CreateFileW((LongPath(deep) + L"\\not a picture.gif").c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_NEW, 0, nullptr);
  CloseHandle(bad);
  const Outcome outcome = Survey(deep, testing::ReadAheadThreads());
  EXPECT_THAT(outcome.lines, ElementsAre("1: a picture with a long name of its own.gif"));
  EXPECT_THAT(outcome.warnings, ElementsAre("Not a valid GIF file \"" + deep + "\\not a picture.gif\"."));
}

TEST(WindowsPaths, AFolderInEveryFormReachesTheSameFiles) {
  TempFolder folder;
  folder.Write("a.gif", kRed);
  std::string forward = folder.path();
  std::replace(forward.begin(), forward.end(), '\\', '/');
  const std::string full = BytesFromWide(LongPath(folder.path()));
  const std::string parent = folder.path().substr(0, folder.path().rfind('\\'));
  const std::string name = folder.path().substr(parent.size() + 1);
  ASSERT_TRUE(SetCurrentDirectoryW(LongPath(parent).c_str()));
  const std::pair<const char*, std::string> forms[] = {
      {"forward slashes", forward},
      {"a trailing separator", folder.path() + "\\"},
      {"the \\\\?\\ form", full},
      {"relative to the current folder", name},
      {"relative with a dot", ".\\" + name},
  };
  for (const auto& [why, path] : forms) {
    SCOPED_TRACE(why);
    EXPECT_THAT(Survey(path).lines, ElementsAre("1: a.gif"));
  }
}

// What the dialog shows a picture from: any name, read through the C
// runtime's descriptors that Qt takes.
TEST(WindowsPaths, AFileIsOpenedToReadByTheBytesOfItsName) {
  TempFolder folder;
  ASSERT_TRUE(WriteWide(folder, u"\u65e5\u672c.gif"));
  const int descriptor = OpenFileToRead(folder.PathOf("\xe6\x97\xa5\xe6\x9c\xac.gif"));
  ASSERT_GE(descriptor, 0);
  char bytes[6] = {};
  EXPECT_EQ(_read(descriptor, bytes, sizeof bytes), 6);
  EXPECT_EQ(std::string(bytes, 6), "GIF89a");
  CloseFileToRead(descriptor);
  EXPECT_EQ(OpenFileToRead(folder.PathOf("missing.gif")), -1);
}

TEST(WindowsPaths, ADriveRootIsListed) {
  const std::unique_ptr<GifFolder> root = GifFolder::Open("C:\\");
  ASSERT_NE(root, nullptr);
  EXPECT_GT(root->EntriesMet(), 0u);
}

TEST(WindowsPaths, LongPathsTakeEveryForm) {
  wchar_t current[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, current);
  const std::wstring here = current;
  EXPECT_EQ(LongPath("C:\\pics\\a.gif"), L"\\\\?\\C:\\pics\\a.gif");
  EXPECT_EQ(LongPath("C:/pics/a.gif"), L"\\\\?\\C:\\pics\\a.gif");
  EXPECT_EQ(LongPath("C:\\"), L"\\\\?\\C:\\");
  EXPECT_EQ(LongPath("\\\\server\\share\\dir"), L"\\\\?\\UNC\\server\\share\\dir");
  EXPECT_EQ(LongPath("\\\\?\\C:\\pics"), L"\\\\?\\C:\\pics");
  EXPECT_EQ(LongPath("NUL"), L"\\\\.\\NUL");
  EXPECT_EQ(LongPath("a.gif"), L"\\\\?\\" + here + (here.back() == L'\\' ? L"" : L"\\") + L"a.gif");
  EXPECT_EQ(JoinPath("\\\\server\\share\\dir", "a.gif"), "\\\\server\\share\\dir\\a.gif");
}

const char kPrevious[] = "1, old.gif\r\n";

// Every name in a folder, hidden ones too, sorted.
std::vector<std::wstring> NamesIn(const TempFolder& folder) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((LongPath(folder.path()) + L"\\*").c_str(), &found);
  std::vector<std::wstring> names;
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    names.emplace_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

std::string WriteReport(const std::string& path, bool* succeeded) {
  AtomicFile report;
  report.Open(path);
  CPaletteGroup group;
  group.m_files = testing::FileList("a.gif, b.gif");
  group.m_count = 2;
  WriteReportLine(report, group);
  *succeeded = report.Close();
  return path;
}

TEST(WindowsReport, AReadOnlyFileIsRefusedAndKept) {
  TempFolder folder;
  folder.WriteText("r.csv", kPrevious);
  ASSERT_TRUE(SetFileAttributesW(Wide(folder, "r.csv").c_str(), FILE_ATTRIBUTE_READONLY));
  bool ok = true;
  WriteReport(folder.PathOf("r.csv"), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(folder.Read("r.csv"), kPrevious);
}

TEST(WindowsReport, ReplacingKeepsTheFilesAttributesAndLeavesNoTemporaryFile) {
  TempFolder folder;
  folder.WriteText("r.csv", kPrevious);
  ASSERT_TRUE(SetFileAttributesW(Wide(folder, "r.csv").c_str(), FILE_ATTRIBUTE_HIDDEN));
  bool ok = false;
  WriteReport(folder.PathOf("r.csv"), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(folder.Read("r.csv"), "2, a.gif, b.gif\r\n");
  EXPECT_NE(GetFileAttributesW(Wide(folder, "r.csv").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(NamesIn(folder), (std::vector<std::wstring>{L".", L"..", L"r.csv"}));
}

TEST(WindowsReport, ANewReportAndADeviceAreWritten) {
  TempFolder folder;
  bool ok = false;
  WriteReport(folder.PathOf("new.csv"), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(folder.Read("new.csv"), "2, a.gif, b.gif\r\n");
  WriteReport("NUL", &ok);
  EXPECT_TRUE(ok) << "a report to NUL is thrown away, not failed";
  WriteReport(folder.PathOf("missing\\r.csv"), &ok);
  EXPECT_FALSE(ok);
}

const char kWritten[] = "2, a.gif, b.gif\r\n";  // what WriteReport writes

// Attributes as hexadecimal, which a failure shows better than decimal.
std::string Hex(DWORD attributes) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(attributes));
  return text;
}

// The report is a file like any other once in place: the temporary file's
// hidden and temporary marks are gone, a new report has what a plain create
// gives and a replaced one keeps the old file's.
TEST(WindowsReport, AReportHasTheAttributesOfANewFileOrOfTheFileItReplaces) {
  const struct {
    const char* why;
    bool before;       // whether a file is there first
    DWORD attributes;  // given to it
  } cases[] = {
      {"no file: what a plain create gives", false, 0},
      {"a visible file stays visible", true, FILE_ATTRIBUTE_ARCHIVE},
      {"a file without the archive mark stays without it", true, FILE_ATTRIBUTE_NORMAL},
      {"a hidden file stays hidden", true, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
      {"a hidden system file stays both", true, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
  };
  for (const auto& [why, before, attributes] : cases) {
    SCOPED_TRACE(why);
    TempFolder folder;
    const std::wstring path = Wide(folder, "r.csv");
    // Made plainly, then removed where there is to be no file.
    folder.WriteText("r.csv", kPrevious);
    if (before) {
      ASSERT_TRUE(SetFileAttributesW(path.c_str(), attributes));
    }
    const DWORD expected = GetFileAttributesW(path.c_str());
    if (!before) {
      ASSERT_TRUE(DeleteFileW(path.c_str()));
    }
    bool ok = false;
    WriteReport(folder.PathOf("r.csv"), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(folder.Read("r.csv"), kWritten);
    EXPECT_EQ(Hex(GetFileAttributesW(path.c_str())), Hex(expected));
    EXPECT_EQ(NamesIn(folder), (std::vector<std::wstring>{L".", L"..", L"r.csv"}));
  }
}

// What ReplaceFileW leaves when it fails with error, as Microsoft documents
// it for each.
void LeaveAsReplaceFileWDoes(DWORD error, const wchar_t* replaced, const wchar_t* backup) {
  if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT && backup == nullptr) {
    // Without a backup name the old file is gone; with one both files keep
    // their names.
    DeleteFileW(replaced);
  } else if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
    // The old file has been moved to the backup name, or without one to
    // another name.
    MoveFileW(replaced, backup != nullptr ? backup : (std::wstring(replaced) + L".old").c_str());
  }
  SetLastError(error);
}

// A replacement that fails never costs the old report, nor leaves a file
// beside it; one that another program stops for a moment is tried again.
TEST(WindowsReport, AFailedReplacementKeepsTheOldReportAndLeavesNothingElse) {
  constexpr int kEvery = 1 << 30;
  const struct {
    const char* why;
    DWORD error;
    int failed;            // attempts failed so before ReplaceFileW is let be
    bool retried;          // whether more than one attempt is to be made
    bool written;          // whether Close succeeds
    const char* expected;  // the report's bytes after
  } cases[] = {
      {"the new file cannot be moved in", ERROR_UNABLE_TO_MOVE_REPLACEMENT, kEvery, true, false, kPrevious},
      {"the new file cannot be moved in once the old one is moved out", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2,
       kEvery, true, false, kPrevious},
      {"the old file moved out and back twice, then replaced", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, 2, true,
       true, kWritten},
      {"held by another program past the retries", ERROR_SHARING_VIOLATION, kEvery, true, false, kPrevious},
      {"held by another program for one attempt", ERROR_SHARING_VIOLATION, 1, true, true, kWritten},
      {"locked by another program past the retries", ERROR_LOCK_VIOLATION, kEvery, true, false, kPrevious},
      {"the old file cannot be removed past the retries", ERROR_UNABLE_TO_REMOVE_REPLACED, kEvery, true,
       false, kPrevious},
      {"a folder that lets the file be written, not renamed: in place", ERROR_ACCESS_DENIED, kEvery, true,
       true, kWritten},
      {"a file system without ReplaceFileW: in place at once", ERROR_NOT_SUPPORTED, kEvery, false, true,
       kWritten},
  };
  for (const auto& [why, error, failed, retried, written, expected] : cases) {
    SCOPED_TRACE(why);
    TempFolder folder;
    folder.WriteText("r.csv", kPrevious);
    int attempts = 0;
    bool ok = !written;
    {
      const auto before = [&, error = error, failed = failed](const wchar_t* replaced, const wchar_t*,
                                                              const wchar_t* backup) {
        if (attempts++ >= failed) return true;
        LeaveAsReplaceFileWDoes(error, replaced, backup);
        return false;
      };
      AtomicReplacesForTesting seam(before);
      WriteReport(folder.PathOf("r.csv"), &ok);
    }
    EXPECT_EQ(ok, written);
    EXPECT_EQ(folder.Read("r.csv"), expected);
    EXPECT_EQ(attempts > 1, retried) << attempts << " attempts";
    EXPECT_EQ(NamesIn(folder), (std::vector<std::wstring>{L".", L"..", L"r.csv"}));
  }
}

constexpr wchar_t kHoldReportVariable[] = L"HUEWARD_TEST_HOLD_REPORT";  // the report's full path

TEST(OtherProgram, HoldsAReport) {
  const std::wstring path = Told(kHoldReportVariable);
  if (path.empty()) GTEST_SKIP() << "the other program of AReportHeldByAnotherProgram";
  // As a program that shows the file holds it: others may read and write
  // it, not rename or delete it.
  const HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  SayThenWait("holding");
  CloseHandle(held);
}

// The report waits about a second for another program to let go of the old
// one: it lands when the program does, and fails with the old report kept
// when it does not.
TEST(WindowsReport, AReportHeldByAnotherProgramLandsIfLetGoInTimeAndIsKeptIfNot) {
  const struct {
    const char* why;
    bool released;  // whether the program lets go once the first attempt has met its hold
  } cases[] = {
      {"let go after the first attempt", true},
      {"held past the retries", false},
  };
  for (const auto& [why, released] : cases) {
    SCOPED_TRACE(why);
    TempFolder folder;
    folder.WriteText("r.csv", kPrevious);
    OtherProgram holder("OtherProgram.HoldsAReport", kHoldReportVariable, Wide(folder, "r.csv"));
    ASSERT_TRUE(holder.Says("holding")) << holder.Said();
    int attempts = 0;
    bool ok = !released;
    {
      AtomicReplacesForTesting seam([&, released = released](const wchar_t*, const wchar_t*, const wchar_t*) {
        if (++attempts == 2 && released) holder.End();
        return true;
      });
      WriteReport(folder.PathOf("r.csv"), &ok);
    }
    holder.End();
    EXPECT_EQ(ok, released);
    EXPECT_EQ(folder.Read("r.csv"), released ? kWritten : kPrevious);
    if (released) {
      EXPECT_EQ(attempts, 2);
    } else {
      EXPECT_GT(attempts, 2);
    }
    EXPECT_EQ(NamesIn(folder), (std::vector<std::wstring>{L".", L"..", L"r.csv"}));
  }
}

constexpr wchar_t kReportVariable[] = L"HUEWARD_TEST_REPORT";  // the report's path, as bytes

TEST(OtherProgram, WritesAReportUntilEnded) {
  const std::wstring path = Told(kReportVariable);
  if (path.empty()) GTEST_SKIP() << "the other program of AnUnfinishedReportLeavesNoTrace";
  AtomicFile report;
  ASSERT_TRUE(report.Open(BytesFromWide(path)));
  CPaletteGroup group;
  group.m_files = "a.gif";
  group.m_count = 1;
  for (int line = 0; line < 5000; ++line) WriteReportLine(report, group);  // past the first block
  SayThenWait("writing");
}

TEST(WindowsReport, AProgramEndedWhileWritingLeavesThePreviousReportAndNoTrace) {
  TempFolder folder;
  folder.WriteText("r.csv", kPrevious);
  {
    OtherProgram writer("OtherProgram.WritesAReportUntilEnded", kReportVariable,
                        WideFromBytes(folder.PathOf("r.csv")));
    ASSERT_TRUE(writer.Says("writing")) << writer.Said();
    writer.Kill();
  }
  EXPECT_EQ(folder.Read("r.csv"), kPrevious);
  EXPECT_EQ(NamesIn(folder), (std::vector<std::wstring>{L".", L"..", L"r.csv"}));
}

INSTANTIATE_TEST_SUITE_P(Reading, WindowsFolder, testing::kReadingModes, testing::ReadingModeName);

}  // namespace
}  // namespace hueward
