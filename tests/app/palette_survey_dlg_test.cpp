#include "app/palette_survey_dlg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <functional>

#include "tests/support/test_files.h"

namespace {

using ::testing::ElementsAre;
using hueward::testing::SimpleGif;
using hueward::testing::TempFolder;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Answers the command's questions from queues and records, in order, what it
// was asked, with what the path edit showed at each warning.
class ScriptedDialogs final : public SurveyDialogs {
 public:
  std::optional<QString> ChooseFolder() override {
    log.push_back("choose folder");
    return Next(folders);
  }
  std::optional<QString> ChooseReportPath(const QString& startFolder) override {
    log.push_back("choose report in " + startFolder.toStdString());
    return Next(reportPaths);
  }
  void Warn(const QString& text) override {
    log.push_back("warn " + text.toStdString() + " [path edit: " +
                  (dialog ? dialog->PathEdit()->text().toStdString() : "") + "]");
    if (onWarn) onWarn();
  }
  void Inform(const QString& title, const QString& text) override {
    log.push_back("inform " + title.toStdString() + ": " + text.left(19).toStdString());
  }

  std::deque<std::optional<QString>> folders;
  std::deque<std::optional<QString>> reportPaths;
  std::function<void()> onWarn;
  std::vector<std::string> log;
  CPaletteSurveyDlg* dialog = nullptr;

 private:
  static std::optional<QString> Next(std::deque<std::optional<QString>>& queue) {
    if (queue.empty()) return std::nullopt;
    std::optional<QString> answer = queue.front();
    queue.pop_front();
    return answer;
  }
};

std::vector<std::string> Rows(const CPaletteSurveyDlg& dialog) {
  std::vector<std::string> rows;
  const PaletteGroupModel& model = dialog.Model();
  for (int row = 0; row < model.rowCount(); ++row) {
    rows.push_back(model.index(row, 0).data().toString().toStdString() + " | " +
                   model.index(row, 1).data().toString().toStdString());
  }
  return rows;
}

class DialogTest : public ::testing::Test {
 protected:
  DialogTest() : m_dialog(&m_script) { m_script.dialog = &m_dialog; }

  // Palettes met as P, Q, R with counts 2, 1, 3, and one file that is not a GIF.
  void FillCountsTwoOneThree(const TempFolder& folder) {
    folder.Write("a.gif", SimpleGif(0, {1}));  // P
    folder.Write("b.gif", SimpleGif(0, {2}));  // Q
    folder.Write("c.gif", SimpleGif(0, {3}));  // R
    folder.Write("d.gif", SimpleGif(0, {1}));  // P
    folder.Write("e.gif", SimpleGif(0, {3}));  // R
    folder.Write("f.gif", SimpleGif(1, {3}));  // R, as 4 colours padded
    folder.WriteText("g.gif", "text");
  }

