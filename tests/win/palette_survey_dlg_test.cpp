// The Windows dialog without a person: its resources as the classic program
// lays them out, the list's text, and the command and the survey session
// driven with scripted answers. The windows are real (under Wine in a
// virtual X server), the questions answered by a script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "policy/survey_texts.h"
#include "survey/deep/deep_texts.h"
#include "survey/platform/windows_paths.h"
#include "tests/support/test_files.h"
#include "win/palette_panel.h"
#include "win/palette_survey_dlg.h"
#include "win/resource.h"
#include "win/run_off_thread.h"
#include "win/survey_runner.h"
#include "win/window_basics.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using hueward::testing::SimpleGif;
using hueward::testing::TempFolder;

// Checks the dialog in two ways. First it parses the program's own resources byte by byte and
// compares them with expected values. Then it creates the real window and lets a script answer its
// questions: a test queues answers in ScriptedDialogs, starts a survey, and afterwards reads the
// recorded calls and the text of the controls. Surveys run their work on another thread while the
// window's thread pumps messages, so tests that press F1 or Cancel in mid-survey do it from a
// timer callback. Those callbacks carry no context, which is why their state is static.
std::wstring Wide(const std::string& bytes) { return hueward::WideFromBytes(bytes); }

// ---------------------------------------------------------------------------
// The resources.

// Reads an extended dialog template field by field.
class TemplateReader {
 public:
  // The reader keeps only a pointer into the resource and has no length, so the caller must ask
  // for the fields in exactly the order in which the format stores them.
  explicit TemplateReader(const BYTE* bytes) : m_at(bytes) {}
  template <typename T>
  T Take() {
    // Copied rather than read through a cast pointer, because a field may start at an address that
    // does not suit its type. The pointer then moves on by the field's own size, so the type named
    // in the call decides where the next field is read.
    T value;
    std::memcpy(&value, m_at, sizeof value);
    m_at += sizeof value;
    return value;
  }
  // A name or an ordinal: 0xFFFF then the number, or a zero-ended string.
  std::wstring TakeName() {
    // Both forms are consumed to their end. The words 0xFFFF, 130 give "#130"; a lone zero word
    // gives an empty string, because the loop below takes it and stops at once.
    if (Peek() == 0xFFFF) {
      Take<WORD>();
      return L"#" + std::to_wstring(Take<WORD>());
    }
    std::wstring text;
    for (WORD c = Take<WORD>(); c != 0; c = Take<WORD>()) text += static_cast<wchar_t>(c);
    return text;
  }
  // Alignment counts from the template's start, not from the address in memory. At offset 26 the
  // reader moves two bytes, to 28; at 28 it stays.
  void AlignToDword(const BYTE* start) {
    while ((m_at - start) % 4 != 0) ++m_at;
  }
  const BYTE* At() const { return m_at; }

 private:
  // Looks at the next word without moving, so that TakeName can choose between its two forms
  // before it consumes anything.
  WORD Peek() const {
    WORD value;
    std::memcpy(&value, m_at, sizeof value);
    return value;
  }
  const BYTE* m_at;
};

// One control of the template. The class is kept as TakeName returns it, "#129" for an ordinal or
// the plain name, so a comparison must use the same form.
struct TemplateItem {
  DWORD style, exStyle, helpId;
  short x, y, cx, cy;
  int id;
  std::wstring windowClass, text;
};

// The fields in front of the controls. The typeface, size, weight, italic and charset are present
// in a template only when its style asks for a font, and ReadTemplate reads them without testing
// for that.
struct DialogTemplate {
  DWORD style, exStyle, helpId;
  short x, y, cx, cy;
  std::wstring menu, windowClass, title, typeface;
  WORD pointSize, weight;
  BYTE italic, charset;
  std::vector<TemplateItem> items;
};

// Finds the dialog in the running executable and reads it front to back. A wrong type in any Take
// would shift everything after it, so the statements below follow the format's order and must not
// be rearranged. A missing or older-style template throws, which fails the calling test.
DialogTemplate ReadTemplate(int id) {
  const HMODULE module = GetModuleHandleW(nullptr);
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), reinterpret_cast<LPCWSTR>(RT_DIALOG));
  if (found == nullptr) throw std::runtime_error("no dialog template");
  const auto* start = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
  TemplateReader reader(start);
  DialogTemplate dialog{};
  // The two words are read from left to right, the version and then the signature. They mark the
  // extended form; a plain template has its style in this place.
  if (reader.Take<WORD>() != 1 || reader.Take<WORD>() != 0xFFFF) throw std::runtime_error("not DIALOGEX");
  dialog.helpId = reader.Take<DWORD>();
  dialog.exStyle = reader.Take<DWORD>();
  dialog.style = reader.Take<DWORD>();
  // The number of controls stands between the style and the position, and it must be kept until
  // the loop below needs it.
  const WORD count = reader.Take<WORD>();
  dialog.x = reader.Take<short>();
  dialog.y = reader.Take<short>();
  dialog.cx = reader.Take<short>();
  dialog.cy = reader.Take<short>();
  dialog.menu = reader.TakeName();
  dialog.windowClass = reader.TakeName();
  dialog.title = reader.TakeName();
  dialog.pointSize = reader.Take<WORD>();
  dialog.weight = reader.Take<WORD>();
  dialog.italic = reader.Take<BYTE>();
  dialog.charset = reader.Take<BYTE>();
  dialog.typeface = reader.TakeName();
  for (WORD i = 0; i < count; ++i) {
    // Names have varying lengths, so a control's data can end at any offset, but the next control
    // starts on a four-byte boundary. Without this step the reader would take padding for the help
    // id.
    reader.AlignToDword(start);
    TemplateItem item{};
    item.helpId = reader.Take<DWORD>();
    item.exStyle = reader.Take<DWORD>();
    item.style = reader.Take<DWORD>();
    item.x = reader.Take<short>();
    item.y = reader.Take<short>();
    item.cx = reader.Take<short>();
    item.cy = reader.Take<short>();
    // The id is stored as 32 bits. 0xFFFFFFFF, the id of a label nobody addresses, becomes -1 here
    // and is compared as -1 in the test.
    item.id = static_cast<int>(reader.Take<DWORD>());
    item.windowClass = reader.TakeName();
    item.text = reader.TakeName();
    // A control may carry creation data, whose size in bytes comes first. The bytes are stepped
    // over so that the next alignment starts from the control's true end.
    const WORD extra = reader.Take<WORD>();
    for (WORD skip = 0; skip < extra; ++skip) reader.Take<BYTE>();
    dialog.items.push_back(item);
  }
  return dialog;
}

