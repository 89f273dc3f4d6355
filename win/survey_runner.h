// A survey run from the window. The survey works on a thread of its own, so
// that the window keeps drawing; every prompt it raises is shown on the
// window's thread, in order, and holds the survey until it is answered; a
// progress dialog with Cancel appears once the survey has worked for a
// while.
//
// The rules that keep a person able to answer every prompt are the
// SurveySession's (policy/survey_session.h), which both dialogs drive; this
// runner gives them Windows' windows. A warning that comes while another
// box waits for an answer (the help box) waits until that box is closed,
// and the help box does not open over a waiting warning: no box of the
// program covers one that waits.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "policy/survey_session.h"
#include "policy/warning_hand_over.h"
#include "survey/folder_survey.h"
#include "win/survey_dialogs.h"

class SurveyRunner {
 public:
  // The survey to run: SurveyFolder with its folder bound, or a stand-in.
  using Survey = std::function<hueward::SurveyResult(
      std::string& status, const hueward::WarningOperation& warn, const hueward::ProgressOperation& progress)>;

  using Outcome = hueward::SurveyOutcome;

  static constexpr std::chrono::milliseconds kProgressDelay = hueward::SurveySession::kProgressDelay;

  // Prompts are shown through dialogs; the progress dialog belongs to window.
  SurveyRunner(HWND window, SurveyDialogs& dialogs, std::chrono::milliseconds progressDelay = kProgressDelay);
  ~SurveyRunner();
  SurveyRunner(const SurveyRunner&) = delete;
  SurveyRunner& operator=(const SurveyRunner&) = delete;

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
  bool PromptOpen() const { return m_session.PromptOpen(); }
  // The progress dialog while it is shown; null otherwise.
  HWND ProgressDialog() const;

 private:
  static LRESULT CALLBACK MessageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static INT_PTR CALLBACK ProgressProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  void Warn(const std::string& text);
  void ShowWarnings();
  void OnTick();

  HWND m_window;
  SurveyDialogs& m_dialogs;
  std::function<void()> m_help;
  // Where the survey's thread posts its warnings and the timer ticks: a
  // window of messages alone, whichever loop of this thread runs.
  HWND m_messages = nullptr;
  HWND m_progress = nullptr;
  DWORD m_windowThread;
  hueward::SurveySession m_session;  // shared with the survey's thread
  hueward::WarningHandOver m_handOver{m_session};
};

// The box shown once a survey is over about the files left unwarned.
std::wstring UnwarnedFilesText(std::size_t files);
