#include "win/palette_survey_dlg.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "policy/deep_run.h"
#include "policy/survey_texts.h"
#include "survey/deep/deep_texts.h"
#include "survey/folder_survey.h"
#include "survey/output/atomic_file.h"
#include "survey/output/report.h"
#include "survey/platform/windows_paths.h"
#include "win/palette_panel.h"
#include "win/resource.h"
#include "win/run_off_thread.h"
#include "win/window_basics.h"

namespace {

// A folder to survey, posted so that what brought it (a drop, the start)
// has ended before the command asks its modal questions. lParam: a
// std::wstring the handler takes.
constexpr UINT kOpenFolderMessage = WM_APP + 20;

// Bytes of a group's names the list shows in a cell; the whole is in the
// report and in what Ctrl+C copies.
constexpr std::size_t kCellTextBytes = 300;

// The list's columns, as wide as the classic dialog has them at 96 dpi.
constexpr int kCountWidth = 40;
constexpr int kFilesWidth = 1000;

constexpr UINT kSavePaletteCommand = 40001;
constexpr UINT kCopyCommand = 40002;

std::wstring Wide(const std::string& bytes) { return hueward::WideFromBytes(bytes); }
std::string Bytes(const std::wstring& wide) { return hueward::BytesFromWide(wide); }

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(hueward::LongPath(Bytes(path)).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Where a control of dialog lies, in the dialog's client coordinates.
RECT ChildRect(HWND dialog, int id) {
  RECT rect;
  GetWindowRect(GetDlgItem(dialog, id), &rect);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// The window's frame around client, at the window's own scale.
void AdjustFrame(HWND window, RECT& client) {
  using AdjustForDpi = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjustForDpi = reinterpret_cast<AdjustForDpi>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  const auto extended = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  if (adjustForDpi == nullptr || !adjustForDpi(&client, style, FALSE, extended, WindowDpi(window))) {
    AdjustWindowRectEx(&client, style, FALSE, extended);
  }
}

}  // namespace

std::wstring ParentFolder(const std::wstring& path) {
  std::size_t end = path.size();
  while (end > 0 && (path[end - 1] == L'\\' || path[end - 1] == L'/')) --end;
  const std::size_t cut = path.find_last_of(L"\\/", end == 0 ? 0 : end - 1);
  if (cut == std::wstring::npos) return path;
  // "C:\" of "C:\pics": the root keeps its backslash.
  if (cut == 2 && path[1] == L':') return path.substr(0, 3);
  return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

std::wstring ReportStartFolder(const std::wstring& folder, std::size_t entries) {
  return entries > hueward::kLargeFolderEntries ? ParentFolder(folder) : folder;
}

std::wstring DisplayStart(const std::string& bytes, std::size_t limit) {
  if (bytes.size() <= limit) return Wide(bytes);
  std::size_t cut = limit;
  // Back over UTF-8 continuation bytes, so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
  return Wide(bytes.substr(0, cut)) + L"\u2026";
}

CPaletteSurveyDlg::CPaletteSurveyDlg(SurveyDialogs* dialogs, HWND parent)
    : m_ownDialogs(dialogs ? nullptr : std::make_unique<WindowsSurveyDialogs>(nullptr)),
      m_dialogs(dialogs ? dialogs : m_ownDialogs.get()),
      m_parent(parent),
      m_hIcon(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME))),
      // The title bar's own size from the icon's images: the large icon
      // shrunk there is blurred.
      m_hSmallIcon(static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME),
                                                 IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                 GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR))) {}

CPaletteSurveyDlg::~CPaletteSurveyDlg() {
  m_survey.reset();
  if (!m_modal && m_window != nullptr) DestroyWindow(m_window);
  if (m_hSmallIcon != nullptr) DestroyIcon(m_hSmallIcon);
}

INT_PTR CPaletteSurveyDlg::DoModal() {
  m_modal = true;
  return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN_DIALOG), m_parent, DialogProc,
                         reinterpret_cast<LPARAM>(this));
}

