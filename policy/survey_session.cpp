/*
 * Keeps the state of one survey at a time, from Begin to End, and decides from it what becomes of
 * warnings and when progress is due. The survey's thread reports through OnWarning and OnProgress,
 * and learns of a Cancel from their answers; the flags and counts both threads touch are atomic.
 * The clock and prompt count are plain members, so they stay with the window's thread.
 */
#include "policy/survey_session.h"

#include "survey/folder_survey.h"

namespace hueward {

// The count of open prompts is left alone: a prompt still open from before will be closed later,
// and its PromptClosed then starts the clock.
void SurveySession::Begin(Clock::time_point now) {
  m_running = true;
  m_cancelled = false;
  m_notWarned = false;
  m_unwarned = 0;
  m_read = 0;
  m_total = 0;
  m_workedBefore = std::chrono::milliseconds{0};
  m_workingSince = now;
}

SurveySession::WarningFate SurveySession::OnWarning() {
  if (m_cancelled) return WarningFate::kDropped;
  // Counted on the survey's thread, so that a thousand unwarned files cost
  // no thousand round trips to the window's.
  if (m_notWarned) {
    ++m_unwarned;
    return WarningFate::kCounted;
  }
  return WarningFate::kShown;
}

bool SurveySession::OnProgress(std::size_t read, std::size_t total) {
  m_read = read;
  m_total = total;
  return !m_cancelled;
}

// Only the outermost prompt stops the clock. Begun at 0 ms, with a prompt from 200 to 5000 ms, a
// survey has worked 500 ms at 5300 ms.
void SurveySession::PromptOpened(Clock::time_point now) {
  if (m_openPrompts++ == 0 && m_running) {
    m_workedBefore += std::chrono::duration_cast<std::chrono::milliseconds>(now - m_workingSince);
  }
}

void SurveySession::PromptClosed(Clock::time_point now) {
  if (--m_openPrompts == 0) m_workingSince = now;
}

std::chrono::milliseconds SurveySession::WorkingTime(Clock::time_point now) const {
  if (m_openPrompts > 0) return m_workedBefore;
  return m_workedBefore + std::chrono::duration_cast<std::chrono::milliseconds>(now - m_workingSince);
}

bool SurveySession::ProgressDue(Clock::time_point now) const {
  return m_running && !m_cancelled && m_openPrompts == 0 && WorkingTime(now) >= m_progressDelay;
}

SurveyOutcome SurveySession::End(SurveyResult result, std::string status) {
  m_running = false;
  SurveyOutcome outcome;
  // A Cancel after the survey's last question (during the final sort) counts.
  outcome.cancelled = m_cancelled || result.m_cancelled;
  outcome.unwarnedFiles = m_unwarned;
  outcome.result = std::move(result);
  outcome.status = std::move(status);
  return outcome;
}

std::optional<std::string> EndingWarning(const SurveyOutcome& outcome, const NumberText& number) {
  if (outcome.cancelled) return std::nullopt;
  if (outcome.result.m_failure != SurveyFailure::kNone) return SurveyFailureText(outcome.result.m_failure);
  if (!outcome.result.m_foundAny || outcome.unwarnedFiles == 0) return std::nullopt;
  return UnwarnedFilesText(outcome.unwarnedFiles, number);
}

bool OffersReport(const SurveyOutcome& outcome) {
  return !outcome.cancelled && outcome.result.m_failure == SurveyFailure::kNone && outcome.result.m_foundAny;
}

bool SurveySession::AboutOneFile(const std::string& text) {
  // "No valid files found." and a listing cut short are about the folder.
  const std::string cutShort = WarningText(SurveyWarning::kListingCutShort, {});
  // The cut-short text is compared only up to its first quotation mark, so what it quotes plays no
  // part; rfind from position 0 tests just the start.
  return text != WarningText(SurveyWarning::kNoValidFiles, {}) &&
         text.rfind(cutShort.substr(0, cutShort.find('"')), 0) != 0;
}

}  // namespace hueward
