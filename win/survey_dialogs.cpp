#include "win/survey_dialogs.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shobjidl.h>

#include <vector>

#include "policy/survey_texts.h"
#include "survey/output/report.h"
#include "survey/platform/windows_paths.h"
#include "win/window_basics.h"

namespace {

std::wstring WideText(std::string_view text) { return hueward::WideFromBytes(text); }

// A save dialog for one kind of file; an existing file is replaced without a
// question, as the report always was. Nothing is added to the recent files,
// and the program's working folder stays where it was, so that no chosen
// folder is held open.
std::optional<std::wstring> ChooseSavePath(HWND owner, const wchar_t* title, const std::wstring& startFolder,
                                           const wchar_t* filter, const wchar_t* extension,
                                           const std::wstring& name) {
  // Room for the long paths the survey takes too, not the classic 260.
  std::vector<wchar_t> path(32768, L'\0');
  name.copy(path.data(), std::min(name.size(), path.size() - 1));
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter;
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = path.data();
  dialog.nMaxFile = static_cast<DWORD>(path.size());
  dialog.lpstrInitialDir = startFolder.empty() ? nullptr : startFolder.c_str();
  dialog.lpstrTitle = title;
  dialog.lpstrDefExt = extension;
  dialog.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_DONTADDTORECENT | OFN_EXPLORER;
  if (!GetSaveFileNameW(&dialog)) return std::nullopt;
  return std::wstring(path.data());
}

// Escape in a warning is OK, as in any box. Wine's task dialog lets only a
// Cancel button answer Escape, so the box itself is told.
LRESULT CALLBACK EscapeIsOk(HWND box, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL && lParam == 0) {
    PostMessageW(box, TDM_CLICK_BUTTON, IDOK, 0);
    return 0;
  }
  if (message == WM_NCDESTROY) RemoveWindowSubclass(box, EscapeIsOk, 0);
  return DefSubclassProc(box, message, wParam, lParam);
}

HRESULT CALLBACK OnWarningBox(HWND box, UINT notification, WPARAM, LPARAM, LONG_PTR owner) {
  if (notification != TDN_CREATED) return S_OK;
  SetWindowSubclass(box, EscapeIsOk, 0, 0);
  // Over the middle of the window it belongs to, every time: Wine places a
  // task dialog there only the first time.
  RECT over{}, own{};
  const auto ownerWindow = reinterpret_cast<HWND>(owner);
  if (ownerWindow != nullptr && IsWindowVisible(ownerWindow) && GetWindowRect(ownerWindow, &over) &&
      GetWindowRect(box, &own)) {
    const int width = own.right - own.left, height = own.bottom - own.top;
    SetWindowPos(box, nullptr, over.left + (over.right - over.left - width) / 2,
                 over.top + (over.bottom - over.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return S_OK;
}

}  // namespace

std::optional<std::wstring> WindowsSurveyDialogs::ChooseFolder(const std::wstring& startFolder) {
  // The common item dialog picks the folder itself, so that an empty folder,
  // or one whose files are all bad, can be chosen as well as any other.
  ComPointer<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dialog.Out())))) {
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR | FOS_DONTADDTORECENT);
  dialog->SetTitle(L"Choose a folder containing .gif files.");
  // The chooser's state (its last folder, its size) is kept under this
  // program's own key and cleared once it has closed: nothing of a run
  // outlives it.
  static constexpr GUID kChooserState = {0x5d1b7c2e, 0x8f4a, 0x4c61, {0x9a, 0x3e, 0x2b, 0x71, 0xc4, 0x0d, 0x9e, 0x55}};
  dialog->SetClientGuid(kChooserState);
  if (!startFolder.empty()) {
    ComPointer<IShellItem> start;
    if (SUCCEEDED(SHCreateItemFromParsingName(startFolder.c_str(), nullptr, IID_PPV_ARGS(start.Out())))) {
      dialog->SetFolder(start.Get());
    }
  }
  const HRESULT shown = dialog->Show(m_owner);
  dialog->ClearClientData();
  if (FAILED(shown)) return std::nullopt;
  ComPointer<IShellItem> chosen;
  if (FAILED(dialog->GetResult(chosen.Out()))) return std::nullopt;
  PWSTR path = nullptr;
  if (FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path)) || path == nullptr) return std::nullopt;
  std::wstring folder(path);
  CoTaskMemFree(path);
  return folder;
}

std::optional<std::wstring> WindowsSurveyDialogs::ChooseReportPath(const std::wstring& startFolder) {
  return ChooseSavePath(m_owner, L"Save report...", startFolder, L"CSV files (*.csv)\0*.csv\0", L"csv",
                        WideText(hueward::kDefaultReportName));
}

std::optional<std::wstring> WindowsSurveyDialogs::ChoosePalettePath(const std::wstring& startFolder,
                                                                     const std::wstring& suggested) {
  return ChooseSavePath(m_owner, L"Save palette...", startFolder, L"GIMP palettes (*.gpl)\0*.gpl\0", L"gpl",
                        suggested);
}

void WindowsSurveyDialogs::Warn(const std::wstring& text) {
  MessageBoxW(m_owner, text.c_str(), L"Warning", MB_OK | MB_ICONWARNING);
}

bool WindowsSurveyDialogs::WarnAboutFile(const std::wstring& text) {
  // The warning box with a check box: a task dialog, which common controls 6
  // (the manifest's) has.
  const std::wstring silence = WideText(hueward::kSilenceSurveyText);
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = m_owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Warning";
  config.pszMainIcon = TD_WARNING_ICON;
  config.pszContent = text.c_str();
  config.pszVerificationText = silence.c_str();
  config.pfCallback = OnWarningBox;
  config.lpCallbackData = reinterpret_cast<LONG_PTR>(m_owner);
  BOOL silenced = FALSE;
  if (FAILED(TaskDialogIndirect(&config, nullptr, nullptr, &silenced))) {
    // No task dialog (common controls 5): the plain box, without the offer.
    Warn(text);
    return false;
  }
  return silenced != FALSE;
}

void WindowsSurveyDialogs::Inform(const std::wstring& title, const std::wstring& text) {
  MessageBoxW(m_owner, text.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
}
