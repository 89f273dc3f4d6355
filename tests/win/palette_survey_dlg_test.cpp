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
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "policy/survey_texts.h"
#include "survey/platform/windows_paths.h"
#include "tests/support/test_files.h"
#include "win/palette_panel.h"
#include "win/palette_survey_dlg.h"
#include "win/resource.h"
#include "win/run_off_thread.h"
#include "win/survey_runner.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using hueward::testing::SimpleGif;
using hueward::testing::TempFolder;

std::wstring Wide(const std::string& bytes) { return hueward::WideFromBytes(bytes); }

// ---------------------------------------------------------------------------
// The resources.

// Reads an extended dialog template field by field.
class TemplateReader {
 public:
  explicit TemplateReader(const BYTE* bytes) : m_at(bytes) {}
  template <typename T>
  T Take() {
    T value;
    std::memcpy(&value, m_at, sizeof value);
    m_at += sizeof value;
    return value;
  }
  // A name or an ordinal: 0xFFFF then the number, or a zero-ended string.
  std::wstring TakeName() {
    if (Peek() == 0xFFFF) {
      Take<WORD>();
      return L"#" + std::to_wstring(Take<WORD>());
    }
    std::wstring text;
    for (WORD c = Take<WORD>(); c != 0; c = Take<WORD>()) text += static_cast<wchar_t>(c);
    return text;
  }
  void AlignToDword(const BYTE* start) {
    while ((m_at - start) % 4 != 0) ++m_at;
  }
  const BYTE* At() const { return m_at; }

 private:
  WORD Peek() const {
    WORD value;
    std::memcpy(&value, m_at, sizeof value);
    return value;
  }
  const BYTE* m_at;
};

struct TemplateItem {
  DWORD style, exStyle, helpId;
  short x, y, cx, cy;
  int id;
  std::wstring windowClass, text;
};

struct DialogTemplate {
  DWORD style, exStyle, helpId;
  short x, y, cx, cy;
  std::wstring menu, windowClass, title, typeface;
  WORD pointSize, weight;
  BYTE italic, charset;
  std::vector<TemplateItem> items;
};

DialogTemplate ReadTemplate(int id) {
  const HMODULE module = GetModuleHandleW(nullptr);
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), reinterpret_cast<LPCWSTR>(RT_DIALOG));
  if (found == nullptr) throw std::runtime_error("no dialog template");
  const auto* start = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
  TemplateReader reader(start);
  DialogTemplate dialog{};
  if (reader.Take<WORD>() != 1 || reader.Take<WORD>() != 0xFFFF) throw std::runtime_error("not DIALOGEX");
  dialog.helpId = reader.Take<DWORD>();
  dialog.exStyle = reader.Take<DWORD>();
  dialog.style = reader.Take<DWORD>();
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
    reader.AlignToDword(start);
    TemplateItem item{};
    item.helpId = reader.Take<DWORD>();
    item.exStyle = reader.Take<DWORD>();
    item.style = reader.Take<DWORD>();
    item.x = reader.Take<short>();
    item.y = reader.Take<short>();
    item.cx = reader.Take<short>();
    item.cy = reader.Take<short>();
    item.id = static_cast<int>(reader.Take<DWORD>());
    item.windowClass = reader.TakeName();
    item.text = reader.TakeName();
    const WORD extra = reader.Take<WORD>();
    for (WORD skip = 0; skip < extra; ++skip) reader.Take<BYTE>();
    dialog.items.push_back(item);
  }
  return dialog;
}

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
  // the classic width.
  ASSERT_EQ(dialog.items.size(), std::size(classic) + 2);
  EXPECT_EQ(dialog.items[5].id, IDC_TOTALS);
  EXPECT_EQ(dialog.items[6].id, IDC_PANEL);
  EXPECT_EQ(_wcsicmp(dialog.items[6].windowClass.c_str(), CPalettePanel::kClassName), 0);
  EXPECT_GE(dialog.items[6].x, 495);
}