HWND CPaletteSurveyDlg::Create() {
  m_modal = false;
  return CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN_DIALOG), m_parent, DialogProc,
                            reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CPaletteSurveyDlg::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<CPaletteSurveyDlg*>(lParam);
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    self->m_window = dialog;
    return self->OnInitDialog();
  }
  auto* self = reinterpret_cast<CPaletteSurveyDlg*>(GetWindowLongPtrW(dialog, DWLP_USER));
  return self == nullptr ? FALSE : self->OnMessage(message, wParam, lParam);
}

INT_PTR CPaletteSurveyDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      if (!IsIconic(m_window)) return FALSE;  // the dialog manager paints it
      OnPaint();
      return TRUE;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(OnQueryDragIcon());
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_OPEN_INPUT_FOLDER:
          if (HIWORD(wParam) == BN_CLICKED) OnOpenInputFolder();
          return TRUE;
        case IDCANCEL:  // Escape and the close box
          OnCancel();
          return TRUE;
        case kSavePaletteCommand:
          if (m_panel != nullptr) m_panel->SavePalette();
          return TRUE;
        case kCopyCommand:
          CopySelectedRows();
          return TRUE;
        default:
          return FALSE;
      }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (header->hwndFrom != m_list) return FALSE;
      SetWindowLongPtrW(m_window, DWLP_MSGRESULT, 0);
      return OnListNotify(header);
    }
    case WM_CONTEXTMENU:
      if (reinterpret_cast<HWND>(wParam) != m_list) return FALSE;
      OnContextMenu({static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
      return TRUE;
    case WM_HELP:
      OnHelp();
      return TRUE;
    case WM_DROPFILES:
      OnDropFiles(reinterpret_cast<HDROP>(wParam));
      return TRUE;
    case kOpenFolderMessage: {
      const std::unique_ptr<std::wstring> folder(reinterpret_cast<std::wstring*>(lParam));
      OpenFolder(*folder);
      return TRUE;
    }
    case WM_DPICHANGED:
      // The dialog manager scales the template's controls and fonts and
      // moves the window; the list's columns are the dialog's own.
      SetColumnWidths();
      return FALSE;
    default:
      return FALSE;
  }
}

BOOL CPaletteSurveyDlg::OnInitDialog() {
  SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessageW(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon ? m_hSmallIcon : m_hIcon));
  if (auto* own = dynamic_cast<WindowsSurveyDialogs*>(m_dialogs)) own->SetOwner(m_window);

  m_list = GetDlgItem(m_window, IDC_LIST);
  LVCOLUMNW column{};
  column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
  column.fmt = LVCFMT_LEFT;
  column.cx = kCountWidth;
  column.pszText = const_cast<wchar_t*>(L"Count");
  SendMessageW(m_list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  column.cx = kFilesWidth;
  column.pszText = const_cast<wchar_t*>(L"Files");
  SendMessageW(m_list, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&column));
  SetColumnWidths();
  const LRESULT style = SendMessageW(m_list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
  SendMessageW(m_list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, style | LVS_EX_FULLROWSELECT);

  // Unticked at every start: a deep survey reads every byte of every file,
  // so it is chosen for the folder at hand, never kept.
  SetDlgItemTextW(m_window, IDC_DEEP_SURVEY, (L"&" + Wide(hueward::kDeepSurveyChoice)).c_str());
  CheckDlgButton(m_window, IDC_DEEP_SURVEY, BST_UNCHECKED);

  // The dialog grows by the panel, which the template places right of the
  // classic width.
  const HWND panel = GetDlgItem(m_window, IDC_PANEL);
  m_panel = CPalettePanel::FromWindow(panel);
  if (m_panel != nullptr) m_panel->SetDialogs(m_dialogs);
  FitToScreen();

  m_survey = std::make_unique<SurveyRunner>(m_window, *m_dialogs);
  m_survey->SetHelp([this] { OnHelp(); });
  DragAcceptFiles(m_window, TRUE);

  UpdateData(FALSE);
  if (!m_startFolder.empty()) {
    PostMessageW(m_window, kOpenFolderMessage, 0, reinterpret_cast<LPARAM>(new std::wstring(m_startFolder)));
  }
  // The dialog manager puts the focus on the first tab stop, the path edit.
  return TRUE;
}

