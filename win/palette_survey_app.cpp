/*
 * Sets up COM, the common controls and the panel's window class, then runs the dialog until it
 * closes.
 */
#include "win/palette_survey_app.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "win/palette_panel.h"
#include "win/palette_survey_dlg.h"

bool CPaletteSurveyApp::InitInstance(const std::wstring& startFolder) {
  // The common item dialogs are COM objects of this thread's apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  CPalettePanel::Register(GetModuleHandleW(nullptr));
  {
    // The inner block destroys the dialog before COM is released below.
    CPaletteSurveyDlg dialog;
    if (!startFolder.empty()) dialog.SetStartFolder(startFolder);
    dialog.DoModal();
  }
  // S_FALSE, when COM was already initialised on this thread, also succeeds and needs its matching
  // call.
  if (SUCCEEDED(com)) CoUninitialize();
  return false;
}