TEST(Resources, IconVersionAndManifest) {
  const HMODULE module = GetModuleHandleW(nullptr);
  // Icon group 128 holds the two classic 16-colour images.
  const HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(IDR_MAINFRAME), reinterpret_cast<LPCWSTR>(RT_GROUP_ICON));
  ASSERT_NE(group, nullptr);
  const auto* directory = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
  WORD count;
  std::memcpy(&count, directory + 4, sizeof count);
  std::vector<std::pair<int, int>> sizes;
  for (WORD i = 0; i < count; ++i) {
    const BYTE* entry = directory + 6 + 14 * i;  // GRPICONDIRENTRY
    WORD bits;
    std::memcpy(&bits, entry + 6, sizeof bits);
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
  std::vector<BYTE> copy(info, info + size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(copy.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
  DWORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(copy.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &length));
  EXPECT_EQ(LOWORD(*translation), 0x0409);

  // Common controls 6 and per-monitor DPI awareness.
  const HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), reinterpret_cast<LPCWSTR>(RT_MANIFEST));
  ASSERT_NE(manifest, nullptr);
  const std::string text(static_cast<const char*>(LockResource(LoadResource(module, manifest))),
                         SizeofResource(module, manifest));
  EXPECT_THAT(text, HasSubstr("Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""));
  EXPECT_THAT(text, HasSubstr("PerMonitorV2"));
}

// ---------------------------------------------------------------------------
// Texts and paths.

TEST(ListText, CellsAndFolders) {
  EXPECT_EQ(DisplayStart("a.gif, b.gif", 300), L"a.gif, b.gif");
  // Cut at a character's boundary: "é" is two bytes.
  EXPECT_EQ(DisplayStart("ab\xC3\xA9" "cd", 3), L"ab\u2026");
  EXPECT_EQ(DisplayStart("ab\xC3\xA9" "cd", 4), L"ab\u00E9\u2026");

  const std::pair<const wchar_t*, const wchar_t*> parents[] = {
      {L"C:\\pics\\sprites", L"C:\\pics"}, {L"C:\\pics", L"C:\\"},          {L"C:\\", L"C:\\"},
      {L"C:\\pics\\", L"C:\\"},            {L"\\\\server\\share\\pics", L"\\\\server\\share"},
      {L"pics", L"pics"},
  };
  for (const auto& [path, parent] : parents) EXPECT_EQ(ParentFolder(path), parent) << std::wstring(path).size();
  EXPECT_EQ(ReportStartFolder(L"C:\\pics\\big", hueward::kLargeFolderEntries + 1), L"C:\\pics");
  EXPECT_EQ(ReportStartFolder(L"C:\\pics\\small", 3), L"C:\\pics\\small");
}

// ---------------------------------------------------------------------------
// The dialog and the session, with scripted answers.

class ScriptedDialogs final : public SurveyDialogs {
 public:
  std::deque<std::optional<std::wstring>> folders;
  std::deque<std::optional<std::wstring>> reportPaths;
  bool silenceOnFirst = false;
  // Run while a box is open, as the person reads it.
  std::function<void()> whileInformed;
  std::function<void()> whileWarned;
  std::vector<std::wstring> calls;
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
  std::optional<std::wstring> ChoosePalettePath(const std::wstring&, const std::wstring&) override {
    calls.push_back(L"save palette");
    return std::nullopt;
  }
  void Warn(const std::wstring& text) override { Box(L"warn " + text, whileWarned); }
  bool WarnAboutFile(const std::wstring& text) override {
    Box(L"warn file " + text, whileWarned);
    const bool silence = silenceOnFirst;
    silenceOnFirst = false;
    return silence;
  }
  void Inform(const std::wstring& title, const std::wstring&) override { Box(L"inform " + title, whileInformed); }

 private:
  static std::optional<std::wstring> Next(std::deque<std::optional<std::wstring>>& answers) {
    if (answers.empty()) return std::nullopt;
    std::optional<std::wstring> answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void Box(const std::wstring& call, const std::function<void()>& meanwhile) {
    if (openBoxes > 0) boxOverBox = true;
    calls.push_back(call);
    ++openBoxes;
    // A modal box disables the window it belongs to while it is open.
    const bool enabled = owner != nullptr && IsWindowEnabled(owner);
    if (enabled) EnableWindow(owner, FALSE);
    struct Enable {
      HWND window;
      ~Enable() {
        if (window != nullptr) EnableWindow(window, TRUE);
      }
    } enable{enabled ? owner : nullptr};
    // A box runs a loop of its own: what the window's thread is sent
    // meanwhile is handled in it.
    if (meanwhile) meanwhile();
    PumpMessages();
    --openBoxes;
  }
};

// Pumps this thread's messages until done holds or the time is up.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    PumpMessages();
  }
  return true;
}

std::wstring Text(HWND window) {
  wchar_t text[1024] = L"";
  GetWindowTextW(window, text, 1024);
  return text;
}

class DialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    CPalettePanel::Register(GetModuleHandleW(nullptr));
  }
  void SetUp() override {
    m_window = m_dialog.Create();
    ASSERT_NE(m_window, nullptr) << "no dialog (is there a display?)";
    m_script.owner = m_window;
  }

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
    if (icon == nullptr || !GetIconInfo(icon, &info)) return 0L;
    BITMAP bitmap{};
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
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
  m_dialog.OnOpenInputFolder();

  EXPECT_EQ(PathText(), Wide(folder.path()));
  EXPECT_THAT(m_script.calls, ElementsAre(L"choose folder",
                                          L"warn file Not a valid GIF file \"" + Wide(folder.PathOf("bad.gif")) + L"\".",
                                          L"save report"));
  EXPECT_THAT(Rows(), ElementsAre(L"1 | a.gif", L"2 | b1.gif, b2.gif", L"3 | c1.gif, c2.gif, c3.gif"));
  EXPECT_EQ(out.Read("report.csv"), "1, a.gif\r\n2, b1.gif, b2.gif\r\n3, c1.gif, c2.gif, c3.gif\r\n");
  EXPECT_THAT(StatusText(), HasSubstr(L": 1x1, "));
  EXPECT_EQ(TotalsText(), L"3 palettes in 6 GIF files; 1 file could not be used");

  // A second run shows only its own groups; cancelling the chooser changes nothing.
  TempFolder second;
  second.Write("x.gif", SimpleGif(0, {9, 9, 9}));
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
  m_script.folders = {Wide(previous.path()), Wide(empty.path())};
  m_dialog.OnOpenInputFolder();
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
  ASSERT_EQ(m_script.calls.size(), 4u);
  EXPECT_THAT(m_script.calls[1], HasSubstr(L"warn file "));
  EXPECT_EQ(m_script.calls[2], L"warn 2 more files could not be used.");
  EXPECT_EQ(m_script.calls[3], L"save report");
}

// What Explorer hands a window that takes drops: the paths, each ended by a
// zero, and a zero after the last.
HDROP DropOf(const std::vector<std::wstring>& paths) {
  std::wstring names;
  for (const std::wstring& path : paths) names += path + L'\0';
  names += L'\0';
  const HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<BYTE*>(drop) + sizeof(DROPFILES), names.data(), names.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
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
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(m_script.calls.empty());
  }
  SendMessageW(m_window, WM_DROPFILES, reinterpret_cast<WPARAM>(DropOf({Wide(folder.path())})), 0);
  ASSERT_TRUE(PumpUntil([&] { return !Rows().empty(); }));
  EXPECT_THAT(Rows(), ElementsAre(L"1 | a.gif"));
  EXPECT_EQ(PathText(), Wide(folder.path()));
  EXPECT_THAT(m_script.calls, ElementsAre(L"save report"));
}

// F1 pressed on the window's thread when the survey's thread asks for it:
// the system sends WM_HELP, which cannot be posted across threads.
struct HelpKey {
  static inline HWND window = nullptr;
  static inline std::atomic<bool> wanted{false};
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (wanted.exchange(false)) SendMessageW(window, WM_HELP, 0, 0);
  }
};

TEST_F(DialogTest, AWarningWaitsWhileTheHelpBoxIsOpen) {
  // F1 during the survey, then a warning while the help box is still open:
  // the warning comes only once the help box has closed.
  bool warned = false;
  m_script.whileInformed = [&] { PumpUntil([] { return false; }, std::chrono::milliseconds(400)); };
  HelpKey::window = m_window;
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, HelpKey::Tick);
  SurveyRunner::Outcome outcome = m_dialog.Survey().Run([&](std::string&, const hueward::WarningOperation& warn,
                                                            const hueward::ProgressOperation&) {
    HelpKey::wanted = true;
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
    const HWND progress = runner->ProgressDialog();
    if (progress == nullptr || cancelPressed) return;
    label = Text(GetDlgItem(progress, IDC_PROGRESS_TEXT));
    if (label.rfind(L"Read ", 0) != 0) return;
    cancelPressed = true;
    SendMessageW(progress, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }
};

TEST(SurveyRunnerTest, TheProgressDialogComesAfterTheDelayAndCancelEndsTheSurvey) {
  ScriptedDialogs script;
  const HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(owner, nullptr);
  SurveyRunner runner(owner, script, std::chrono::milliseconds(100));
  ProgressWatch::runner = &runner;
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
  EXPECT_THAT(hueward::BytesFromWide(ProgressWatch::label), ::testing::MatchesRegex("Read \\d+ of 1,000 entries"));
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_FALSE(warningShown);
  EXPECT_TRUE(script.calls.empty());
  EXPECT_EQ(runner.ProgressDialog(), nullptr);
  DestroyWindow(owner);
}

}  // namespace
