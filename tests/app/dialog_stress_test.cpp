// The dialog on a large folder: 100,000 GIFs, each with a palette of its own.
// The list fills, and while the survey runs the window keeps handling events:
// timers fire, it repaints, the progress dialog appears, and Cancel works.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "app/palette_panel.h"
#include "app/palette_survey_dlg.h"
#include "app/survey_runner.h"
#include "tests/support/distinct_gifs.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_files.h"
#include "tests/support/window_input.h"

namespace {

using hueward::testing::ScriptedDialogs;
using hueward::testing::TempFolder;

constexpr int kFiles = hueward::testing::kDistinctGifs;

// What the event loop did while a survey ran.
struct Responsiveness {
  int ticks = 0;
  int paints = 0;
  // Set on the window's thread, read on the survey's.
  std::atomic<bool> progressShown{false};
};

// Runs the survey that run starts in window, and meanwhile, while surveying
// says one runs, repaints the window on a timer and looks for its progress
// dialog; with cancel, cancels the survey at the first tick.
void Watch(QWidget& window, const std::function<bool()>& surveying, const std::function<void()>& run,
           Responsiveness& seen, const std::function<void()>& cancel = {}) {
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (!surveying()) return;
    ++seen.ticks;
    window.repaint();  // a paint event handled now, mid-survey
    ++seen.paints;
    auto* progress = window.findChild<QProgressDialog*>();
    if (progress && progress->isVisible()) {
      seen.progressShown = true;
      if (cancel) hueward::testing::ClickOn(progress->findChild<QPushButton*>());
    } else if (cancel) {
      cancel();  // what the progress dialog's Cancel does, before it shows
    }
  });
  tick.start(10);
  window.show();
  run();
}

void Watch(CPaletteSurveyDlg& dialog, Responsiveness& seen, bool cancel) {
  Watch(
      dialog, [&] { return dialog.IsSurveying(); }, [&] { dialog.OnOpenInputFolder(); }, seen,
      cancel ? std::function<void()>([&] { dialog.RequestCancel(); }) : std::function<void()>());
}

// One folder for the suite: writing 100,000 files is most of its time. Under
// CTest every case reads the one its setup wrote (HUEWARD_STRESS_FOLDER); a
// run by hand writes its own.
class DialogStress : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (const char* shared = std::getenv("HUEWARD_STRESS_FOLDER"); shared != nullptr && *shared != '\0') {
      s_path = new std::string(shared);
      return;
    }
    s_folder = new TempFolder;
    s_path = new std::string(s_folder->path());
    ASSERT_TRUE(hueward::testing::WriteDistinctGifs(*s_path));
  }
  static void TearDownTestSuite() {
    delete s_folder;
    s_folder = nullptr;
    delete s_path;
    s_path = nullptr;
  }

  DialogStress() : m_dialog(&m_dialogs) {
    m_dialogs.folders = {QString::fromStdString(*s_path)};
    m_dialogs.pathEdit = m_dialog.PathEdit();
  }

  static TempFolder* s_folder;
  static std::string* s_path;
  ScriptedDialogs m_dialogs;
  CPaletteSurveyDlg m_dialog;
};

TempFolder* DialogStress::s_folder = nullptr;
std::string* DialogStress::s_path = nullptr;

TEST_F(DialogStress, AHundredThousandDistinctPalettesFillTheListWhileTheWindowStaysLive) {
  Responsiveness seen;
  Watch(m_dialog, seen, false);
  EXPECT_EQ(m_dialog.Model().rowCount(), kFiles);
  EXPECT_TRUE(m_dialogs.Asked("warn ").empty());
  EXPECT_EQ(m_dialogs.Asked("choose report").size(), 1u);
  EXPECT_GT(seen.ticks, 3) << "timers kept firing during the survey";
  EXPECT_EQ(seen.paints, seen.ticks);
  EXPECT_EQ(m_dialog.StatusEdit()->text(), "frame099999.gif: 8x8, 4 colours");
}

