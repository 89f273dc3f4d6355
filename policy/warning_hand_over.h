// How a survey's warning reaches the person, whatever toolkit draws the
// box: the survey's thread hands it over and waits; the window's thread
// shows it once no other box is open, so that no box of the program ever
// opens over one that waits for an answer; a cancelled survey's warnings
// are let go unshown. Each dialog gives only the way to wake its window's
// thread and the box itself.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "policy/survey_session.h"

namespace hueward {

class WarningHandOver {
 public:
  explicit WarningHandOver(SurveySession& session) : m_session(session) {}

  // On the survey's thread: hands text over, calls wake (which must make
  // the window's thread call ShowWaiting soon), and returns once the
  // warning was answered or let go.
  void HandOver(const std::string& text, const std::function<void()>& wake);

  // On the window's thread: shows the warnings waiting, one by one, each
  // as a prompt of the session, unless a prompt is open already (then they
  // wait for it to close, and its dialog calls this again). A warning about
  // one file is shown by warnAboutFile, true when the person asked not to
  // be warned about the rest; one about the folder by warn. A cancelled
  // survey's warnings are let go.
  void ShowWaiting(const std::function<bool(const std::string&)>& warnAboutFile,
                   const std::function<void(const std::string&)>& warn);

  // Lets every waiting warning go unshown: the survey was cancelled.
  void LetGoAll();
  bool AnyWaiting() const;

 private:
  struct Waiting {
    const std::string* text;
    bool done = false;
  };
  void Finish(Waiting* waiting);

  SurveySession& m_session;
  mutable std::mutex m_mutex;
  std::condition_variable m_answered;
  std::deque<Waiting*> m_waiting;
  bool m_showing = false;
};

}  // namespace hueward
