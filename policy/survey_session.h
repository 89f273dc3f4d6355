// How a dialog runs a survey, whatever toolkit draws its windows: one set
// of rules that keep a person able to answer every prompt, driven by the
// dialog's own windows and timer.
// - A prompt that waits on the person is never covered or blocked: the
//   progress dialog is not due while a prompt is open, and time spent on a
//   prompt does not count toward its delay.
// - Cancel, or closing the window, ends the survey whenever it comes: no
//   warning is shown after it.
// - Once the person asked not to be warned about the other files, their
//   warnings are counted instead, to be told once the survey is over.
// The survey's thread and the window's share it; what the survey's thread
// calls is marked so.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "policy/survey_texts.h"
#include "survey/folder_survey.h"

namespace hueward {

// What a survey run from a dialog came to.
struct SurveyOutcome {
  SurveyResult result;
  // The status line of the last GIF accepted; empty when none was.
  std::string status;
  // Cancel was pressed or the window closed: the command ends here.
  bool cancelled = false;
  // Files the person chose not to be warned about, one by one.
  std::size_t unwarnedFiles = 0;
};

// The box the command shows once the survey is over, before anything else:
// that the survey failed, or how many files went unwarned; none when there
// is nothing to tell (a survey that found nothing has said so already).
std::optional<std::string> EndingWarning(const SurveyOutcome& outcome, const NumberText& number = PlainNumber);
// Whether the command goes on to ask for the report and list the groups:
// not after a survey that was cancelled, failed or found no entry.
bool OffersReport(const SurveyOutcome& outcome);

class SurveySession {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kProgressDelay{500};

  explicit SurveySession(std::chrono::milliseconds progressDelay = kProgressDelay)
      : m_progressDelay(progressDelay) {}

  // A survey begins at now, nothing cancelled or counted; and it ends with
  // what the survey returned, a Cancel after its last question counting.
  void Begin(Clock::time_point now);
  SurveyOutcome End(SurveyResult result, std::string status);
  bool Running() const { return m_running; }

  // What becomes of a warning (on the survey's thread): dropped once the
  // survey is cancelled, counted once the person asked not to be warned,
  // else shown, which holds the survey while the person reads it.
  enum class WarningFate { kDropped, kCounted, kShown };
  WarningFate OnWarning();
  // Progress told (on the survey's thread); false once cancelled.
  bool OnProgress(std::size_t read, std::size_t total);

  // A prompt (a warning, the help box) opens and closes at now; prompts
  // may be open over each other.
  void PromptOpened(Clock::time_point now);
  void PromptClosed(Clock::time_point now);
  bool PromptOpen() const { return m_openPrompts > 0; }
  // The survey's working time at now, the prompts' time not counted.
  std::chrono::milliseconds WorkingTime(Clock::time_point now) const;
  // Whether the progress dialog is to be up at now.
  bool ProgressDue(Clock::time_point now) const;

  // The person's answer to a warning's check box.
  void NotWarnedAboutTheRest() { m_notWarned = true; }
  void Cancel() { m_cancelled = true; }
  bool Cancelled() const { return m_cancelled; }
  std::size_t Read() const { return m_read; }
  std::size_t Total() const { return m_total; }  // 0 while the folder is listed
  std::size_t Unwarned() const { return m_unwarned; }

  // Whether a warning is about one file, and may be the first of many (it
  // offers the check box), or about the folder.
  static bool AboutOneFile(const std::string& text);

 private:
  const std::chrono::milliseconds m_progressDelay;
  bool m_running = false;
  int m_openPrompts = 0;
  std::chrono::milliseconds m_workedBefore{0};  // before the last prompt
  Clock::time_point m_workingSince;             // since it closed
  std::atomic<bool> m_cancelled{false};
  std::atomic<bool> m_notWarned{false};
  std::atomic<std::size_t> m_unwarned{0};
  std::atomic<std::size_t> m_read{0};
  std::atomic<std::size_t> m_total{0};
};

}  // namespace hueward