// The dialog's survey under the dialog's progress delay, run by a runner of
// the test's own so that the survey can be held, once the folder is listed,
// until the progress dialog is up: however fast the machine, the survey then
// works past the delay, and the progress dialog must show while the window
// goes on drawing. Had it not come within 20 s, the survey goes on without.
TEST_F(DialogStress, ASurveyThatWorksPastTheDelayShowsItsProgressWhileTheWindowStaysLive) {
  QWidget window;
  window.resize(400, 300);
  SurveyRunner runner(&window, m_dialogs, SurveyRunner::kProgressDelay);
  Responsiveness seen;
  SurveyRunner::Outcome outcome;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const auto survey = [&](std::string& status, const hueward::WarningOperation& warn,
                          const hueward::ProgressOperation& progress) {
    return hueward::SurveyFolder(*s_path, status, warn, [&](std::size_t read, std::size_t total) {
      while (total > 0 && !seen.progressShown && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return progress(read, total);
    });
  };
  Watch(window, [&] { return runner.IsRunning(); }, [&] { outcome = runner.Run(survey); }, seen);
  EXPECT_TRUE(seen.progressShown) << "the survey worked past the delay without showing its progress";
  EXPECT_GT(seen.ticks, 3) << "timers kept firing during the survey";
  EXPECT_EQ(seen.paints, seen.ticks);
  EXPECT_FALSE(outcome.cancelled);
  EXPECT_EQ(outcome.result.m_groups.size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(outcome.status, "frame099999.gif: 8x8, 4 colours");
  EXPECT_TRUE(m_dialogs.log.empty()) << "the survey asked nothing";
}

// Ticked, every one of the files is read whole too, under the same
// progress: the window stays live, and the panel and the summary tell what
// the reads found. The files are a screen and a table, and no more: each
// ends where a frame or the trailer should be.
TEST_F(DialogStress, ADeepSurveyOfAHundredThousandFilesKeepsTheWindowLiveAndFillsThePanel) {
  m_dialog.DeepBox()->setChecked(true);
  Responsiveness seen;
  Watch(m_dialog, seen, false);
  EXPECT_EQ(m_dialog.Model().rowCount(), kFiles);
  ASSERT_TRUE(m_dialog.Deep().has_value());
  EXPECT_EQ(m_dialog.Deep()->files.size(), static_cast<std::size_t>(kFiles));
  EXPECT_GT(seen.ticks, 3) << "timers kept firing during the survey";
  EXPECT_EQ(seen.paints, seen.ticks);
  EXPECT_THAT(m_dialog.DeepSummary()->text().toStdString(),
              ::testing::StartsWith("Deep survey: 0 frames in 100000 files; 100000 files have faults.\n"));
  const PalettePanel* panel = m_dialog.Panel();
  EXPECT_EQ(panel->UseText(), "No frame uses this table");
  ASSERT_EQ(panel->Files()->model()->rowCount(), 1);
  EXPECT_THAT(panel->Files()->model()->index(0, 0).data().toString().toStdString(),
              ::testing::EndsWith(".gif: 0 frames; 1 fault"));
  ASSERT_EQ(panel->Details()->model()->rowCount(), 1);
  EXPECT_THAT(panel->Details()->model()->index(0, 0).data().toString().toStdString(),
              ::testing::StartsWith("no trailer at byte "));
}

TEST_F(DialogStress, CancelDuringALargeSurveyEndsTheCommand) {
  Responsiveness seen;
  Watch(m_dialog, seen, true);
  ASSERT_GE(seen.ticks, 1) << "the survey ended before the event loop ran once";
  EXPECT_EQ(m_dialog.Model().rowCount(), 0);
  EXPECT_TRUE(m_dialogs.Asked("choose report").empty());
  EXPECT_TRUE(m_dialog.StatusEdit()->text().isEmpty());
}

TEST_F(DialogStress, EscapeInTheWindowDuringASurveyHidesItAtOnceAndEndsTheSurvey) {
  // Before the progress dialog is up, the window itself has the keys.
  bool pressed = false;
  bool hiddenWhileSurveying = false;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (pressed || !m_dialog.IsSurveying()) return;
    pressed = true;
    hueward::testing::PressKey(&m_dialog, Qt::Key_Escape);
    hiddenWhileSurveying = !m_dialog.isVisible() && m_dialog.IsSurveying();
  });
  tick.start(10);
  m_dialog.show();
  m_dialog.OnOpenInputFolder();
  ASSERT_TRUE(pressed) << "the survey ended before the event loop ran once";
  EXPECT_TRUE(hiddenWhileSurveying) << "the window waited for the survey to end";
  EXPECT_FALSE(m_dialog.isVisible());
  EXPECT_EQ(m_dialog.result(), QDialog::Rejected);
  EXPECT_TRUE(m_dialogs.Asked("choose report").empty());
  EXPECT_EQ(m_dialog.Model().rowCount(), 0);
}

}  // namespace