  ScriptedDialogs m_script;
  CPaletteSurveyDlg m_dialog;
};

TEST_F(DialogTest, StartsWithEmptyEditsHeadingsAndNoRows) {
  EXPECT_EQ(m_dialog.windowTitle(), "GIF Hueward");
  const QHeaderView* header = m_dialog.List()->horizontalHeader();
  const QAbstractItemModel* model = m_dialog.List()->model();
  EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Count");
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Files");
  EXPECT_EQ(header->sectionSize(0), 40);
  EXPECT_EQ(header->sectionSize(1), 1000);
  EXPECT_EQ(header->defaultAlignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  EXPECT_EQ(model->rowCount(), 0);
  EXPECT_EQ(m_dialog.List()->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(m_dialog.List()->editTriggers(), QAbstractItemView::NoEditTriggers);
  for (QLineEdit* edit : {m_dialog.PathEdit(), m_dialog.StatusEdit()}) {
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_TRUE(edit->isReadOnly());
  }
  EXPECT_EQ(m_dialog.focusWidget(), m_dialog.PathEdit());
  const QList<QPushButton*> buttons = m_dialog.findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons.front()->text(), "&Open input folder");
  EXPECT_TRUE(buttons.front()->isDefault());
}

TEST_F(DialogTest, RunsFolderThenWarningsThenSaveThenRowsAndReport) {
  TempFolder folder;
  TempFolder out;
  FillCountsTwoOneThree(folder);
  m_script.folders = {Q(folder.path())};
  m_script.reportPaths = {Q(out.PathOf("r.csv"))};

  m_dialog.OnOpenInputFolder();

  EXPECT_THAT(m_script.log,
              ElementsAre("choose folder",
                          "warn Not a valid GIF file \"" + folder.path() + "/g.gif\". [path edit: " +
                              folder.path() + "]",
                          "choose report in " + folder.path()));
  EXPECT_THAT(Rows(m_dialog), ElementsAre("1 | b.gif", "2 | a.gif, d.gif", "3 | c.gif, e.gif, f.gif"));
  EXPECT_EQ(out.Read("r.csv"), "1, b.gif\r\n2, a.gif, d.gif\r\n3, c.gif, e.gif, f.gif\r\n");
  EXPECT_EQ(m_dialog.PathEdit()->text(), Q(folder.path()));
  EXPECT_EQ(m_dialog.StatusEdit()->text(), "f.gif: 1x1, 4 colours");
}

TEST_F(DialogTest, KeyboardRunsTheCommandHelpAndClosing) {
  m_dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dialog));
  QTest::keyClick(&m_dialog, Qt::Key_Return);
  // A mnemonic clicks the button the way a person would see it pressed,
  // after a short animation; wait for the click itself.
  QSignalSpy clicked(m_dialog.OpenButton(), &QPushButton::clicked);
  QTest::keyClick(&m_dialog, Qt::Key_O, Qt::AltModifier);
  ASSERT_TRUE(clicked.count() == 1 || clicked.wait(5000));
  QTest::keyClick(&m_dialog, Qt::Key_F1);
  EXPECT_THAT(m_script.log, ElementsAre("choose folder", "choose folder",
                                        "inform About GIF Hueward: GIF Hueward 1.0.0.1"));
  QTest::keyClick(&m_dialog, Qt::Key_Escape);
  EXPECT_FALSE(m_dialog.isVisible());
  EXPECT_EQ(m_dialog.result(), QDialog::Rejected);
}

TEST_F(DialogTest, CancellingTheFolderChooserChangesNothing) {
  TempFolder folder;
  FillCountsTwoOneThree(folder);
  m_script.folders = {Q(folder.path()), std::nullopt};
  m_dialog.OnOpenInputFolder();
  const std::vector<std::string> rows = Rows(m_dialog);
  const QString status = m_dialog.StatusEdit()->text();
  m_script.log.clear();

  m_dialog.OnOpenInputFolder();
  EXPECT_THAT(m_script.log, ElementsAre("choose folder"));
  EXPECT_EQ(Rows(m_dialog), rows);
  EXPECT_EQ(m_dialog.PathEdit()->text(), Q(folder.path()));
  EXPECT_EQ(m_dialog.StatusEdit()->text(), status);
}

TEST_F(DialogTest, CancellingTheSaveDialogStillFillsTheList) {
  TempFolder folder;
  FillCountsTwoOneThree(folder);
  m_script.folders = {Q(folder.path())};
  m_dialog.OnOpenInputFolder();
  EXPECT_EQ(Rows(m_dialog).size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(folder.PathOf("Hueward Report.csv")));
}

TEST_F(DialogTest, FolderWithoutMatchWarnsOnceAndAsksNoReport) {
  TempFolder first;
  FillCountsTwoOneThree(first);
  TempFolder empty;
  empty.WriteText("notes.txt", "no pictures here");
  m_script.folders = {Q(first.path()), Q(empty.path())};
  m_dialog.OnOpenInputFolder();
  m_script.log.clear();

  m_dialog.OnOpenInputFolder();
  EXPECT_THAT(m_script.log, ElementsAre("choose folder",
                                        "warn No valid files found. [path edit: " + empty.path() + "]"));
  EXPECT_TRUE(Rows(m_dialog).empty());
}

