// The survey's run in the window, with a stand-in survey on the worker thread
// and the real message boxes, answered through the window system some time
// after each appears, as a person would.
#include "app/survey_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "survey/platform/thread_start.h"
#include "tests/support/prompt_answerer.h"
#include "tests/support/window_input.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using hueward::testing::ClickOn;
using hueward::testing::PressKey;
using hueward::testing::PromptAnswerer;
using namespace std::chrono_literals;

// The exact text a survey hands to warn. The answerer's record adds "Warning: " before it, so a
// test compares title and message together.
const std::string kBadA = "Not a valid GIF file \"/pics/a.gif\".";
const std::string kBadB = "Not a valid GIF file \"/pics/b.gif\".";

// Waits on the survey's thread until the window's thread has seen something.
void AwaitOnWorker(const std::atomic<bool>& flag) {
  while (!flag) std::this_thread::sleep_for(1ms);
}

hueward::SurveyResult Found() {
  hueward::SurveyResult result;
  result.m_foundAny = true;
  return result;
}

void PressReturn(QWidget* prompt) { PressKey(prompt, Qt::Key_Return); }

// Holds a real window and dialogs, and samples the runner every 5 ms for the progress dialog. The
// sampling is a timer on the window's thread, so it advances only while an event loop runs there,
// as during Run or an open prompt.
class SurveyRunnerTest : public ::testing::Test {
 protected:
  SurveyRunnerTest() : m_dialogs(&m_window) {
    m_window.resize(400, 300);
    m_window.show();
    m_watch.start(5);
    QObject::connect(&m_watch, &QTimer::timeout, [this] {
      // The timer starts before a test calls Runner(), so m_runner may still be null here.
      const bool shown = m_runner && m_runner->ProgressDialog() != nullptr;
      // Latches: once the dialog has been seen this stays true, whereas m_progressVisible follows
      // the latest sample.
      m_progressShown = m_progressShown || shown;
      // The progress dialog is not modal (the window's close box must work
      // under it): it came over a prompt when it appeared while one was up.
      if (shown && !m_progressVisible && PromptAnswerer::IsPrompt(PromptAnswerer::TopPrompt())) {
        m_progressUnderAPrompt = true;
      }
      // Must come after the check above, which needs the previous sample to tell a dialog that has
      // just appeared from one that was already up.
      m_progressVisible = shown;
      if (shown && PromptAnswerer::IsPrompt(PromptAnswerer::TopPrompt()) && !m_promptOverProgress) {
        m_promptOverProgress = true;
      }
    });
  }

  // Each call replaces the runner, so a reference from an earlier call dangles afterwards. The
  // delay is how long the survey may work before the progress dialog appears.
  SurveyRunner& Runner(std::chrono::milliseconds delay) {
    m_runner = std::make_unique<SurveyRunner>(&m_window, m_dialogs, delay);
    return *m_runner;
  }

  // The order matters: m_dialogs and the runner hold on to m_window, so it is declared first and
  // destroyed last. m_watch comes after m_runner, so the sampling has ended by the time the runner
  // is destroyed.
  QWidget m_window;
  QtSurveyDialogs m_dialogs;
  std::unique_ptr<SurveyRunner> m_runner;
  QTimer m_watch;
  std::atomic<bool> m_progressShown{false};
  // Atomic because surveys wait for it on the worker thread. The plain flags below are touched
  // only on the window's thread.
  std::atomic<bool> m_progressVisible{false};
  bool m_progressUnderAPrompt = false;
  bool m_promptOverProgress = false;
};

TEST_F(SurveyRunnerTest, AWarningThatWaitsOnThePersonIsNeverCoveredAndItsTimeIsNotCounted) {
  // Each box waits three times the progress delay; the survey's own work
  // takes a fraction of it.
  PromptAnswerer answerer(600, PressReturn);
  const SurveyRunner::Outcome outcome =
      Runner(200ms).Run([&](std::string&, const auto& warn, const auto& progress) {
        progress(0, 2);
        warn(kBadA);
        progress(1, 2);
        warn(kBadB);
        progress(2, 2);
        // Keeps the survey going after the last box, long enough for about ten samples to catch a
        // dialog shown by mistake. These 50 ms stay well under the 200 ms delay, while the two
        // boxes alone take about 1200 ms.
        std::this_thread::sleep_for(50ms);
        return Found();
      });
  EXPECT_THAT(answerer.seen, ElementsAre("Warning: " + kBadA, "Warning: " + kBadB));
  EXPECT_THAT(answerer.covered, IsEmpty());
  EXPECT_THAT(answerer.stuck, IsEmpty());
  EXPECT_FALSE(m_progressShown) << "time on a prompt counted toward the progress delay";
  EXPECT_FALSE(outcome.cancelled);
}

