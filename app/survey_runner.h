// A survey run from the window. The survey works on a thread of its own, so
// that the window keeps drawing; every prompt it raises is shown on the
// window's thread, in order, and holds the survey until it is answered; a
// progress dialog with Cancel appears once the survey has worked for a while.
//
// The rules that keep a person able to answer every prompt live here:
// - A prompt that waits on the person is never covered or blocked by another
//   window of the program: the progress dialog does not appear while a prompt
//   is open, and a prompt that opens while it is up comes on top of it.
// - Time spent on a prompt does not count toward the progress delay.
// - Cancel, or closing the window, ends the survey whenever it comes, even
//   after the last entry: the command then asks nothing more, and no prompt
//   of the survey follows it.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "app/survey_dialogs.h"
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

  struct Outcome {
    hueward::SurveyResult result;
    // The status line of the last GIF accepted; empty when none was.
    std::string status;
    // Cancel was pressed or the window closed: the command ends here.
    bool cancelled = false;
    // Files the person chose not to be warned about, one by one.
    std::size_t unwarnedFiles = 0;
  };

  static constexpr std::chrono::milliseconds kProgressDelay{500};

  // Prompts are shown through dialogs; the progress dialog belongs to window.
  SurveyRunner(QWidget* window, SurveyDialogs& dialogs, std::chrono::milliseconds progressDelay = kProgressDelay);
  ~SurveyRunner() override;

  Outcome Run(const Survey& survey);
  // Shows a prompt of the window's own (the help box) under the same rules;
  // also when no survey runs.
  void Prompt(const std::function<void()>& show);
  // What F1 shows in the progress dialog: the window's own help.
  void SetHelp(std::function<void()> help) { m_help = std::move(help); }
  // Ends the running survey.
  void Cancel();
  bool IsRunning() const { return m_running; }
  // The progress dialog while it is shown; null otherwise.
  QProgressDialog* ProgressDialog() const;

 private:
  void Warn(const std::string& text);
  void OnTick();
  std::chrono::milliseconds WorkingTime() const;

  QWidget* m_window;
  SurveyDialogs& m_dialogs;
  const std::chrono::milliseconds m_progressDelay;
  std::function<void()> m_help;
  std::unique_ptr<QProgressDialog> m_progress;
  QProgressBar* m_progressBar = nullptr;  // owned by m_progress
  bool m_running = false;
  // How many prompts are open now (a help box may be under a warning).
  int m_openPrompts = 0;
  // The survey's time, prompts not counted: what ran before the last prompt,
  // and the clock since it closed.
  std::chrono::milliseconds m_workedBefore{0};
  QElapsedTimer m_workingSince;
  // Shared with the survey's thread.
  std::atomic<bool> m_cancelled{false};
  std::atomic<bool> m_unwarnedAsked{false};
  std::atomic<std::size_t> m_unwarned{0};
  std::atomic<std::size_t> m_read{0};
  std::atomic<std::size_t> m_total{0};
};

// The box shown once a survey is over about the files left unwarned.
QString UnwarnedFilesText(std::size_t files);