void CPaletteSurveyDlg::FitToScreen() {
  // The classic width and the panel's beside it, with the template's margin.
  RECT client{0, 0, 495 + 172 + 7, 298};
  MapDialogRect(m_window, &client);
  RECT frame = client;
  AdjustFrame(m_window, frame);
  int width = frame.right - frame.left;
  int height = frame.bottom - frame.top;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(m_window, MONITOR_DEFAULTTONEAREST), &monitor);
  const auto place = [this](int id) { return ChildRect(m_window, id); };
  // On a small screen, or at a large scale, the list and the path edit give
  // up the room the window lacks, and what lies right of or below them
  // moves with them, so that the button and the panel stay on the screen.
  const RECT list = place(IDC_LIST);
  const int narrower = std::clamp(width - static_cast<int>(monitor.rcWork.right - monitor.rcWork.left), 0,
                                  static_cast<int>(list.right - list.left) / 2);
  const int shorter = std::clamp(height - static_cast<int>(monitor.rcWork.bottom - monitor.rcWork.top), 0,
                                 static_cast<int>(list.bottom - list.top) / 2);
  if (narrower > 0 || shorter > 0) {
    const auto move = [&](int id, int right, int down, int wider, int taller) {
      const RECT rect = place(id);
      MoveWindow(GetDlgItem(m_window, id), rect.left + right, rect.top + down, rect.right - rect.left + wider,
                 rect.bottom - rect.top + taller, FALSE);
    };
    move(IDC_INPUT_PATH, 0, 0, -narrower, 0);
    move(IDC_LIST, 0, 0, -narrower, -shorter);
    move(IDC_OPEN_INPUT_FOLDER, -narrower, -shorter, 0, 0);
    move(IDC_DEEP_SURVEY, -narrower, -shorter, 0, 0);
    move(IDC_DEEP_SUMMARY, 0, -shorter, -narrower, 0);
    move(IDC_STATUS, 0, -shorter, 0, 0);
    move(IDC_TOTALS, 0, -shorter, -narrower, 0);
    move(IDC_PANEL, -narrower, 0, 0, -shorter);
    width -= narrower;
    height -= shorter;
  }
  // In the middle of the screen's work area, clear of a taskbar on any side.
  const RECT& work = monitor.rcWork;
  SetWindowPos(m_window, nullptr, work.left + std::max(0, static_cast<int>(work.right - work.left) - width) / 2,
               work.top + std::max(0, static_cast<int>(work.bottom - work.top) - height) / 2, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void CPaletteSurveyDlg::SetColumnWidths() {
  const int dpi = static_cast<int>(WindowDpi(m_window));
  SendMessageW(m_list, LVM_SETCOLUMNWIDTH, 0, MulDiv(kCountWidth, dpi, 96));
  SendMessageW(m_list, LVM_SETCOLUMNWIDTH, 1, MulDiv(kFilesWidth, dpi, 96));
}

bool CPaletteSurveyDlg::DeepChosen() const {
  return IsDlgButtonChecked(m_window, IDC_DEEP_SURVEY) == BST_CHECKED;
}

void CPaletteSurveyDlg::ShowDeepSummary(const std::wstring& text) {
  const HWND summary = GetDlgItem(m_window, IDC_DEEP_SUMMARY);
  const bool shown = !text.empty();
  SetWindowTextW(summary, text.c_str());
  // The summary lies where the list ends in the template: the list ends
  // above it while it is shown, with it when not.
  const RECT room = ChildRect(m_window, IDC_DEEP_SUMMARY);
  const RECT list = ChildRect(m_window, IDC_LIST);
  RECT gap{0, 0, 0, 4};
  MapDialogRect(m_window, &gap);
  const LONG bottom = shown ? room.top - gap.bottom : room.bottom;
  if (list.bottom != bottom) MoveWindow(m_list, list.left, list.top, list.right - list.left, bottom - list.top, TRUE);
  ShowWindow(summary, shown ? SW_SHOWNA : SW_HIDE);
}

void CPaletteSurveyDlg::OnPaint() {
  PAINTSTRUCT paint;
  const HDC context = BeginPaint(m_window, &paint);
  SendMessageW(m_window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(context), 0);
  RECT client;
  GetClientRect(m_window, &client);
  const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
  DrawIcon(context, x, y, m_hIcon);
  EndPaint(m_window, &paint);
}

void CPaletteSurveyDlg::UpdateData(BOOL saveAndValidate) {
  if (saveAndValidate) {
    m_inputPath = WindowText(GetDlgItem(m_window, IDC_INPUT_PATH));
    m_status = WindowText(GetDlgItem(m_window, IDC_STATUS));
  } else {
    SetDlgItemTextW(m_window, IDC_INPUT_PATH, m_inputPath.c_str());
    SetDlgItemTextW(m_window, IDC_STATUS, m_status.c_str());
  }
}

void CPaletteSurveyDlg::OnOpenInputFolder() {
  if (Busy()) return;
  UpdateData(TRUE);
  // The chooser is the command's too: a folder dropped meanwhile waits for
  // no one and is refused.
  m_commandRunning = true;
  // The chooser starts beside the folder surveyed last, never inside it: the
  // folder may hold a million entries.
  const std::optional<std::wstring> folder =
      m_dialogs->ChooseFolder(m_inputPath.empty() ? std::wstring() : ParentFolder(m_inputPath));
  m_commandRunning = false;
  if (folder) OpenFolder(*folder);
}

bool CPaletteSurveyDlg::Busy() const { return m_commandRunning || (m_panel != nullptr && m_panel->Saving()); }

void CPaletteSurveyDlg::OpenFolder(const std::wstring& folder) {
  // Not while the command or a palette's saving runs: they hold the groups.
  if (Busy()) return;
  m_commandRunning = true;
  struct Finished {
    bool& running;
    ~Finished() { running = false; }
  } finished{m_commandRunning};

  UpdateData(TRUE);
  m_inputPath = folder;
  // The status line is of this survey's files only: one of the folder
  // before would read as if it were in this one.
  m_status.clear();
  UpdateData(FALSE);
  if (m_panel != nullptr) m_panel->ShowGroup(nullptr, {});
  m_groups = {};
  m_deep.reset();
  SendMessageW(m_list, LVM_DELETEALLITEMS, 0, 0);
  SetDlgItemTextW(m_window, IDC_TOTALS, L"");
  ShowDeepSummary({});
  m_shownRow = -1;

  const std::string path = Bytes(folder);
  const bool deep = DeepChosen();
  // Filled on the survey's thread, read here once it has ended.
  std::optional<hueward::DeepSurveyResult> found;
  SurveyRunner::Outcome survey =
      m_survey->Run([&](std::string& status, const hueward::WarningOperation& warn,
                        const hueward::ProgressOperation& told) {
        const hueward::ProgressOperation watched = [&](std::size_t read, std::size_t total) {
          m_progressWatch(read, total);
          return told(read, total);
        };
        const hueward::ProgressOperation& progress = m_progressWatch ? watched : told;
        if (deep) return hueward::SurveyFolderAndDeep(path, status, warn, progress, &found);
        return hueward::SurveyFolder(path, status, warn, progress);
      });
  if (m_closeRequested) {
    EndDialog(m_window, IDCANCEL);
    return;
  }
  if (const std::optional<std::string> warning = hueward::EndingWarning(survey, LocaleNumber)) {
    m_dialogs->Warn(Wide(*warning));
  }
  if (!hueward::OffersReport(survey)) return;

  const std::optional<std::wstring> reportPath =
      m_dialogs->ChooseReportPath(ReportStartFolder(folder, survey.result.m_entriesListed));
  m_groups = std::move(survey.result.m_groups);
  m_deep = std::move(found);
  // A virtual list: the rows are there at once, their text asked for as shown.
  SendMessageW(m_list, LVM_SETITEMCOUNT, m_groups.size(), 0);
  SetDlgItemTextW(m_window, IDC_TOTALS,
                  Wide(hueward::TotalsText(m_groups, survey.result.m_unusable, LocaleNumber)).c_str());
  if (m_deep) {
    std::string summary;
    for (const std::string& line : hueward::DeepSummary(*m_deep)) summary += (summary.empty() ? "" : "\r\n") + line;
    ShowDeepSummary(Wide(summary));
  }
  if (reportPath) WriteReport(*reportPath);

  if (!survey.status.empty()) m_status = Wide(survey.status);
  UpdateData(FALSE);
  if (m_closeRequested) EndDialog(m_window, IDCANCEL);
}

void CPaletteSurveyDlg::WriteReport(const std::wstring& path) {
  const std::string target = Bytes(path);
  bool written = false;
  m_writingReport = true;
  RunOffThread([&] { written = hueward::WriteReportFile(target, m_groups); });
  m_writingReport = false;
  if (!written) m_dialogs->Warn(Wide(hueward::ReportFailureText(target)));
}

void CPaletteSurveyDlg::OnCancel() {
  // Escape or the close box during a survey ends it and the window at once;
  // the program ends as soon as the survey has let go of its folder.
  if (IsSurveying()) {
    m_closeRequested = true;
    m_survey->Cancel();
    ShowWindow(m_window, SW_HIDE);
    return;
  }
  // A report being written is finished first: closing must not cost it.
  if (m_writingReport) {
    m_closeRequested = true;
    return;
  }
  if (m_modal) {
    EndDialog(m_window, IDCANCEL);
  } else {
    ShowWindow(m_window, SW_HIDE);
  }
}

void CPaletteSurveyDlg::OnHelp() {
  // Not over a box that waits for an answer. Every box of the window's own
  // (a file dialog, a message box) disables it while open, and sends F1
  // here; the survey's warnings are the session's prompts.
  if (!IsWindowEnabled(m_window)) return;
  m_survey->Prompt([this] {
    m_dialogs->Inform(Wide(hueward::kHelpTitle), Wide(hueward::HelpText() + "\n\n" + hueward::DeepHelpText()));
  });
}

void CPaletteSurveyDlg::OnDropFiles(HDROP drop) {
  std::optional<std::wstring> folder;
  // Only one folder can be dropped: it is surveyed as if chosen.
  if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1) {
    std::wstring path(static_cast<std::size_t>(DragQueryFileW(drop, 0, nullptr, 0)) + 1, L'\0');
    path.resize(DragQueryFileW(drop, 0, path.data(), static_cast<UINT>(path.size())));
    if (IsFolder(path)) folder = path;
  }
  DragFinish(drop);
  if (folder && !Busy()) {
    PostMessageW(m_window, kOpenFolderMessage, 0, reinterpret_cast<LPARAM>(new std::wstring(*folder)));
  }
}