TEST_F(SurveyRunnerTest, AWarningWhileTheProgressDialogIsUpComesOnTopAndTheSurveyGoesOn) {
  PromptAnswerer answerer(300, PressReturn);
  std::atomic<bool> answered{false};
  const SurveyRunner::Outcome outcome =
      Runner(50ms).Run([&](std::string&, const auto& warn, const auto& progress) {
        progress(0, 3);
        // Makes sure the progress dialog is already up when the warning arrives, which is the case
        // under test.
        AwaitOnWorker(m_progressVisible);
        warn(kBadA);
        answered = true;
        progress(1, 3);
        // The progress dialog comes back once the box has gone.
        std::this_thread::sleep_for(100ms);
        // The flag may still be true from before the warning. The pause above lets several 5 ms
        // samples refresh it, so this waits for the dialog as it is after the box. There is no
        // time limit: a dialog that never returned would hang the test.
        AwaitOnWorker(m_progressVisible);
        progress(3, 3);
        return Found();
      });
  EXPECT_TRUE(answered);
  EXPECT_THAT(answerer.seen, ElementsAre("Warning: " + kBadA));
  EXPECT_THAT(answerer.covered, IsEmpty());
  EXPECT_THAT(answerer.stuck, IsEmpty());
  EXPECT_TRUE(m_promptOverProgress);
  EXPECT_FALSE(outcome.cancelled);
}

TEST_F(SurveyRunnerTest, TheHelpBoxDuringASurveyIsAPromptLikeAnyOther) {
  PromptAnswerer answerer(400, PressReturn);
  std::atomic<bool> helpClosed{false};
  SurveyRunner& runner = Runner(100ms);
  // Fires once Run is processing events. The box then stays up for about 400 ms, so the 100 ms
  // progress delay would run out behind it if the prompt did not hold the dialog back.
  QTimer::singleShot(10, [&] {
    runner.Prompt([&] { m_dialogs.Inform(QStringLiteral("About GIF Hueward"), QStringLiteral("help")); });
    helpClosed = true;
  });
  runner.Run([&](std::string&, const auto&, const auto& progress) {
    progress(0, 1);
    // The survey outlasts the box, then waits for the progress dialog, which proves that the
    // dialog was only postponed and not dropped.
    AwaitOnWorker(helpClosed);
    AwaitOnWorker(m_progressVisible);
    progress(1, 1);
    return Found();
  });
  EXPECT_THAT(answerer.seen, ElementsAre("About GIF Hueward: help"));
  EXPECT_THAT(answerer.covered, IsEmpty());
  EXPECT_THAT(answerer.stuck, IsEmpty());
  EXPECT_FALSE(m_progressUnderAPrompt) << "the progress dialog came over the help box";
}

// Cancel counts whenever the progress dialog is up, also once the survey has
// asked its last question and only sorts.
TEST_F(SurveyRunnerTest, CancelDuringTheFinalSortEndsTheSurvey) {
  const std::vector<std::pair<const char*, std::function<void(QProgressDialog*)>>> ways = {
      {"the Cancel button", [](QProgressDialog* p) { ClickOn(p->findChild<QPushButton*>()); }},
      {"Escape", [](QProgressDialog* p) { PressKey(p, Qt::Key_Escape); }},
  };
  for (const auto& [way, cancel] : ways) {
    SCOPED_TRACE(way);
    std::atomic<bool> sorting{false};
    std::atomic<bool> pressed{false};
    SurveyRunner& runner = Runner(50ms);
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&] {
      // Waits for the sort to begin, so the cancel arrives after the last progress call and cannot
      // be noticed through that call's return value. The pressed flag limits it to one press.
      if (sorting && runner.ProgressDialog() && !pressed) {
        cancel(runner.ProgressDialog());
        // Set after the press, because the survey returns as soon as it sees this flag and would
        // otherwise race the cancel.
        pressed = true;
      }
    });
    press.start(5);
    const SurveyRunner::Outcome outcome = runner.Run([&](std::string&, const auto&, const auto& progress) {
      progress(0, 1);
      progress(1, 1);
      sorting = true;
      // If the dialog never appears, the survey ends after ten seconds and the check on pressed
      // fails, instead of the test hanging.
      const auto giveUp = std::chrono::steady_clock::now() + 10s;
      while (!pressed && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(1ms);
      return Found();
    });
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(outcome.cancelled);
  }
}