// Compares the first controls with a table of exact values, and the later ones by their place
// relative to the first. Styles are compared whole, so one added or missing style bit fails the
// test.
TEST(Resources, Dialog102IsTheClassicTemplateWithThePanelAfterItsControls) {
  const DialogTemplate dialog = ReadTemplate(IDD_MAIN_DIALOG);
  EXPECT_EQ(dialog.style, static_cast<DWORD>(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME |
                                             DS_SETFONT));
  EXPECT_EQ(dialog.exStyle, static_cast<DWORD>(WS_EX_APPWINDOW));
  EXPECT_EQ(dialog.helpId, 0u);
  EXPECT_EQ(std::vector<short>({dialog.x, dialog.y, dialog.cx, dialog.cy}), std::vector<short>({0, 0, 495, 298}));
  EXPECT_EQ(dialog.title, L"GIF Hueward");
  EXPECT_EQ(dialog.menu, L"");
  EXPECT_EQ(dialog.windowClass, L"");
  EXPECT_EQ(dialog.typeface, L"MS Sans Serif");
  EXPECT_EQ(dialog.pointSize, 8);
  EXPECT_EQ(dialog.weight, 0);
  EXPECT_EQ(dialog.italic, 0);
  EXPECT_EQ(dialog.charset, 1);

  struct Expected {
    int id;
    const wchar_t* windowClass;
    const wchar_t* text;
    short x, y, cx, cy;
    DWORD style;
  };
  constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
  // Template order is the tab order. The list is virtual (LVS_OWNERDATA)
  // beside the classic styles.
  const Expected classic[] = {
      {-1, L"#130", L"Input path:", 7, 7, 35, 8, kChild | WS_GROUP | SS_LEFT},
      {1003, L"#129", L"", 56, 7, 432, 13, kChild | ES_READONLY | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
      {1002, L"SysListView32", L"List1", 7, 30, 481, 226, kChild | LVS_REPORT | LVS_OWNERDATA | WS_BORDER | WS_TABSTOP},
      {1000, L"#128", L"&Open input folder", 398, 264, 90, 27, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP},
      {1004, L"#129", L"", 7, 277, 140, 14, kChild | ES_READONLY | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
  };
  // The loop below indexes the dialog's items by the table's length, so a shorter dialog has to
  // stop the test here.
  ASSERT_GE(dialog.items.size(), std::size(classic));
  for (std::size_t i = 0; i < std::size(classic); ++i) {
    SCOPED_TRACE(i);
    const TemplateItem& item = dialog.items[i];
    EXPECT_EQ(item.id, classic[i].id);
    // Class names are the same in any case; the resource compiler writes them in capitals.
    EXPECT_EQ(_wcsicmp(item.windowClass.c_str(), classic[i].windowClass), 0) << item.windowClass;
    EXPECT_EQ(item.text, classic[i].text);
    EXPECT_EQ(std::vector<short>({item.x, item.y, item.cx, item.cy}),
              std::vector<short>({classic[i].x, classic[i].y, classic[i].cx, classic[i].cy}));
    EXPECT_EQ(item.style, classic[i].style);
    EXPECT_EQ(item.exStyle, 0u);
    EXPECT_EQ(item.helpId, 0u);
  }
  // After them, what this dialog adds: the totals, then the panel right of
  // the classic width, then the deep survey's check box and its summary.
  ASSERT_EQ(dialog.items.size(), std::size(classic) + 4);
  // The five classic controls take indices 0 to 4, so the added ones are 5 to 8. The count of nine
  // asserted just above makes these fixed indices valid.
  EXPECT_EQ(dialog.items[5].id, IDC_TOTALS);
  EXPECT_EQ(dialog.items[6].id, IDC_PANEL);
  EXPECT_EQ(_wcsicmp(dialog.items[6].windowClass.c_str(), CPalettePanel::kClassName), 0);
  // The classic dialog is 495 units wide, so a panel starting at 495 or beyond cannot cover any of
  // its controls.
  EXPECT_GE(dialog.items[6].x, 495);
  const TemplateItem& choice = dialog.items[7];
  const TemplateItem& button = dialog.items[3];
  EXPECT_EQ(choice.id, IDC_DEEP_SURVEY);
  EXPECT_EQ(_wcsicmp(choice.windowClass.c_str(), L"#128"), 0);
  EXPECT_EQ(choice.style, static_cast<DWORD>(kChild | BS_AUTOCHECKBOX | WS_TABSTOP));
  // Beside the button, left of it and within its height, clear of the totals.
  EXPECT_LE(choice.x + choice.cx, button.x);
  // With the check above, this holds the gap to the button between 0 and 7 units: the button
  // starts at 398, so the check box must end between 391 and 398.
  EXPECT_GE(choice.x + choice.cx, button.x - 7);
  EXPECT_GE(choice.y, button.y);
  EXPECT_LE(choice.y + choice.cy, button.y + button.cy);
  EXPECT_LE(choice.y + choice.cy, dialog.items[5].y);
  const TemplateItem& summary = dialog.items[8];
  EXPECT_EQ(summary.id, IDC_DEEP_SUMMARY);
  // WS_VISIBLE is absent from the expected style, which is how the template itself keeps the
  // summary hidden when the dialog is created.
  EXPECT_EQ(summary.style, static_cast<DWORD>(WS_CHILD | ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_BORDER |
                                              WS_TABSTOP))
      << "hidden until a deep survey";
  // Where the list ends, as wide as it.
  const TemplateItem& list = dialog.items[2];
  EXPECT_EQ(summary.x, list.x);
  EXPECT_EQ(summary.cx, list.cx);
  // The list runs from 30 for 226 units, so both must end at 256. The summary can then take the
  // lower part of the list's room without moving anything else.
  EXPECT_EQ(summary.y + summary.cy, list.y + list.cy);
}

TEST(Resources, IconVersionAndManifest) {
  const HMODULE module = GetModuleHandleW(nullptr);
  // Icon group 128 holds the two classic 16-colour images.
  const HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(IDR_MAINFRAME), reinterpret_cast<LPCWSTR>(RT_GROUP_ICON));
  ASSERT_NE(group, nullptr);
  const auto* directory = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
  WORD count;
  // The group's header is three words, and the number of images is the third, hence offset 4.
  std::memcpy(&count, directory + 4, sizeof count);
  std::vector<std::pair<int, int>> sizes;
  for (WORD i = 0; i < count; ++i) {
    // The entries follow the six-byte header and are 14 bytes each, so the second image's entry
    // starts at offset 20. Its width is byte 0 and its bits per pixel are the word at offset 6.
    const BYTE* entry = directory + 6 + 14 * i;  // GRPICONDIRENTRY
    WORD bits;
    std::memcpy(&bits, entry + 6, sizeof bits);
    // The width has only one byte, so 256 is stored as 0. Four bits per pixel are the 16 colours
    // looked for below.
    sizes.emplace_back(entry[0] == 0 ? 256 : entry[0], bits);
  }
  EXPECT_THAT(sizes, ::testing::Contains(std::pair<int, int>(32, 4)));
  EXPECT_THAT(sizes, ::testing::Contains(std::pair<int, int>(16, 4)));
  EXPECT_NE(LoadIconW(module, MAKEINTRESOURCEW(IDR_MAINFRAME)), nullptr);

  // The version, 1.0.0.1 in US English.
  const HRSRC version = FindResourceW(module, MAKEINTRESOURCEW(1), reinterpret_cast<LPCWSTR>(RT_VERSION));
  ASSERT_NE(version, nullptr);
  const auto* info = static_cast<const BYTE*>(LockResource(LoadResource(module, version)));
  const DWORD size = SizeofResource(module, version);
  // The pointers that VerQueryValueW hands back point into this buffer, so it must live as long as
  // fixed and translation are used.
  std::vector<BYTE> copy(info, info + size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(copy.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Each field packs two parts of the version, the high word first: 0x00010000 is 1.0 and
  // 0x00000001 is 0.1, together 1.0.0.1.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
  DWORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(copy.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &length));
  // A translation holds the language in its low word and the code page in its high word; only the
  // language is checked.
  EXPECT_EQ(LOWORD(*translation), 0x0409);

  // Common controls 6 and per-monitor DPI awareness.
  const HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), reinterpret_cast<LPCWSTR>(RT_MANIFEST));
  ASSERT_NE(manifest, nullptr);
  // The resource is not ended by a zero, so the string is built with the resource's size.
  const std::string text(static_cast<const char*>(LockResource(LoadResource(module, manifest))),
                         SizeofResource(module, manifest));
  EXPECT_THAT(text, HasSubstr("Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""));
  EXPECT_THAT(text, HasSubstr("PerMonitorV2"));
}

// ---------------------------------------------------------------------------
// Texts and paths.

TEST(ListText, CellsAndFolders) {
  // The second argument limits the bytes taken, not the characters. These 12 bytes are well below
  // 300 and come back whole, without an ellipsis.
  EXPECT_EQ(DisplayStart("a.gif, b.gif", 300), L"a.gif, b.gif");
  // Cut at a character's boundary: "é" is two bytes.
  EXPECT_EQ(DisplayStart("ab\xC3\xA9" "cd", 3), L"ab\u2026");
  // "ab" and "é" fill exactly four bytes, so all three characters stay and only "cd" goes. With a
  // limit of 3 the cut would fall inside "é", so it moves back to 2. The ellipsis is not counted
  // in the limit.
  EXPECT_EQ(DisplayStart("ab\xC3\xA9" "cd", 4), L"ab\u00E9\u2026");

  // A drive's root is its own parent and keeps its backslash, a backslash at the end does not
  // count as a level, and a name without a folder comes back unchanged.
  const std::pair<const wchar_t*, const wchar_t*> parents[] = {
      {L"C:\\pics\\sprites", L"C:\\pics"}, {L"C:\\pics", L"C:\\"},          {L"C:\\", L"C:\\"},
      {L"C:\\pics\\", L"C:\\"},            {L"\\\\server\\share\\pics", L"\\\\server\\share"},
      {L"pics", L"pics"},
  };
  // The length of the path is printed on failure to tell which pair it was: 15 for the first, 7
  // for the second.
  for (const auto& [path, parent] : parents) EXPECT_EQ(ParentFolder(path), parent) << std::wstring(path).size();
  // One entry above the limit is enough to start in the parent folder, while a folder of three
  // entries is used itself.
  EXPECT_EQ(ReportStartFolder(L"C:\\pics\\big", hueward::kLargeFolderEntries + 1), L"C:\\pics");
  EXPECT_EQ(ReportStartFolder(L"C:\\pics\\small", 3), L"C:\\pics\\small");
}

// ---------------------------------------------------------------------------
// The dialog and the session, with scripted answers.

class ScriptedDialogs final : public SurveyDialogs {
 public:
  // Answers are taken from the front, one for each question. An entry without a value is a
  // person's Cancel, and so is an empty queue, so a test that queues nothing cancels that
  // question.
  std::deque<std::optional<std::wstring>> folders;
  std::deque<std::optional<std::wstring>> reportPaths;
  // Ticks the check box in the next warning about a file and then resets itself, so later warnings
  // answer without it.
  bool silenceOnFirst = false;
  // Run while a box is open, as the person reads it.
  std::function<void()> whileInformed;
  std::function<void()> whileWarned;
  // Every question and box in the order it came, which lets a test check both what was asked and
  // that nothing else was.
  std::vector<std::wstring> calls;
  // Counts the boxes open at this moment. A box opened while the count is above zero sets
  // boxOverBox, which then stays set, so a test can look at it after everything has closed.
  int openBoxes = 0;
  bool boxOverBox = false;
  HWND owner = nullptr;  // the window the boxes belong to

  std::optional<std::wstring> ChooseFolder(const std::wstring&) override {
    calls.push_back(L"choose folder");
    return Next(folders);
  }
  std::optional<std::wstring> ChooseReportPath(const std::wstring&) override {
    calls.push_back(L"save report");
    return Next(reportPaths);
  }
  // Saving a palette is cancelled every time, though the question is still recorded.
  std::optional<std::wstring> ChoosePalettePath(const std::wstring&, const std::wstring&) override {
    calls.push_back(L"save palette");
    return std::nullopt;
  }
  void Warn(const std::wstring& text) override { Box(L"warn " + text, whileWarned); }
  bool WarnAboutFile(const std::wstring& text) override {
    Box(L"warn file " + text, whileWarned);
    // The flag is read and cleared after the box has closed, so only the first warning returns
    // true, however many follow.
    const bool silence = silenceOnFirst;
    silenceOnFirst = false;
    return silence;
  }
  void Inform(const std::wstring& title, const std::wstring& text) override {
    // Stored before the box opens, so that whileInformed can already read the text.
    informed = text;
    Box(L"inform " + title, whileInformed);
  }
  std::wstring informed;  // the text of the last box that informed

 private:
  // Takes the answer out of the queue, so a second survey gets the next one. It does not fail when
  // the queue is empty but answers as Cancel.
  static std::optional<std::wstring> Next(std::deque<std::optional<std::wstring>>& answers) {
    if (answers.empty()) return std::nullopt;
    std::optional<std::wstring> answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void Box(const std::wstring& call, const std::function<void()>& meanwhile) {
    // Tested before this box is counted. The count can be above zero here only if the call came
    // from inside another box, through its callback or its message loop.
    if (openBoxes > 0) boxOverBox = true;
    calls.push_back(call);
    ++openBoxes;
    // A modal box disables the window it belongs to while it is open.
    const bool enabled = owner != nullptr && IsWindowEnabled(owner);
    // Only a window that was enabled is disabled, and only then enabled again at the end. An inner
    // box, or one opened while something else holds the window disabled, therefore leaves that
    // state alone.
    if (enabled) EnableWindow(owner, FALSE);
    // The destructor enables the window when Box is left, even if the callback throws. A null
    // window means there is nothing to undo.
    struct Enable {
      HWND window;
      ~Enable() {
        if (window != nullptr) EnableWindow(window, TRUE);
      }
    } enable{enabled ? owner : nullptr};
    // A box runs a loop of its own: what the window's thread is sent
    // meanwhile is handled in it.
    if (meanwhile) meanwhile();
    // Handles what is still queued before the box counts as closed, so a help request or a warning
    // that arrives late is still noticed as a box over a box.
    PumpMessages();
    --openBoxes;
  }
};

// Pumps this thread's messages until done holds or the time is up.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  // A condition that never holds turns this function into a timed wait that keeps handling
  // messages. Several tests use it so, to give something unwanted its chance to happen.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Wakes for a message or after 10 ms, whichever comes first. The time limit matters because
    // done may depend on another thread that sends no message.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    PumpMessages();
  }
  return true;
}

// Returns at most 1023 characters; a longer text is cut without notice, so a comparison with a
// whole text needs one that fits.
std::wstring Text(HWND window) {
  wchar_t text[1024] = L"";
  GetWindowTextW(window, text, 1024);
  return text;
}

class DialogTest : public ::testing::Test {
 protected:
  // The template names the list's and the panel's window classes, and a dialog whose control class
  // is unknown is not created. Both must be registered before the first Create.
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    CPalettePanel::Register(GetModuleHandleW(nullptr));
  }
  void SetUp() override {
    m_window = m_dialog.Create();
    ASSERT_NE(m_window, nullptr) << "no dialog (is there a display?)";
    // Tells the script which window its boxes disable. It can be set only after Create has
    // returned the handle.
    m_script.owner = m_window;
  }

  // Asks the list itself for each cell, so the rows are what a person would see and not the
  // dialog's data. The list is virtual and gets its texts from its parent, which puts that path
  // under test too. The two cells are joined as "2 | b1.gif, b2.gif", each cut at 511 characters.
  std::vector<std::wstring> Rows() const {
    std::vector<std::wstring> rows;
    const auto count = SendMessageW(m_dialog.List(), LVM_GETITEMCOUNT, 0, 0);
    for (LRESULT row = 0; row < count; ++row) {
      std::wstring line;
      for (int column = 0; column < 2; ++column) {
        wchar_t cell[512] = L"";
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = cell;
        item.cchTextMax = 512;
        SendMessageW(m_dialog.List(), LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
        line += (column == 0 ? L"" : L" | ") + std::wstring(cell);
      }
      rows.push_back(line);
    }
    return rows;
  }
  std::wstring PathText() const { return Text(GetDlgItem(m_window, IDC_INPUT_PATH)); }
  std::wstring StatusText() const { return Text(GetDlgItem(m_window, IDC_STATUS)); }
  std::wstring TotalsText() const { return Text(GetDlgItem(m_window, IDC_TOTALS)); }

  // Declared before the dialog that is given its address, so it is built first and destroyed last.
  ScriptedDialogs m_script;
  CPaletteSurveyDlg m_dialog{&m_script};
  HWND m_window = nullptr;
};

TEST_F(DialogTest, StartsEmptyWithTheClassicColumns) {
  EXPECT_EQ(SendMessageW(m_dialog.List(), LVM_GETITEMCOUNT, 0, 0), 0);
  EXPECT_EQ(PathText(), L"");
  EXPECT_EQ(StatusText(), L"");
  wchar_t heading[32];
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT | LVCF_FMT;
  column.pszText = heading;
  column.cchTextMax = 32;
  ASSERT_TRUE(SendMessageW(m_dialog.List(), LVM_GETCOLUMNW, 0, reinterpret_cast<LPARAM>(&column)));
  EXPECT_EQ(std::wstring(heading), L"Count");
  EXPECT_EQ(column.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_LEFT);
  ASSERT_TRUE(SendMessageW(m_dialog.List(), LVM_GETCOLUMNW, 1, reinterpret_cast<LPARAM>(&column)));
  EXPECT_EQ(std::wstring(heading), L"Files");
  // Column widths are given for 96 dots per inch and scaled to the screen: at 144 dots, 40 becomes
  // 60 and 1000 becomes 1500.
  const UINT dpi = GetDeviceCaps(GetDC(nullptr), LOGPIXELSX);
  EXPECT_EQ(SendMessageW(m_dialog.List(), LVM_GETCOLUMNWIDTH, 0, 0), MulDiv(40, static_cast<int>(dpi), 96));
  EXPECT_EQ(SendMessageW(m_dialog.List(), LVM_GETCOLUMNWIDTH, 1, 0), MulDiv(1000, static_cast<int>(dpi), 96));
  EXPECT_TRUE(SendMessageW(m_dialog.List(), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_FULLROWSELECT);
  // Neither edit takes typing.
  EXPECT_TRUE(GetWindowLongW(GetDlgItem(m_window, IDC_INPUT_PATH), GWL_STYLE) & ES_READONLY);
  EXPECT_TRUE(GetWindowLongW(GetDlgItem(m_window, IDC_STATUS), GWL_STYLE) & ES_READONLY);
  // The window holds the panel beside the classic controls.
  RECT panel, window;
  GetWindowRect(GetDlgItem(m_window, IDC_PANEL), &panel);
  GetWindowRect(m_window, &window);
  EXPECT_LE(panel.right, window.right);
  // The title bar's icon is the small image of the icon, not the large one
  // shrunk; Alt+Tab's is the large one.
  const auto iconWidth = [](HICON icon) {
    ICONINFO info{};
    // The literal is a long because every return of a lambda without a stated type must have the
    // same type, and bmWidth is a LONG.
    if (icon == nullptr || !GetIconInfo(icon, &info)) return 0L;
    BITMAP bitmap{};
    // An icon without colour has only a mask, which is as wide as the icon, so the width can be
    // taken from either.
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    // GetIconInfo creates both bitmaps for the caller, who must delete them. The icon itself stays
    // the window's.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return bitmap.bmWidth;
  };
  EXPECT_EQ(iconWidth(reinterpret_cast<HICON>(SendMessageW(m_window, WM_GETICON, ICON_SMALL, 0))),
            GetSystemMetrics(SM_CXSMICON));
  EXPECT_EQ(iconWidth(reinterpret_cast<HICON>(SendMessageW(m_window, WM_GETICON, ICON_BIG, 0))),
            GetSystemMetrics(SM_CXICON));
}

TEST_F(DialogTest, ListsTheGroupsFewestFirstAndWritesTheReport) {
  TempFolder folder;
  folder.Write("b1.gif", SimpleGif(0, {1, 1, 1}));
  folder.Write("b2.gif", SimpleGif(0, {1, 1, 1}));
  folder.Write("c1.gif", SimpleGif(0, {2, 2, 2}));
  folder.Write("c2.gif", SimpleGif(0, {2, 2, 2}));
  folder.Write("c3.gif", SimpleGif(0, {2, 2, 2}));
  folder.Write("a.gif", SimpleGif(1, {3, 3, 3}));
  folder.Write("bad.gif", {'G', 'I', 'F'});
  TempFolder out;
  m_script.folders.push_back(Wide(folder.path()));
  m_script.reportPaths.push_back(Wide(out.PathOf("report.csv")));
  // Returns only when the survey and its questions are over, so the checks can follow at once
  // without pumping messages.
  m_dialog.OnOpenInputFolder();

  EXPECT_EQ(PathText(), Wide(folder.path()));
  // The order is part of the check: the bad file is told of during the survey, and the report is
  // asked for after it.
  EXPECT_THAT(m_script.calls, ElementsAre(L"choose folder",
                                          L"warn file Not a valid GIF file \"" + Wide(folder.PathOf("bad.gif")) + L"\".",
                                          L"save report"));
  EXPECT_THAT(Rows(), ElementsAre(L"1 | a.gif", L"2 | b1.gif, b2.gif", L"3 | c1.gif, c2.gif, c3.gif"));
  EXPECT_EQ(out.Read("report.csv"), "1, a.gif\r\n2, b1.gif, b2.gif\r\n3, c1.gif, c2.gif, c3.gif\r\n");
  EXPECT_THAT(StatusText(), HasSubstr(L": 1x1, "));
  // Seven files were written. bad.gif counts only as unusable, which leaves 1 + 2 + 3 = 6 files in
  // three groups.
  EXPECT_EQ(TotalsText(), L"3 palettes in 6 GIF files; 1 file could not be used");

  // A second run shows only its own groups; cancelling the chooser changes nothing.
  TempFolder second;
  second.Write("x.gif", SimpleGif(0, {9, 9, 9}));
  // The first run takes the second folder, and the run after it takes the Cancel. That last run
  // ends at the chooser and never asks about a report.
  m_script.folders = {Wide(second.path()), std::nullopt};
  m_script.reportPaths = {std::nullopt};
  m_dialog.OnOpenInputFolder();
  EXPECT_THAT(Rows(), ElementsAre(L"1 | x.gif"));
  m_dialog.OnOpenInputFolder();
  EXPECT_THAT(Rows(), ElementsAre(L"1 | x.gif"));
  EXPECT_EQ(PathText(), Wide(second.path()));
}

TEST_F(DialogTest, AnEmptyFolderWarnsOnceAndAsksNothingMore) {
  TempFolder previous;
  previous.Write("kept.gif", SimpleGif(0, {1, 2, 3}));
  TempFolder empty;
  // No report path is queued, so the first survey's report question is cancelled while its list
  // and status line stay filled.
  m_script.folders = {Wide(previous.path()), Wide(empty.path())};
  m_dialog.OnOpenInputFolder();
  // Kept from the first survey to show that the line did hold a text. Without it, the check for an
  // empty line would pass even if the line were never filled.
  const std::wstring status = StatusText();
  m_script.calls.clear();
  m_dialog.OnOpenInputFolder();
  EXPECT_THAT(m_script.calls, ElementsAre(L"choose folder", L"warn No valid files found."));
  EXPECT_TRUE(Rows().empty());
  // Each survey starts with an empty status line: the earlier folder's would
  // read as if its file were in this one.
  EXPECT_FALSE(status.empty());
  EXPECT_EQ(StatusText(), L"");
  EXPECT_EQ(PathText(), Wide(empty.path()));
}

TEST_F(DialogTest, TheCheckBoxSilencesTheRestAndTheirCountIsToldOnce) {
  TempFolder folder;
  for (const char* name : {"bad1.gif", "bad2.gif", "bad3.gif"}) folder.Write(name, {'x'});
  folder.Write("good.gif", SimpleGif(0, {1, 2, 3}));
  m_script.folders = {Wide(folder.path())};
  m_script.silenceOnFirst = true;
  m_dialog.OnOpenInputFolder();
  // The calls are the chooser, one warning, the count and the report. Three files are bad and one
  // was shown, so the count says 2.
  ASSERT_EQ(m_script.calls.size(), 4u);
  EXPECT_THAT(m_script.calls[1], HasSubstr(L"warn file "));
  EXPECT_EQ(m_script.calls[2], L"warn 2 more files could not be used.");
  EXPECT_EQ(m_script.calls[3], L"save report");
}

// What Explorer hands a window that takes drops: the paths, each ended by a
// zero, and a zero after the last.
HDROP DropOf(const std::vector<std::wstring>& paths) {
  // The paths "a" and "b" become a, zero, b, zero, zero. The added zeros are characters of the
  // string, so names.size() counts them and the copy below includes them.
  std::wstring names;
  for (const std::wstring& path : paths) names += path + L'\0';
  names += L'\0';
  // The memory is movable, as a drop's handle must be, and zeroed, so the drop point and the other
  // fields not set below are 0.
  const HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  // The names start this many bytes after the beginning of the structure, and fWide says that they
  // are UTF-16.
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<BYTE*>(drop) + sizeof(DROPFILES), names.data(), names.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  // The memory is not freed here. It goes with the message, and by the rules of WM_DROPFILES the
  // receiving window releases it.
  return static_cast<HDROP>(memory);
}

TEST_F(DialogTest, AFolderDroppedOnTheWindowIsSurveyedAsIfChosen) {
  TempFolder folder;
  folder.Write("a.gif", SimpleGif(0, {1, 2, 3}));
  TempFolder other;
  // A file, or two folders at once, is not taken.
  for (const std::vector<std::wstring>& refused :
       {std::vector<std::wstring>{Wide(folder.PathOf("a.gif"))},
        std::vector<std::wstring>{Wide(folder.path()), Wide(other.path())}}) {
    SendMessageW(m_window, WM_DROPFILES, reinterpret_cast<WPARAM>(DropOf(refused)), 0);
    // A refusal gives no signal to wait for, so messages are handled for 200 ms, in which a survey
    // started by a posted message would show itself.
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(m_script.calls.empty());
  }
  SendMessageW(m_window, WM_DROPFILES, reinterpret_cast<WPARAM>(DropOf({Wide(folder.path())})), 0);
  // The survey may start after SendMessageW has returned, so the test waits for rows. The calls
  // checked below hold no folder question, because the drop already answered it.
  ASSERT_TRUE(PumpUntil([&] { return !Rows().empty(); }));
  EXPECT_THAT(Rows(), ElementsAre(L"1 | a.gif"));
  EXPECT_EQ(PathText(), Wide(folder.path()));
  EXPECT_THAT(m_script.calls, ElementsAre(L"save report"));
}

// F1 pressed on the window's thread when the survey's thread asks for it:
// the system sends WM_HELP, which cannot be posted across threads.
struct HelpKey {
  static inline HWND window = nullptr;
  // Set on the survey's thread and read on the window's, hence atomic. The exchange in Tick clears
  // it in the same step, so one request gives one key press.
  static inline std::atomic<bool> wanted{false};
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (wanted.exchange(false)) SendMessageW(window, WM_HELP, 0, 0);
  }
};

TEST_F(DialogTest, AWarningWaitsWhileTheHelpBoxIsOpen) {
  // F1 during the survey, then a warning while the help box is still open:
  // the warning comes only once the help box has closed.
  bool warned = false;
  // The help box stays open for 400 ms and the survey waits 150 ms before it warns, so the warning
  // arrives while the box is open. Changing either time must keep that order.
  m_script.whileInformed = [&] { PumpUntil([] { return false; }, std::chrono::milliseconds(400)); };
  HelpKey::window = m_window;
  // A timer without a window belongs to this thread, and its callback runs when the thread handles
  // messages. That puts the key press on the window's thread while Run is waiting for the survey.
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, HelpKey::Tick);
  SurveyRunner::Outcome outcome = m_dialog.Survey().Run([&](std::string&, const hueward::WarningOperation& warn,
                                                            const hueward::ProgressOperation&) {
    HelpKey::wanted = true;
    // Gives the 10 ms timer time to fire and open the help box before the warning is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    warned = warn("Not a valid GIF file \"x.gif\".");
    return hueward::SurveyResult{};
  });
  KillTimer(nullptr, timer);
  EXPECT_TRUE(warned);
  EXPECT_FALSE(m_script.boxOverBox);
  EXPECT_THAT(m_script.calls, ElementsAre(L"inform About GIF Hueward", L"warn file Not a valid GIF file \"x.gif\"."));
  EXPECT_FALSE(outcome.cancelled);
}