TEST_F(DialogTest, SecondRunShowsOnlyTheSecondFolder) {
  TempFolder first;
  FillCountsTwoOneThree(first);
  TempFolder second;
  second.Write("only.gif", SimpleGif(2, {9}));
  m_script.folders = {Q(first.path()), Q(second.path())};
  m_dialog.OnOpenInputFolder();
  m_dialog.OnOpenInputFolder();
  EXPECT_THAT(Rows(m_dialog), ElementsAre("1 | only.gif"));
  EXPECT_EQ(m_dialog.StatusEdit()->text(), "only.gif: 1x1, 8 colours");
}

TEST_F(DialogTest, RunAcceptingNoGifKeepsTheEarlierStatusBesideTheNewFolder) {
  TempFolder first;
  FillCountsTwoOneThree(first);
  TempFolder bad;
  bad.WriteText("bad.gif", "text");
  TempFolder out;
  m_script.folders = {Q(first.path()), Q(bad.path())};
  m_script.reportPaths = {std::nullopt, Q(out.PathOf("empty.csv"))};
  m_dialog.OnOpenInputFolder();
  m_dialog.OnOpenInputFolder();
  EXPECT_TRUE(Rows(m_dialog).empty());
  EXPECT_EQ(m_dialog.PathEdit()->text(), Q(bad.path()));
  EXPECT_EQ(m_dialog.StatusEdit()->text(), "f.gif: 1x1, 4 colours");
  EXPECT_TRUE(std::filesystem::exists(out.PathOf("empty.csv")));
  EXPECT_EQ(out.Read("empty.csv"), "");
}

TEST_F(DialogTest, ReportThatCannotBeWrittenWarnsAndTheListIsFilled) {
  TempFolder folder;
  FillCountsTwoOneThree(folder);
  const std::string path = folder.PathOf("missing/r.csv");
  m_script.folders = {Q(folder.path())};
  m_script.reportPaths = {Q(path)};
  m_dialog.OnOpenInputFolder();
  ASSERT_EQ(m_script.log.size(), 4u);
  EXPECT_EQ(m_script.log[3],
            "warn Failed to write report \"" + path + "\". [path edit: " + folder.path() + "]");
  EXPECT_EQ(Rows(m_dialog).size(), 3u);
}

TEST_F(DialogTest, CancellingTheSurveyEndsTheCommandWithoutReport) {
  TempFolder first;
  first.Write("kept.gif", SimpleGif(0, {4}));
  TempFolder folder;
  FillCountsTwoOneThree(folder);
  folder.WriteText("0.gif", "not a gif, so that the survey stops at a warning");
  m_script.folders = {Q(first.path()), Q(folder.path())};
  m_dialog.OnOpenInputFolder();
  m_script.log.clear();

  m_script.onWarn = [this] { m_dialog.RequestCancel(); };
  m_dialog.OnOpenInputFolder();
  ASSERT_EQ(m_script.log.size(), 2u) << "no save dialog after a cancel";
  EXPECT_TRUE(Rows(m_dialog).empty());
  EXPECT_EQ(m_dialog.StatusEdit()->text(), "kept.gif: 1x1, 2 colours");
}

