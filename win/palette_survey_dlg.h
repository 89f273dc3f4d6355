// The main dialog, template 102: the chosen folder, the list of palette
// groups, the status line of the last GIF accepted, and the one command
// that fills them; beside them, the totals and the palette panel. With
// "Deep survey" ticked, the command also reads every file whole: the panel
// then tells what each group's pixels use, and a summary lies under the list.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "survey/deep/deep_survey.h"
#include "survey/groups/palette_group.h"
#include "win/survey_dialogs.h"
#include "win/survey_runner.h"

class CPalettePanel;

class CPaletteSurveyDlg {
 public:
  // dialogs answers the command's questions; null means Windows' own.
  explicit CPaletteSurveyDlg(SurveyDialogs* dialogs = nullptr, HWND parent = nullptr);
  ~CPaletteSurveyDlg();
  CPaletteSurveyDlg(const CPaletteSurveyDlg&) = delete;
  CPaletteSurveyDlg& operator=(const CPaletteSurveyDlg&) = delete;

  // Runs the dialog until it is closed.
  INT_PTR DoModal();
  // Makes the dialog without running it, for tests: the caller's loop
  // drives it, and it is gone with this object.
  HWND Create();
  // A folder surveyed as soon as the dialog is up (the command line's).
  void SetStartFolder(std::wstring folder) { m_startFolder = std::move(folder); }

  // Empty edits, no rows, the focus on the path edit.
  BOOL OnInitDialog();
  void OnPaint();
  HICON OnQueryDragIcon() const { return m_hIcon; }
  // Chooses a folder, surveys it with its warnings, asks where to save the
  // report, then lists the groups, writes the report and shows the status.
  void OnOpenInputFolder();
  // The command from the folder on, as if folder had been chosen: for a
  // folder named on the command line or dropped on the window.
  void OpenFolder(const std::wstring& folder);
  // TRUE: the edits' texts into m_inputPath and m_status; FALSE: the reverse.
  void UpdateData(BOOL saveAndValidate);

  HWND Window() const { return m_window; }
  HWND List() const { return m_list; }
  CPalettePanel* Panel() const { return m_panel; }
  const hueward::CPaletteGroupTable& Groups() const { return m_groups; }
  // What the last survey found reading every file whole; empty after a
  // classic survey.
  const std::optional<hueward::DeepSurveyResult>& Deep() const { return m_deep; }
  // Whether the next survey reads every file whole.
  bool DeepChosen() const;
  SurveyRunner& Survey() { return *m_survey; }
  // What the list shows in a cell.
  std::wstring CellText(std::size_t row, int column) const;
  bool IsSurveying() const { return m_survey && m_survey->IsRunning(); }
  // For tests: told each progress of a survey on the survey's thread,
  // before the window is, so that a test can act at a given point of it.
  void SetProgressWatchForTesting(std::function<void(std::size_t read, std::size_t total)> watch) {
    m_progressWatch = std::move(watch);
  }

 private:
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnListNotify(NMHDR* header);
  void OnCancel();
  // A command, or a palette's saving, runs: no other may start.
  bool Busy() const;
  void OnHelp();
  void OnDropFiles(HDROP drop);
  void OnContextMenu(POINT at);
  // Widens the window by the panel, within the screen.
  void FitToScreen();
  void SetColumnWidths();
  // Shows the deep survey's summary under a list made shorter for it, or
  // hides it and gives the list its room back.
  void ShowDeepSummary(const std::wstring& text);
  void ShowFocusedGroup();
  void CopySelectedRows() const;
  void SelectAllRows() const;
  // Writes the listed groups to path off the window's thread; warns when the
  // report did not reach its file.
  void WriteReport(const std::wstring& path);

  std::unique_ptr<SurveyDialogs> m_ownDialogs;
  SurveyDialogs* m_dialogs;
  HWND m_parent;
  HWND m_window = nullptr;
  HWND m_list = nullptr;
  std::wstring m_inputPath;
  std::wstring m_status;
  HICON m_hIcon;
  HICON m_hSmallIcon;  // owned: loaded at its size, not shared
  CPalettePanel* m_panel = nullptr;
  std::unique_ptr<SurveyRunner> m_survey;
  hueward::CPaletteGroupTable m_groups;
  std::optional<hueward::DeepSurveyResult> m_deep;
  std::function<void(std::size_t, std::size_t)> m_progressWatch;
  std::wstring m_startFolder;
  mutable std::wstring m_cellText;  // the list's text of the cell asked for last
  // The command runs to its end before it can run again.
  bool m_commandRunning = false;
  bool m_writingReport = false;
  bool m_closeRequested = false;
  bool m_modal = false;
  // The row the panel shows, -1 for none.
  LRESULT m_shownRow = -1;
};

// Where the save dialog starts for a survey of folder, which held entries
// entries: the folder itself, unless it is so large that a file dialog
// showing it would take seconds, then its parent.
std::wstring ReportStartFolder(const std::wstring& folder, std::size_t entries);
// The folder that holds path ("C:\pics" of "C:\pics\sprites"); a drive's
// root is its own.
std::wstring ParentFolder(const std::wstring& path);
// The start of bytes (UTF-8) that fits limit bytes, cut at a character's
// boundary and marked "…" when cut.
std::wstring DisplayStart(const std::string& bytes, std::size_t limit);
