// A survey run from the window. The survey works on a thread of its own, so
// that the window keeps drawing; every prompt it raises is shown on the
// window's thread, in order, and holds the survey until it is answered; a
// progress dialog with Cancel appears once the survey has worked for a while.
//
// The rules that keep a person able to answer every prompt are the
// SurveySession's (policy/survey_session.h), which any dialog drives; this
// runner gives them Qt's windows: a prompt that opens while the progress
// dialog is up comes on top of it, and Cancel, or closing the window, ends
// the survey whenever it comes, even after the last entry.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "app/survey_dialogs.h"
#include "policy/survey_session.h"
#include "policy/warning_hand_over.h"
#include "survey/folder_survey.h"

class QProgressBar;
class QProgressDialog;
class QWidget;

// Runs work on a thread of its own and returns once it is done, handling the
// window's events meanwhile, so that a slow disk never freezes the window.
void RunOffThread(const std::function<void()>& work);

class SurveyRunner final : public QObject {
  Q_OBJECT

 public:
  // The survey to run: SurveyFolder with its folder bound, or a stand-in.
  using Survey = std::function<hueward::SurveyResult(
      std::string& status, const hueward::WarningOperation& warn, const hueward::ProgressOperation& progress)>;

  using Outcome = hueward::SurveyOutcome;

  static constexpr std::chrono::milliseconds kProgressDelay = hueward::SurveySession::kProgressDelay;

  // Prompts are shown through dialogs; the progress dialog belongs to window.
  SurveyRunner(QWidget* window, SurveyDialogs& dialogs, std::chrono::milliseconds progressDelay = kProgressDelay);
  ~SurveyRunner() override;

  Outcome Run(const Survey& survey);
  // Shows a prompt of the window's own (the help box) under the same rules,
  // also when no survey runs; false when another box waits for an answer,
  // which it would cover, so it is not shown.
  bool Prompt(const std::function<void()>& show);
  // What F1 shows in the progress dialog: the window's own help.
  void SetHelp(std::function<void()> help) { m_help = std::move(help); }
  // Ends the running survey.
  void Cancel();
  bool IsRunning() const { return m_session.Running(); }
  // The progress dialog while it is shown; null otherwise.
  QProgressDialog* ProgressDialog() const;

 private:
  void ShowWarnings();
  void OnTick();

  QWidget* m_window;
  SurveyDialogs& m_dialogs;
  std::function<void()> m_help;
  std::unique_ptr<QProgressDialog> m_progress;
  QProgressBar* m_progressBar = nullptr;  // owned by m_progress
  hueward::SurveySession m_session;       // shared with the survey's thread
  hueward::WarningHandOver m_handOver{m_session};
};

// The box shown once a survey is over about the files left unwarned.
QString UnwarnedFilesText(std::size_t files);
// A number as the person's locale writes it.
std::string LocaleNumber(std::size_t number);
