// The main dialog: the chosen folder, the list of palette groups, the status
// line of the last GIF accepted, and the one command that fills them; with
// "Deep survey" ticked, the command reads every file whole too, and the
// panel and a summary under the totals tell what that found.
#pragma once

#include <QDialog>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/palette_group_model.h"
#include "app/survey_dialogs.h"
#include "app/survey_runner.h"
#include "policy/survey_texts.h"
#include "survey/deep/deep_survey.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class PalettePanel;
class QPushButton;
class QScrollArea;
class QSplitter;
class PaletteGroupView;

class CPaletteSurveyDlg : public QDialog {
  Q_OBJECT

 public:
  // dialogs answers the command's questions; null means the real dialogs.
  explicit CPaletteSurveyDlg(SurveyDialogs* dialogs = nullptr, QWidget* parent = nullptr);
  ~CPaletteSurveyDlg() override;

  // Empty edits, no rows, focus on the path edit.
  bool OnInitDialog();
  // Chooses a folder, surveys it with its warnings, asks where to save the
  // report, then lists the groups, writes the report and shows the status.
  void OnOpenInputFolder();
  // The command from the folder on, as if folder had been chosen: for a
  // folder named on the command line or dropped on the window. The deep
  // survey too when the box is ticked.
  void OpenFolder(const QString& folder);
  // true: the edits' texts into m_inputPath and m_status; false: the reverse.
  void UpdateData(bool saveAndValidate);
  // Asks a running survey to stop; the command then ends without a report.
  void RequestCancel() { m_survey.Cancel(); }
  bool IsSurveying() const { return m_survey.IsRunning(); }

  PaletteGroupView* List() const { return m_list; }
  QLineEdit* PathEdit() const { return m_pathEdit; }
  QLineEdit* StatusEdit() const { return m_statusEdit; }
  QPushButton* OpenButton() const { return m_openButton; }
  // "Deep survey": off at every start, and kept nowhere.
  QCheckBox* DeepBox() const { return m_deepBox; }
  // The deep survey's summary, under the totals; hidden after a classic one.
  QLabel* DeepSummary() const { return m_deepSummary; }
  // What the last survey's deep part found; empty after a classic survey,
  // and after one cancelled.
  const std::optional<hueward::DeepSurveyResult>& Deep() const { return m_deep; }
  // The survey the command runs, SurveyFolderAndDeep unless a test wraps
  // it; deep is null when the box is not ticked.
  using FolderSurvey = std::function<hueward::SurveyResult(
      const std::string& folder, std::string& status, const hueward::WarningOperation& warn,
      const hueward::ProgressOperation& progress, std::optional<hueward::DeepSurveyResult>* deep)>;
  void SetFolderSurveyForTesting(FolderSurvey survey) { m_folderSurvey = std::move(survey); }
  PalettePanel* Panel() const { return m_panel; }
  QSplitter* Splitter() const { return m_splitter; }
  // The rows the panel shows: one group and -1, or the two it compares.
  std::pair<int, int> ShownRows() const { return m_shownRows; }
  QLabel* Totals() const { return m_totals; }
  const PaletteGroupModel& Model() const { return m_model; }
  SurveyRunner& Survey() { return m_survey; }

 protected:
  void reject() override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  SurveyRunner::Outcome RunSurvey(const QString& folder, std::optional<hueward::DeepSurveyResult>* deep);
  // Writes the listed groups to path off the window's thread; warns when the
  // report did not reach its file.
  void WriteReport(const QString& path);
  void CopySelectedRows() const;
  // Shows the selected group in the panel, or compares the two selected.
  void ShowSelection();
  void SelectFirstGroup();
  void OnHelp();
  // Says where a report or a palette was saved.
  void ShowSaved(const QString& text);

  std::unique_ptr<SurveyDialogs> m_ownDialogs;
  SurveyDialogs* m_dialogs;
  PaletteGroupModel m_model;
  SurveyRunner m_survey;
  PaletteGroupView* m_list;
  QLineEdit* m_pathEdit;
  QLineEdit* m_statusEdit;
  QPushButton* m_openButton;
  QCheckBox* m_deepBox;
  PalettePanel* m_panel;
  QScrollArea* m_panelArea;
  QSplitter* m_splitter;
  // The rows the panel shows: the group, or the two compared; -1 for none.
  std::pair<int, int> m_shownRows{-1, -1};
  QLabel* m_totals;
  QLabel* m_deepSummary;
  FolderSurvey m_folderSurvey;
  // Replaced by each survey; the panel shows parts of it.
  std::optional<hueward::DeepSurveyResult> m_deep;
  QString m_inputPath;
  QString m_status;
  QString m_totalsText;  // the survey's totals, without what was saved
  // The command runs to its end before it can run again.
  bool m_commandRunning = false;
  bool m_writingReport = false;
  bool m_closeRequested = false;
};

// The least the list and the panel are given: small, so that the window fits
// a screen of 960 x 540 logical pixels (1920 x 1080 at twice the scale).
inline constexpr int kListMinimumWidth = 160;
inline constexpr int kPanelMinimumWidth = 120;
inline constexpr int kPaneMinimumHeight = 120;
// Room left on the screen for the window manager's frame around the window.
inline const QSize kFrameAllowance{16, 48};

// What F1 shows: the survey's help, the panel's and the deep survey's.
QString HelpBoxText();

// "N palettes in M GIF files", and "; K files could not be used" when any were.
QString TotalsText(const hueward::CPaletteGroupTable& groups, std::size_t unusable);

// Where the save dialog starts for a survey of folder, which held entries
// entries: the folder itself, unless it is so large that a file dialog
// showing it would take seconds and much memory to list it, then its parent.
QString ReportStartFolder(const QString& folder, std::size_t entries);

// The warning for a folder whose name reached the dialog as text that is not
// its name: bytes that are not UTF-8 cannot pass through Qt's file dialogs.
QString NotUtf8FolderText(const QString& folder);
using hueward::kLargeFolderEntries;