TEST_F(DialogTest, HelpDoesNotOpenOverAWaitingWarning) {
  // F1 while the warning waits for its answer: the help would cover it.
  m_script.whileWarned = [&] {
    // Sent directly, the message reaches the window even though the box has disabled it. Disabling
    // stops only mouse and keyboard input, so the window itself must refuse to open the help.
    SendMessageW(m_window, WM_HELP, 0, 0);
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));
  };
  m_dialog.Survey().Run([&](std::string&, const hueward::WarningOperation& warn, const hueward::ProgressOperation&) {
    warn("Not a valid GIF file \"x.gif\".");
    return hueward::SurveyResult{};
  });
  EXPECT_FALSE(m_script.boxOverBox);
  EXPECT_THAT(m_script.calls, ElementsAre(L"warn file Not a valid GIF file \"x.gif\"."));
}

TEST_F(DialogTest, HelpDoesNotOpenOverTheWindowsOwnBoxes) {
  // F1 in the box that tells how many files went unwarned, which is the
  // window's own, not one of the survey's.
  TempFolder folder;
  for (const char* name : {"bad1.gif", "bad2.gif", "bad3.gif"}) folder.Write(name, {'x'});
  m_script.folders = {Wide(folder.path())};
  m_script.silenceOnFirst = true;
  // Runs in both kinds of warning, the one about a file and the one with the count, so F1 is tried
  // in each.
  m_script.whileWarned = [&] {
    SendMessageW(m_window, WM_HELP, 0, 0);
    PumpUntil([] { return false; }, std::chrono::milliseconds(100));
  };
  m_dialog.OnOpenInputFolder();
  EXPECT_FALSE(m_script.boxOverBox);
  EXPECT_THAT(m_script.calls, ::testing::Contains(L"warn 2 more files could not be used."));
  EXPECT_THAT(m_script.calls, ::testing::Not(::testing::Contains(L"inform About GIF Hueward")));
}

