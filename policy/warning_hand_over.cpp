/*
 * Passes warnings from the survey's thread to the window's through a queue of pointers to entries
 * on the waiting callers' stacks. HandOver blocks until Finish marks its entry done, whether
 * ShowWaiting showed the warning or it was let go.
 */
#include "policy/warning_hand_over.h"

namespace hueward {

void WarningHandOver::HandOver(const std::string& text, const std::function<void()>& wake) {
  Waiting waiting{&text};
  {
    const std::lock_guard lock(m_mutex);
    m_waiting.push_back(&waiting);
  }
  // Called with the mutex free, since ShowWaiting takes it; an answer that comes before the wait
  // below is still seen through done.
  wake();
  std::unique_lock lock(m_mutex);
  m_answered.wait(lock, [&] { return waiting.done; });
}

void WarningHandOver::ShowWaiting(const std::function<bool(const std::string&)>& warnAboutFile,
                                  const std::function<void(const std::string&)>& warn) {
  // Not again from inside a box this shows: that box is open.
  if (m_showing) return;
  m_showing = true;
  for (;;) {
    Waiting* next = nullptr;
    {
      const std::lock_guard lock(m_mutex);
      // A cancelled survey's queue is emptied even under an open prompt, so its thread is not held
      // up.
      if (m_waiting.empty() || (m_session.PromptOpen() && !m_session.Cancelled())) break;
      next = m_waiting.front();
      m_waiting.pop_front();
    }
    if (!m_session.Cancelled()) {
      m_session.PromptOpened(SurveySession::Clock::now());
      if (!SurveySession::AboutOneFile(*next->text)) {
        warn(*next->text);
      } else if (warnAboutFile(*next->text)) {
        m_session.NotWarnedAboutTheRest();
      }
      m_session.PromptClosed(SurveySession::Clock::now());
    }
    Finish(next);
  }
  m_showing = false;
}

void WarningHandOver::LetGoAll() {
  std::deque<Waiting*> waiting;
  {
    const std::lock_guard lock(m_mutex);
    waiting.swap(m_waiting);
  }
  // Finish locks the mutex itself, so it runs after the swap's lock is released.
  for (Waiting* each : waiting) Finish(each);
}

bool WarningHandOver::AnyWaiting() const {
  const std::lock_guard lock(m_mutex);
  return !m_waiting.empty();
}

void WarningHandOver::Finish(Waiting* waiting) {
  {
    const std::lock_guard lock(m_mutex);
    // Once done is seen, HandOver may return and its entry is gone: waiting must not be touched
    // after this block.
    waiting->done = true;
  }
  m_answered.notify_all();
}

}  // namespace hueward
