// The hand-over of a survey's warnings to the window's thread, with the
// window's thread played by the test: a box never opens over another that
// waits for an answer, whichever opened first.
#include "policy/warning_hand_over.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace hueward {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

const std::string kAboutFile = "Not a valid GIF file \"a.gif\".";
const std::string kAboutFolder = "No valid files found.";

// The window's thread: the boxes it shows, and whether one opened over another.
struct Window {
  SurveySession session;
  WarningHandOver handOver{session};
  std::atomic<int> wakes{0};
  std::vector<std::string> shown;
  int open = 0;
  bool boxOverBox = false;
  bool silence = false;
  bool ownOpen = false;

  void Show() {
    handOver.ShowWaiting(
        [&](const std::string& text) {
          Box("file: " + text);
          return silence;
        },
        [&](const std::string& text) { Box("folder: " + text); });
  }
  void Box(const std::string& what) {
    if (open > 0 || ownOpen) boxOverBox = true;
    ++open;
    shown.push_back(what);
    --open;
  }
  // A box of the window's own (the help box), open from opened to closed.
  void OwnBoxOpens() {
    if (session.PromptOpen()) boxOverBox = true;
    ownOpen = true;
    session.PromptOpened(SurveySession::Clock::now());
  }
  void OwnBoxCloses() {
    session.PromptClosed(SurveySession::Clock::now());
    ownOpen = false;
    Show();  // as the dialog does once its box has closed
  }
  // Waits for the survey's thread to hand something over.
  void AwaitWake(int count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (wakes < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_GE(wakes, count);
  }
};

TEST(WarningHandOver, AWarningWaitsWhileTheWindowsOwnBoxIsOpen) {
  Window window;
  window.session.Begin(SurveySession::Clock::now());
  window.OwnBoxOpens();  // F1, before the warning came
  std::atomic<bool> answered{false};
  std::thread survey([&] {
    window.handOver.HandOver(kAboutFile, [&] { ++window.wakes; });
    answered = true;
  });
  window.AwaitWake(1);
  window.Show();  // woken while the help box is open: nothing is shown
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(window.shown.empty());
  EXPECT_FALSE(answered);
  EXPECT_TRUE(window.handOver.AnyWaiting());
  window.OwnBoxCloses();
  survey.join();
  EXPECT_TRUE(answered);
  EXPECT_THAT(window.shown, ElementsAre("file: " + kAboutFile));
  EXPECT_FALSE(window.boxOverBox);
}

TEST(WarningHandOver, WhileAWarningIsShownNoOtherBoxIsDue) {
  Window window;
  window.session.Begin(SurveySession::Clock::now() - 10s);  // the progress dialog long due
  bool promptOpenWhileShown = false;
  bool progressDueWhileShown = true;
  std::thread survey([&] { window.handOver.HandOver(kAboutFolder, [&] { ++window.wakes; }); });
  window.AwaitWake(1);
  window.handOver.ShowWaiting([](const std::string&) { return false; },
                              [&](const std::string&) {
                                promptOpenWhileShown = window.session.PromptOpen();
                                progressDueWhileShown = window.session.ProgressDue(SurveySession::Clock::now());
                              });
  survey.join();
  // The help box asks PromptOpen before it opens; the progress dialog asks ProgressDue.
  EXPECT_TRUE(promptOpenWhileShown);
  EXPECT_FALSE(progressDueWhileShown);
  EXPECT_FALSE(window.session.PromptOpen());
}

TEST(WarningHandOver, TheCheckBoxCountsTheRestAndTheFolderWarningHasNone) {
  Window window;
  window.session.Begin(SurveySession::Clock::now());
  window.silence = true;
  std::thread survey([&] {
    EXPECT_EQ(window.session.OnWarning(), SurveySession::WarningFate::kShown);
    window.handOver.HandOver(kAboutFile, [&] { ++window.wakes; });
    EXPECT_EQ(window.session.OnWarning(), SurveySession::WarningFate::kCounted);
  });
  window.AwaitWake(1);
  window.Show();
  survey.join();
  EXPECT_EQ(window.session.Unwarned(), 1u);

  Window folder;
  folder.session.Begin(SurveySession::Clock::now());
  folder.silence = true;  // would be asked of a file's box only
  std::thread listing([&] { folder.handOver.HandOver(kAboutFolder, [&] { ++folder.wakes; }); });
  folder.AwaitWake(1);
  folder.Show();
  listing.join();
  EXPECT_THAT(folder.shown, ElementsAre("folder: " + kAboutFolder));
  EXPECT_EQ(folder.session.OnWarning(), SurveySession::WarningFate::kShown);
}

TEST(WarningHandOver, CancellingLetsAWaitingWarningGoUnshown) {
  Window window;
  window.session.Begin(SurveySession::Clock::now());
  window.OwnBoxOpens();
  std::thread survey([&] { window.handOver.HandOver(kAboutFile, [&] { ++window.wakes; }); });
  window.AwaitWake(1);
  window.session.Cancel();
  window.handOver.LetGoAll();
  survey.join();  // the survey goes on, to see it was cancelled
  window.OwnBoxCloses();
  EXPECT_TRUE(window.shown.empty());
  EXPECT_FALSE(window.handOver.AnyWaiting());
}

}  // namespace
}  // namespace hueward