TEST_F(DialogTest, CopyPutsTheSelectedRowsOnTheClipboardAsReportLines) {
  TempFolder folder;
  FillCountsTwoOneThree(folder);
  m_script.folders = {Q(folder.path())};
  m_dialog.OnOpenInputFolder();
  m_dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dialog));
  m_dialog.List()->setFocus();
  m_dialog.List()->selectRow(0);
  m_dialog.List()->selectionModel()->select(m_dialog.Model().index(2, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QTest::keyClick(m_dialog.List(), Qt::Key_C, Qt::ControlModifier);
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(mime, nullptr);
  EXPECT_EQ(mime->text(), "1, b.gif\r\n3, c.gif, e.gif, f.gif\r\n");
}

TEST(PaletteGroupModel, LongFileListsShowTheirStartAndNoSplitCharacter) {
  std::string files;
  for (int i = 0; i < 5000; ++i) files += (i ? ", " : "") + std::string("caf\xc3\xa9") + std::to_string(i) + ".gif";
  const QString shown = DisplayStart(files, kCellTextBytes);
  EXPECT_TRUE(shown.endsWith(QStringLiteral("…")));
  EXPECT_FALSE(shown.contains(QChar::ReplacementCharacter));
  EXPECT_LE(shown.toUtf8().size(), kCellTextBytes + 3);
  EXPECT_EQ(DisplayStart("bad\xff.gif", kCellTextBytes).size(), 8);
}

// Closes whatever modal window comes up next, the way a person would answer.
class ModalAnswerer {
 public:
  explicit ModalAnswerer(std::function<bool(QWidget*)> answer) : m_answer(std::move(answer)) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal && modal != m_last) {
        if (m_answer(modal)) m_last = modal;
      }
    });
    m_timer.start(20);
  }
  std::vector<std::string> seen;

 private:
  std::function<bool(QWidget*)> m_answer;
  QWidget* m_last = nullptr;
  QTimer m_timer;
};

std::string ScreenshotDir() { return HUEWARD_SCREENSHOT_DIR; }

TEST(RealDialogs, TheProgramsOwnDialogsAndMessageBoxesDriveTheCommand) {
  TempFolder folder;
  folder.Write("a.gif", SimpleGif(0, {1}));
  folder.Write("b.gif", SimpleGif(3, {2, 3, 4}));
  folder.Write("c.gif", SimpleGif(0, {1}));
  folder.WriteText("d.gif", "text");
  TempFolder out;
  std::vector<std::string> seen;

  CPaletteSurveyDlg dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  ModalAnswerer answerer([&](QWidget* modal) {
    if (auto* files = qobject_cast<QFileDialog*>(modal)) {
      seen.push_back(files->windowTitle().toStdString());
      // Typed into the name field, as a person would: the dialog's own
      // listing fills in the background and must not be waited for.
      auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      EXPECT_NE(name, nullptr);
      if (!name) return false;
      if (files->acceptMode() == QFileDialog::AcceptOpen) {
        name->setText(Q(folder.path()));
      } else {
        EXPECT_EQ(files->nameFilters(), QStringList{"CSV files (*.csv)"});
        EXPECT_EQ(files->defaultSuffix(), "csv");
        EXPECT_EQ(QDir(files->directory()).absolutePath(), Q(folder.path()));
        EXPECT_EQ(name->text(), "Hueward Report.csv");
        name->setText(Q(out.PathOf("chosen")));  // without an extension
      }
      static_cast<QDialog*>(files)->accept();
      return true;
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      seen.push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
      EXPECT_EQ(box->icon(), QMessageBox::Warning);
      box->button(QMessageBox::Ok)->click();
      return true;
    }
    return false;
  });
  dialog.OnOpenInputFolder();

  EXPECT_THAT(seen, ElementsAre("Choose a folder containing .gif files.",
                                "Warning: Not a valid GIF file \"" + folder.path() + "/d.gif\".",
                                "Save report..."));
  EXPECT_THAT(Rows(dialog), ElementsAre("1 | b.gif", "2 | a.gif, c.gif"));
  EXPECT_EQ(out.Read("chosen.csv"), "1, b.gif\r\n2, a.gif, c.gif\r\n");

  std::filesystem::create_directories(ScreenshotDir());
  EXPECT_TRUE(dialog.grab().save(QString::fromStdString(ScreenshotDir() + "/main.png")));
}

}  // namespace