// What the progress dialog says, as each kind of call comes: a busy bar
// while the folder is listed, then how many of its entries are read.
TEST_F(SurveyRunnerTest, TheProgressDialogSaysWhatTheSurveyIsDoing) {
  // Guards shown, which the timer fills on the window's thread and told reads on the worker.
  std::mutex lock;
  std::vector<std::string> shown;  // "label|the bar", each change once
  QTimer watch;
  watch.start(5);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    QProgressDialog* progress = m_runner ? m_runner->ProgressDialog() : nullptr;
    if (!progress || !progress->isVisible()) return;
    const auto* bar = progress->findChild<QProgressBar*>();
    // A maximum of 0 is how Qt marks a busy bar. Otherwise the entry joins label and position, as
    // in "Read 256 of 600 entries|256/600".
    const std::string now =
        progress->labelText().toStdString() + "|" +
        (bar->maximum() == 0 ? std::string("busy")
                             : std::to_string(bar->value()) + "/" + std::to_string(bar->maximum()));
    const std::lock_guard<std::mutex> held(lock);
    if (shown.empty() || shown.back() != now) shown.push_back(now);
  });
  // Holds the worker until the latest sample has the expected label, so that the next progress
  // call cannot replace a text before it was seen. On a timeout it records a failure and lets the
  // survey go on.
  const auto told = [&](std::size_t read, std::size_t total, const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        const std::lock_guard<std::mutex> held(lock);
        // The bar sign ends the label. Without it "Listing the folder..." would also match
        // "Listing the folder... 512 entries".
        if (!shown.empty() && shown.back().starts_with(expected + "|")) return;
      }
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "not shown after progress(" << read << ", " << total << "): " << expected;
  };
  // With no delay the dialog can be up for the very first call.
  Runner(0ms).Run([&](std::string&, const auto&, const auto& progress) {
    for (const auto& [read, total, expected] :
         std::initializer_list<std::tuple<std::size_t, std::size_t, std::string>>{
             {0, 0, "Listing the folder..."},
             {512, 0, "Listing the folder... 512 entries"},
             {0, 600, "Read 0 of 600 entries"},  // the listing is over, nothing read yet
             {256, 600, "Read 256 of 600 entries"},
             {600, 600, "Read 600 of 600 entries"}}) {
      progress(read, total);
      told(read, total, expected);
    }
    return Found();
  });
  const std::lock_guard<std::mutex> held(lock);
  // An exact list, so a sample that caught a new label with the old bar would fail as an extra
  // entry.
  EXPECT_THAT(shown, ElementsAre("Listing the folder...|busy", "Listing the folder... 512 entries|busy",
                                 "Read 0 of 600 entries|0/600", "Read 256 of 600 entries|256/600",
                                 "Read 600 of 600 entries|600/600"));
}

TEST_F(SurveyRunnerTest, ACancelledSurveyShowsNothingMore) {
  PromptAnswerer answerer(100, PressReturn);
  SurveyRunner& runner = Runner(150ms);
  // Cancels at 20 ms, before the 150 ms delay has passed, so the progress dialog has had no reason
  // to appear yet.
  QTimer::singleShot(20, [&] { runner.Cancel(); });
  const SurveyRunner::Outcome outcome = runner.Run([&](std::string&, const auto& warn, const auto& progress) {
    // A listing that gives up between batches, then a warning that must not show.
    for (std::size_t met = 512; progress(met, 0); met += 512) std::this_thread::sleep_for(5ms);
    // Runs well past the progress delay after the cancel, giving a dialog that was still scheduled
    // the time to show up.
    std::this_thread::sleep_for(300ms);
    warn(kBadA);
    hueward::SurveyResult result;
    result.m_cancelled = true;
    return result;
  });
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_THAT(answerer.seen, IsEmpty());
  EXPECT_FALSE(m_progressShown);
}