// The progress dialog seen by a timer of the test's, which presses Cancel.
struct ProgressWatch {
  static inline SurveyRunner* runner = nullptr;
  static inline std::wstring label;
  static inline bool cancelPressed = false;
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    // There is no dialog until the runner's delay has passed, so early ticks return without doing
    // anything.
    const HWND progress = runner->ProgressDialog();
    if (progress == nullptr || cancelPressed) return;
    label = Text(GetDlgItem(progress, IDC_PROGRESS_TEXT));
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the label. Cancel waits until the label has its progress text, which the test checks
    // afterwards.
    if (label.rfind(L"Read ", 0) != 0) return;
    // Set before the message is sent, so that a tick arriving while Cancel is being handled does
    // not press it again.
    cancelPressed = true;
    SendMessageW(progress, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }
};

// ---------------------------------------------------------------------------
// The deep survey.

// A file of the deep survey's real GIFs (tests/data/deep), read through
// Wine's drive for the Linux root.
hueward::testing::Bytes DeepData(const std::string& name) {
  std::string path = std::string("Z:") + HUEWARD_DEEP_DATA + "/" + name;
  std::replace(path.begin(), path.end(), '/', '\\');
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened gives no bytes and no error here; the fixture's SetUp checks the
  // size instead.
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A 1 x 1 GIF of four entries, its one pixel of entry 0: a.gif and b.gif
// differ only in entry 1, which no pixel uses, so their groups could be
// one; t.gif's frame shows entry 2 as transparent.
hueward::testing::Bytes FourEntries(const hueward::testing::Bytes& table, bool transparent = false) {
  // The packed byte 0x81 announces a global colour table with size code 1, which means 2^(1+1) = 4
  // entries, so table must hold 12 bytes.
  hueward::testing::Bytes bytes = hueward::testing::GifStart("GIF89a", 1, 1, 0x81, table);
  if (transparent) {
    // GIF89a section 23: a Graphic Control Extension whose packed byte's bit 0
    // says the next byte, entry 2, is transparent.
    bytes.insert(bytes.end(), {'!', 0xF9, 4, 0x01, 0, 0, 2, 0});
  }
  // An image of 1 x 1 at 0, 0 without a table of its own, then its pixels with a minimum code size
  // of 2, so codes start at 3 bits. Read from the lowest bit, 0x44 0x01 gives 4 (clear), 0 (the
  // pixel's entry) and 5 (end). A zero ends the blocks and the semicolon ends the file.
  bytes.insert(bytes.end(), {',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, ';'});
  return bytes;
}

// Adds four files to the dialog: two that could share a palette, one with a transparent entry and
// one animation. The helpers find a group by a file's name, because its row depends on how the
// list is sorted.
class DeepDialogTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    m_folder.Write("a.gif", FourEntries({10, 20, 30, 40, 50, 60, 1, 1, 1, 2, 2, 2}));
    m_folder.Write("b.gif", FourEntries({10, 20, 30, 99, 99, 99, 1, 1, 1, 2, 2, 2}));
    m_folder.Write("t.gif", FourEntries({200, 0, 0, 0, 200, 0, 0, 0, 200, 1, 1, 1}, true));
    const hueward::testing::Bytes animation = DeepData("flags-local.gif");
    ASSERT_GT(animation.size(), 100u) << "no tests/data/deep/flags-local.gif";
    m_folder.Write("flags-local.gif", animation);
  }

  HWND Choice() const { return GetDlgItem(m_window, IDC_DEEP_SURVEY); }
  HWND Summary() const { return GetDlgItem(m_window, IDC_DEEP_SUMMARY); }
  // Screen coordinates, so the places of different controls can be compared with each other
  // directly.
  RECT Place(int id) const {
    RECT rect;
    GetWindowRect(GetDlgItem(m_window, id), &rect);
    return rect;
  }
  // The check box clicked, as a person clicks it.
  void ClickChoice() { SendMessageW(Choice(), BM_CLICK, 0, 0); }
  // Surveys m_folder, its report saved as name.
  void Survey(const std::string& name) {
    // Both queues are replaced, not extended, so an answer left over from an earlier survey cannot
    // be taken by this one.
    m_script.folders = {Wide(m_folder.path())};
    m_script.reportPaths = {Wide(m_out.PathOf(name))};
    m_dialog.OnOpenInputFolder();
  }
  // The list's row of the group holding file.
  int RowOf(const std::string& file) const {
    // A group's index is also its row in the list, which lets the result be used for both. A file
    // in no group gives -1.
    const hueward::CPaletteGroupTable& groups = m_dialog.Groups();
    for (std::size_t row = 0; row < groups.size(); ++row) {
      for (const std::string_view name : hueward::SplitFiles(groups[row].m_files)) {
        if (name == file) return static_cast<int>(row);
      }
    }
    return -1;
  }
  // The row with the focus, as a click on it gives it; the panel shows it.
  void Focus(int row) {
    // The mask names the bits to change and state gives their new values. The row must be a real
    // one, since the list takes -1 to mean all its items.
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(m_dialog.List(), LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
  }
  std::wstring PanelRow(HWND list, int row) const {
    wchar_t text[260] = L"";
    LVITEMW item{};
    item.pszText = text;
    item.cchTextMax = 260;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return text;
  }

  // The reports go to a folder of their own, so that a saved report is not among the entries of
  // the next survey.
  TempFolder m_folder;
  TempFolder m_out;
};

TEST_F(DeepDialogTest, TheBoxIsUntickedAtEveryStartAndUntickedTheSurveyIsClassic) {
  EXPECT_EQ(Text(Choice()), L"&Deep survey") << "the survey's own words, with an access key";
  EXPECT_EQ(SendMessageW(Choice(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_FALSE(IsWindowVisible(Summary()));
  ClickChoice();
  EXPECT_EQ(SendMessageW(Choice(), BM_GETCHECK, 0, 0), BST_CHECKED);
  {
    // A dialog started after one was ticked starts unticked: nothing is kept.
    ScriptedDialogs script;
    CPaletteSurveyDlg again(&script);
    ASSERT_NE(again.Create(), nullptr);
    EXPECT_FALSE(again.DeepChosen());
    EXPECT_EQ(SendMessageW(GetDlgItem(again.Window(), IDC_DEEP_SURVEY), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  }
  // The second click takes the tick away again, so the survey that follows runs without the deep
  // part.
  ClickChoice();
  const RECT list = Place(IDC_LIST);
  Survey("classic.csv");
  EXPECT_THAT(m_script.calls, ElementsAre(L"choose folder", L"save report"));
  EXPECT_FALSE(m_dialog.Deep().has_value());
  EXPECT_FALSE(IsWindowVisible(Summary()));
  EXPECT_EQ(Place(IDC_LIST).bottom, list.bottom) << "the list keeps its room";
  Focus(RowOf("a.gif"));
  CPalettePanel& panel = *m_dialog.Panel();
  EXPECT_EQ(panel.UseText(), L"");
  EXPECT_EQ(panel.MergeText(), L"");
  EXPECT_FALSE(IsWindowVisible(panel.Details()));
  // Entry 1 of a.gif is 40, 50, 60 and no pixel uses it. It would be the first to be dimmed, so
  // its full colour shows that nothing was.
  EXPECT_EQ(panel.SwatchFill(1), RGB(40, 50, 60)) << "no swatch dimmed";
  EXPECT_EQ(PanelRow(panel.Files(), 0), L"a.gif");
}

TEST_F(DeepDialogTest, TickedThePanelAndTheSummaryComeFromTheDeepSurvey) {
  // The classic survey comes first to give the report and the list's place that the deep survey is
  // compared with.
  Survey("classic.csv");
  const RECT list = Place(IDC_LIST);
  ClickChoice();
  m_script.calls.clear();
  Survey("deep.csv");
  EXPECT_THAT(m_script.calls, ElementsAre(L"choose folder", L"save report")) << "deep faults open no box";
  EXPECT_EQ(m_out.Read("deep.csv"), m_out.Read("classic.csv")) << "the report is the classic one";
  ASSERT_TRUE(m_dialog.Deep().has_value());
  const hueward::DeepSurveyResult& deep = *m_dialog.Deep();
  // Groups are matched by index between the two results, so their numbers must agree before a row
  // is used as an index into deep.groups.
  ASSERT_EQ(deep.groups.size(), m_dialog.Groups().size());

  // The summary, under a list made shorter for it.
  std::string summary;
  // The lines are joined by carriage return and line feed, which an edit control needs to break a
  // line, with none after the last.
  for (const std::string& line : hueward::DeepSummary(deep)) summary += (summary.empty() ? "" : "\r\n") + line;
  EXPECT_EQ(Text(Summary()), Wide(summary));
  EXPECT_THAT(summary, HasSubstr("could share one palette: they differ only in unused entry 1"));
  EXPECT_TRUE(IsWindowVisible(Summary()));
  EXPECT_LT(Place(IDC_LIST).bottom, list.bottom);
  EXPECT_LE(Place(IDC_LIST).bottom, Place(IDC_DEEP_SUMMARY).top);
  // The summary ends where the list ended before, so the two share the old room and nothing below
  // them moves.
  EXPECT_EQ(Place(IDC_DEEP_SUMMARY).bottom, list.bottom);

  CPalettePanel& panel = *m_dialog.Panel();
  const int pair = RowOf("a.gif");
  const int other = RowOf("b.gif");
  ASSERT_GE(pair, 0);
  ASSERT_NE(pair, other) << "a.gif and b.gif are two groups";
  Focus(pair);
  const auto group = static_cast<std::size_t>(pair);
  EXPECT_EQ(panel.UseText(), Wide(hueward::GroupUseText(deep.groups[group])));
  EXPECT_EQ(panel.UseText(), L"Pixels use 1 of 4 entries; unused: 1\u20133");
  // Groups are numbered from 1 for the reader, while rows count from 0, hence the added one.
  EXPECT_EQ(panel.MergeText(), L"Could share one palette with group " + std::to_wstring(other + 1));
  EXPECT_EQ(panel.UnusedLegendText(), Wide(hueward::UnusedLegendText()));
  EXPECT_EQ(panel.TransparentLegendText(), L"");
  const COLORREF background = GetSysColor(COLOR_BTNFACE);
  EXPECT_EQ(panel.SwatchFill(0), RGB(10, 20, 30));
  EXPECT_EQ(panel.SwatchFill(1), hueward::panel::DimmedColour(RGB(40, 50, 60), background));
  // The files stand group after group in one list, and groupStarts gives the index of a group's
  // first file. That file is the panel's row 0.
  EXPECT_EQ(PanelRow(panel.Files(), 0), Wide(hueward::DeepFileText(deep.files[deep.groupStarts[group]])));
  EXPECT_EQ(PanelRow(panel.Details(), 0), Wide(hueward::DeepFrameText(deep.files[deep.groupStarts[group]], 0)));
  RECT cell = hueward::panel::EntryRect(panel.Layout(), 0);
  // The layout is in the panel's coordinates, but a mouse message to the grid carries the grid's
  // own. Taking away the grid's corner converts them, and the 2 added below puts the pointer
  // inside the cell, off its edge.
  OffsetRect(&cell, -panel.Layout().grid.left, -panel.Layout().grid.top);
  SendMessageW(panel.Grid(), WM_MOUSEMOVE, 0, MAKELPARAM(cell.left + 2, cell.top + 2));
  EXPECT_EQ(panel.EntryUseText(), L"used by 1 pixel");

  Focus(RowOf("t.gif"));
  EXPECT_TRUE(panel.Ringed(2));
  EXPECT_FALSE(panel.Ringed(0));
  EXPECT_EQ(panel.TransparentLegendText(), Wide(hueward::TransparentLegendText()));
  EXPECT_EQ(panel.MergeText(), L"");

  // The animation's four frames, three of them on tables of their own.
  const int flags = RowOf("flags-local.gif");
  Focus(flags);
  const hueward::DeepFileFindings& animation = deep.files[deep.groupStarts[static_cast<std::size_t>(flags)]];
  ASSERT_EQ(animation.frames.size(), 4u);
  EXPECT_EQ(animation.framesWithLocalTables, 3u);
  // The details list one row for each frame and then one for each fault, so the first four rows
  // are the frames compared below.
  EXPECT_EQ(SendMessageW(panel.Details(), LVM_GETITEMCOUNT, 0, 0),
            static_cast<LRESULT>(animation.frames.size() + animation.faults.size()));
  for (int frame = 0; frame < 4; ++frame) {
    EXPECT_EQ(PanelRow(panel.Details(), frame), Wide(hueward::DeepFrameText(animation, static_cast<std::size_t>(frame))));
  }
  EXPECT_THAT(PanelRow(panel.Files(), 0), HasSubstr(L"4 frames, 3 with local tables"));

  // Unticked again, the next survey is classic: the list gets its room back.
  ClickChoice();
  Survey("again.csv");
  EXPECT_FALSE(m_dialog.Deep().has_value());
  EXPECT_FALSE(IsWindowVisible(Summary()));
  EXPECT_EQ(Place(IDC_LIST).bottom, list.bottom);
  Focus(RowOf("a.gif"));
  EXPECT_EQ(panel.UseText(), L"");
  EXPECT_EQ(panel.SwatchFill(1), RGB(40, 50, 60));
}

TEST_F(DeepDialogTest, HelpTellsOfTheDeepSurvey) {
  SendMessageW(m_window, WM_HELP, 0, 0);
  EXPECT_THAT(m_script.calls, ElementsAre(L"inform About GIF Hueward"));
  EXPECT_THAT(m_script.informed, HasSubstr(Wide(hueward::HelpText())));
  EXPECT_THAT(m_script.informed, HasSubstr(Wide(hueward::DeepHelpText())));
}

// The person's Cancel, pressed in the progress dialog once the deep part
// has begun: its survey is held at its first progress until then.
struct DeepCancel {
  static inline SurveyRunner* runner = nullptr;
  // Set on the survey's thread and read by the timer on the window's thread; pressed goes the
  // other way. Both are atomic for that reason.
  static inline std::atomic<bool> deepBegun{false};
  static inline std::atomic<bool> pressed{false};
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    const HWND progress = runner->ProgressDialog();
    if (progress == nullptr || !deepBegun || pressed) return;
    SendMessageW(progress, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    // Set only after Cancel has been handled, because the survey held in the test goes on as soon
    // as it sees this.
    pressed = true;
  }
};

TEST_F(DeepDialogTest, CancelInTheDeepPartEndsWithNoReport) {
  // Five entries, of which bad.gif is no GIF: the folder survey counts five,
  // the deep survey the four it accepted.
  m_folder.Write("bad.gif", {'x'});
  // Static members outlive a test, so all three are set anew before the timer starts.
  DeepCancel::runner = &m_dialog.Survey();
  DeepCancel::deepBegun = false;
  DeepCancel::pressed = false;
  std::vector<std::pair<std::size_t, std::size_t>> told;
  m_dialog.SetProgressWatchForTesting([&](std::size_t read, std::size_t total) {
    told.emplace_back(read, total);
    // The total tells the two parts apart: the folder survey counts five entries with bad.gif, the
    // deep survey the four files accepted. Adding a file to the fixture changes both numbers.
    if (total != 4) return;
    DeepCancel::deepBegun = true;
    // Held until the person has pressed Cancel, as a slow disk would hold it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits for a press that the window's thread makes, so this must run on the survey's thread.
    // The deadline lets the test fail instead of hanging if Cancel never comes.
    while (!DeepCancel::pressed && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const UINT_PTR timer = SetTimer(nullptr, 0, 20, DeepCancel::Tick);
  ClickChoice();
  Survey("deep.csv");
  KillTimer(nullptr, timer);
  EXPECT_TRUE(DeepCancel::pressed) << "the deep part never showed its progress";
  // The folder survey's five entries were told before the deep survey's four files.
  const auto deepFirst = std::find_if(told.begin(), told.end(), [](const auto& at) { return at.second == 4; });
  EXPECT_TRUE(std::any_of(told.begin(), deepFirst, [](const auto& at) { return at.second == 5; }));
  EXPECT_THAT(m_script.calls, ElementsAre(L"choose folder", L"warn file Not a valid GIF file \"" +
                                                                Wide(m_folder.PathOf("bad.gif")) + L"\"."))
      << "no report asked for";
  EXPECT_FALSE(std::filesystem::exists(m_out.PathOf("deep.csv")));
  EXPECT_FALSE(m_dialog.Deep().has_value());
  // The folder survey had finished and found groups, but a Cancel in the second part drops those
  // too: no rows, no totals and no summary.
  EXPECT_TRUE(Rows().empty());
  EXPECT_FALSE(IsWindowVisible(Summary()));
  EXPECT_EQ(TotalsText(), L"");
  EXPECT_TRUE(IsWindowVisible(m_window)) << "Cancel gives the window back";
}

TEST(SurveyRunnerTest, TheProgressDialogComesAfterTheDelayAndCancelEndsTheSurvey) {
  ScriptedDialogs script;
  // Any top-level window will do as the owner, so a plain one stands in for the dialog, and the
  // runner is tested alone.
  const HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(owner, nullptr);
  SurveyRunner runner(owner, script, std::chrono::milliseconds(100));
  ProgressWatch::runner = &runner;
  // Fires every 20 ms, and its callback runs while the runner handles this thread's messages
  // during the survey.
  const UINT_PTR timer = SetTimer(nullptr, 0, 20, ProgressWatch::Tick);
  bool warningShown = true;
  const auto started = std::chrono::steady_clock::now();
  SurveyRunner::Outcome outcome = runner.Run([&](std::string&, const hueward::WarningOperation& warn,
                                                 const hueward::ProgressOperation& progress) {
    // Reads on until cancelled, as a slow disk would.
    for (std::size_t read = 0; progress(read, 1000); read = (read + 1) % 1000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Nothing is shown once cancelled.
    warningShown = warn("Not a valid GIF file \"late.gif\".");
    hueward::SurveyResult result;
    result.m_cancelled = true;
    return result;
  });
  KillTimer(nullptr, timer);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
  EXPECT_TRUE(ProgressWatch::cancelPressed);
  // The number read stays below 1000 because the loop starts again at 0, so it has no separator
  // and digits alone match it, while the total is shown as 1,000.
  EXPECT_THAT(hueward::BytesFromWide(ProgressWatch::label), ::testing::MatchesRegex("Read \\d+ of 1,000 entries"));
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_FALSE(warningShown);
  EXPECT_TRUE(script.calls.empty());
  EXPECT_EQ(runner.ProgressDialog(), nullptr);
  DestroyWindow(owner);
}

}  // namespace