INT_PTR CPaletteSurveyDlg::OnListNotify(NMHDR* header) {
  switch (header->code) {
    case LVN_GETDISPINFOW: {
      auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
      if ((info->item.mask & LVIF_TEXT) != 0 && info->item.iItem >= 0 &&
          static_cast<std::size_t>(info->item.iItem) < m_groups.size()) {
        m_cellText = CellText(static_cast<std::size_t>(info->item.iItem), info->item.iSubItem);
        info->item.pszText = m_cellText.data();
      }
      return TRUE;
    }
    case LVN_ITEMCHANGED:
      if ((reinterpret_cast<NMLISTVIEW*>(header)->uChanged & LVIF_STATE) != 0) ShowFocusedGroup();
      return TRUE;
    case LVN_ODSTATECHANGED:
      ShowFocusedGroup();
      return TRUE;
    case LVN_KEYDOWN: {
      const WORD key = reinterpret_cast<NMLVKEYDOWN*>(header)->wVKey;
      const bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
      if (control && key == 'C') CopySelectedRows();
      if (control && key == 'A') SelectAllRows();
      return TRUE;
    }
    default:
      return FALSE;
  }
}

std::wstring CPaletteSurveyDlg::CellText(std::size_t row, int column) const {
  if (row >= m_groups.size()) return {};
  const hueward::CPaletteGroup& group = m_groups[row];
  // The count as "%i" gives; the same digits as the report below 2^31.
  if (column == 0) return std::to_wstring(static_cast<int>(group.m_count));
  return DisplayStart(hueward::JoinedFiles(group.m_files, kCellTextBytes + 1), kCellTextBytes);
}