TEST_F(SurveyRunnerTest, TickingTheCheckBoxLeavesTheRestOfTheSurveyUnwarnedAndCounted) {
  // Ticks the box before Return closes the prompt, since the choice has to be made while the
  // warning is open. The checks inside run for each warning shown, so they also prove that the
  // second survey's box starts unticked.
  PromptAnswerer answerer(100, [](QWidget* prompt) {
    if (auto* box = qobject_cast<QMessageBox*>(prompt); box && box->checkBox()) {
      // Its access key is D.
      EXPECT_EQ(box->checkBox()->text(), "&Don't warn about other files of this survey");
      EXPECT_FALSE(box->checkBox()->isChecked());
      ClickOn(box->checkBox());
    }
    PressReturn(prompt);
  });
  // A delay far longer than the test takes keeps the progress dialog out of it.
  SurveyRunner& runner = Runner(10s);
  const auto survey = [&](std::string&, const auto& warn, const auto&) {
    // The first of the four warnings is shown and ticked, and the other three are only counted,
    // hence 3. Two surveys give two boxes in all.
    for (int i = 0; i < 4; ++i) warn(kBadA);
    return Found();
  };
  // Both surveys use the same runner, so the tick and the count must start afresh with each Run; a
  // count carried over would give more than 3 the second time.
  EXPECT_EQ(runner.Run(survey).unwarnedFiles, 3u);
  // The next survey warns again.
  EXPECT_EQ(runner.Run(survey).unwarnedFiles, 3u);
  EXPECT_EQ(answerer.seen.size(), 2u);
  EXPECT_THAT(answerer.stuck, IsEmpty());
  EXPECT_EQ(UnwarnedFilesText(1), "1 more file could not be used.");
  EXPECT_EQ(UnwarnedFilesText(12), "12 more files could not be used.");
}

TEST_F(SurveyRunnerTest, EscapeInAWarningDismissesItAsOkDoes) {
  PromptAnswerer answerer(50, [](QWidget* prompt) { PressKey(prompt, Qt::Key_Escape); });
  const SurveyRunner::Outcome outcome = Runner(10s).Run([&](std::string&, const auto& warn, const auto&) {
    warn(kBadA);
    // A second warning shows that Escape in the first neither ended the survey nor silenced what
    // followed.
    warn("No valid files found.");
    return Found();
  });
  EXPECT_THAT(answerer.seen, ElementsAre("Warning: " + kBadA, "Warning: No valid files found."));
  EXPECT_THAT(answerer.stuck, IsEmpty());
  EXPECT_FALSE(outcome.cancelled) << "Escape in a warning is its OK, not a cancel";
}

TEST_F(SurveyRunnerTest, WithoutAThreadTheSurveyRunsHereAndStillWarns) {
  // Has to stay in scope while Run is called, since the refusal is what sends the survey to the
  // calling thread.
  hueward::RefuseThreadStartsForTesting refuse(0);
  PromptAnswerer answerer(100, PressReturn);
  bool ranHere = false;
  const SurveyRunner::Outcome outcome = Runner(10s).Run([&](std::string& status, const auto& warn, const auto&) {
    // The application object lives on the window's thread, so equality means that no worker was
    // used. The plain bool suffices for the same reason.
    ranHere = QThread::currentThread() == QCoreApplication::instance()->thread();
    warn(kBadA);
    // Written through the reference the survey is given, and expected back in outcome.status on
    // this path too.
    status = "done";
    return Found();
  });
  EXPECT_TRUE(ranHere);
  EXPECT_THAT(answerer.seen, ElementsAre("Warning: " + kBadA));
  EXPECT_FALSE(outcome.cancelled);
  EXPECT_EQ(outcome.status, "done");
}

}  // namespace
