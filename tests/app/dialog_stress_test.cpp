// The dialog on a large folder: 100,000 GIFs, each with a palette of its own.
// The list fills, and while the survey runs the window keeps handling events:
// timers fire, it repaints, the progress dialog appears, and Cancel works.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "app/palette_survey_dlg.h"
#include "tests/support/test_files.h"
#include "tests/support/window_input.h"

namespace {

using hueward::testing::TempFolder;

constexpr int kFiles = 100000;

void WriteDistinctGifs(const TempFolder& folder) {
  const int handle = open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(handle, 0);
  // 4 colours; the last entry tells the files apart.
  std::uint8_t gif[13 + 12] = {'G', 'I', 'F', '8', '9', 'a', 8, 0, 8, 0, 0x81, 0, 0};
  char name[32];
  for (int i = 0; i < kFiles; ++i) {
    gif[13 + 9] = static_cast<std::uint8_t>(i);
    gif[13 + 10] = static_cast<std::uint8_t>(i >> 8);
    gif[13 + 11] = static_cast<std::uint8_t>(i >> 16);
    std::snprintf(name, sizeof name, "frame%06d.gif", i);
    const int file = openat(handle, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, gif, sizeof gif), static_cast<ssize_t>(sizeof gif));
    close(file);
  }
  close(handle);
}

class OneFolder final : public SurveyDialogs {
 public:
  explicit OneFolder(QString folder) : m_folder(std::move(folder)) {}
  std::optional<QString> ChooseFolder(const QString&) override { return m_folder; }
  std::optional<QString> ChooseReportPath(const QString&) override {
    ++reportQuestions;
    return std::nullopt;
  }
  std::optional<QString> ChoosePalettePath(const QString&, const QString&) override { return std::nullopt; }
  void Warn(const QString& text) override { warnings.append(text); }
  bool WarnAboutFile(const QString& text) override {
    warnings.append(text);
    return false;
  }
  void Inform(const QString&, const QString&) override {}
  int reportQuestions = 0;
  QStringList warnings;

 private:
  QString m_folder;
};

// What the event loop did while a survey ran.
struct Responsiveness {
  int ticks = 0;
  int paints = 0;
  bool progressShown = false;
  qint64 surveyMs = 0;
};

Responsiveness Watch(CPaletteSurveyDlg& dialog, bool cancel) {
  Responsiveness seen;
  QElapsedTimer clock;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (!dialog.IsSurveying()) return;
    if (seen.ticks++ == 0) clock.start();
    dialog.repaint();  // a paint event handled now, mid-survey
    ++seen.paints;
    auto* progress = dialog.findChild<QProgressDialog*>();
    if (progress && progress->isVisible()) {
      seen.progressShown = true;
      if (cancel) hueward::testing::ClickOn(progress->findChild<QPushButton*>());
    } else if (cancel) {
      dialog.RequestCancel();  // what the progress dialog's Cancel does, before it shows
    }
    seen.surveyMs = clock.elapsed();
  });
  tick.start(10);
  dialog.show();
  dialog.OnOpenInputFolder();
  return seen;
}

// One folder for the suite: writing 100,000 files is most of its time.
class DialogStress : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_folder = new TempFolder;
    WriteDistinctGifs(*s_folder);
  }
  static void TearDownTestSuite() {
    delete s_folder;
    s_folder = nullptr;
  }

  DialogStress() : m_dialogs(QString::fromStdString(s_folder->path())), m_dialog(&m_dialogs) {}

  static TempFolder* s_folder;
  OneFolder m_dialogs;
  CPaletteSurveyDlg m_dialog;
};

TempFolder* DialogStress::s_folder = nullptr;

TEST_F(DialogStress, AHundredThousandDistinctPalettesFillTheListWhileTheWindowStaysLive) {
  const Responsiveness seen = Watch(m_dialog, false);
  EXPECT_EQ(m_dialog.Model().rowCount(), kFiles);
  EXPECT_TRUE(m_dialogs.warnings.isEmpty());
  EXPECT_EQ(m_dialogs.reportQuestions, 1);
  EXPECT_GT(seen.ticks, 3) << "timers kept firing during the survey";
  EXPECT_EQ(seen.paints, seen.ticks);
  if (seen.surveyMs > 1500) {
    EXPECT_TRUE(seen.progressShown);
  }
  EXPECT_EQ(m_dialog.StatusEdit()->text(), "frame099999.gif: 8x8, 4 colours");
}

TEST_F(DialogStress, CancelDuringALargeSurveyEndsTheCommand) {
  const Responsiveness seen = Watch(m_dialog, true);
  ASSERT_GE(seen.ticks, 1) << "the survey ended before the event loop ran once";
  EXPECT_EQ(m_dialog.Model().rowCount(), 0);
  EXPECT_EQ(m_dialogs.reportQuestions, 0);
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
  EXPECT_EQ(m_dialogs.reportQuestions, 0);
  EXPECT_EQ(m_dialog.Model().rowCount(), 0);
}

}  // namespace