void CPaletteSurveyDlg::ShowFocusedGroup() {
  if (m_panel == nullptr) return;
  LRESULT row = SendMessageW(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED);
  if (row < 0 || static_cast<std::size_t>(row) >= m_groups.size()) row = -1;
  // Only a new current row: selecting more rows keeps the panel as it is.
  if (row == m_shownRow) return;
  m_shownRow = row;
  m_panel->ShowGroup(row >= 0 ? &m_groups[static_cast<std::size_t>(row)] : nullptr, Bytes(m_inputPath),
                     m_deep ? &*m_deep : nullptr, static_cast<std::size_t>(std::max<LRESULT>(row, 0)));
}

void CPaletteSurveyDlg::SelectAllRows() const {
  LVITEMW item{};
  item.stateMask = LVIS_SELECTED;
  item.state = LVIS_SELECTED;
  SendMessageW(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
}

void CPaletteSurveyDlg::CopySelectedRows() const {
  std::string lines;
  for (LRESULT row = SendMessageW(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
       row >= 0 && static_cast<std::size_t>(row) < m_groups.size();
       row = SendMessageW(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED)) {
    hueward::AppendReportLine(m_groups[static_cast<std::size_t>(row)], lines);
  }
  if (lines.empty() || !OpenClipboard(m_window)) return;
  EmptyClipboard();
  const auto put = [](UINT format, const void* data, std::size_t size) {
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (memory == nullptr) return;
    void* bytes = GlobalLock(memory);
    std::memcpy(bytes, data, size);
    GlobalUnlock(memory);
    if (SetClipboardData(format, memory) == nullptr) GlobalFree(memory);
  };
  const std::wstring text = Wide(lines);
  put(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  // The exact bytes too, for names that are not valid text.
  put(RegisterClipboardFormatW(L"Csv"), lines.data(), lines.size());
  CloseClipboard();
}

void CPaletteSurveyDlg::OnContextMenu(POINT at) {
  const HMENU menu = CreatePopupMenu();
  const bool any = SendMessageW(m_list, LVM_GETSELECTEDCOUNT, 0, 0) > 0;
  AppendMenuW(menu, MF_STRING | (any ? 0 : MF_GRAYED), kCopyCommand, L"&Copy\tCtrl+C");
  AppendMenuW(menu, MF_STRING | (any ? 0 : MF_GRAYED), kSavePaletteCommand, L"&Save palette...");
  if (at.x == -1 && at.y == -1) {  // from the keyboard: at the focused row
    RECT row{};
    row.left = LVIR_BOUNDS;
    const LRESULT focused = SendMessageW(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED);
    if (focused < 0 || !SendMessageW(m_list, LVM_GETITEMRECT, static_cast<WPARAM>(focused),
                                     reinterpret_cast<LPARAM>(&row))) {
      GetClientRect(m_list, &row);
    }
    at = {row.left, row.bottom};
    ClientToScreen(m_list, &at);
  }
  TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, m_window, nullptr);
  DestroyMenu(menu);
}
