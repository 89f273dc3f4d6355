// The main dialog: the chosen folder, the list of palette groups, the status
// line of the last GIF accepted, and the one command that fills them.
#pragma once

#include <QDialog>
#include <QString>
#include <atomic>
#include <memory>
#include <string>

#include "app/palette_group_model.h"
#include "app/survey_dialogs.h"
#include "survey/folder_survey.h"

class QLineEdit;
class QPushButton;
class QTableView;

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
  // true: the edits' texts into m_inputPath and m_status; false: the reverse.
  void UpdateData(bool saveAndValidate);
  // Asks a running survey to stop; the command then ends without a report.
  void RequestCancel() { m_cancelRequested = true; }
  bool IsSurveying() const { return m_surveying; }

  QTableView* List() const { return m_list; }
  QLineEdit* PathEdit() const { return m_pathEdit; }
  QLineEdit* StatusEdit() const { return m_statusEdit; }
  QPushButton* OpenButton() const { return m_openButton; }
  const PaletteGroupModel& Model() const { return m_model; }

 protected:
  void reject() override;

 private:
  struct SurveyRun {
    hueward::SurveyResult result;
    std::string status;
  };

  // Runs the survey off the dialog's thread, so that the window keeps
  // drawing, while each warning is still shown here, in order, and holds the
  // survey until it is dismissed. A progress dialog with Cancel appears when
  // the survey takes longer than half a second.
  SurveyRun RunSurvey(const std::string& folder);
  void WriteReport(const QString& path);
  void CopySelectedRows() const;
  void OnHelp();

  std::unique_ptr<SurveyDialogs> m_ownDialogs;
  SurveyDialogs* m_dialogs;
  PaletteGroupModel m_model;
  QTableView* m_list;
  QLineEdit* m_pathEdit;
  QLineEdit* m_statusEdit;
  QPushButton* m_openButton;
  QString m_inputPath;
  QString m_status;
  std::atomic<bool> m_cancelRequested{false};
  bool m_surveying = false;
  bool m_closeRequested = false;
};
