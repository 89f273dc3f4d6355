/*
 * Drives the survey dialog as a user would and checks what it asks, lists, writes and shows. Most
 * tests share a fixture in which a scripted object stands in for the folder, save and message
 * boxes: it gives the answers queued in it and logs each question, so a test queues answers, runs
 * the command, then compares the log, the rows and the edits. One test uses the real dialogs
 * instead, answered by keys and clicks. Files are made in temporary folders before the command
 * runs. The later tests build on the same fixture to check the deep survey, its panel texts and
 * its cancelling.
 */
#include "app/palette_survey_dlg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QUrl>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QSplitter>
#include <QScrollBar>
#include <atomic>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <functional>

#include <QCheckBox>

#include "app/command_line.h"
#include "app/palette_group_view.h"
#include "app/palette_panel.h"
#include "policy/deep_run.h"
#include "policy/palette_texts.h"
#include "survey/deep/deep_texts.h"
#include "survey/platform/mapped_memory.h"
#include "tests/support/gif_parts.h"
#include "tests/support/prompt_answerer.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_files.h"
#include "tests/support/window_input.h"

namespace {

using ::testing::ElementsAre;
using hueward::testing::ClickOn;
using hueward::testing::PressKey;
using hueward::testing::PromptAnswerer;
using hueward::testing::ScriptedDialogs;
using hueward::testing::SimpleGif;
using hueward::testing::TempFolder;
using hueward::testing::TypeText;
using hueward::testing::WaitUntil;

// Reads the bytes as UTF-8, so only text that is valid UTF-8 survives the trip. The test with a
// folder name that is not goes through QFile::decodeName instead.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// The folder a path is in, as the dialog names it.
std::string ParentOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// Reads the model's display text in columns 0 and 1, in row order, so a test compares what the
// view shows. A group of two files reads "2 | a.gif, d.gif".
std::vector<std::string> Rows(const CPaletteSurveyDlg& dialog) {
  std::vector<std::string> rows;
  const PaletteGroupModel& model = dialog.Model();
  for (int row = 0; row < model.rowCount(); ++row) {
    rows.push_back(model.index(row, 0).data().toString().toStdString() + " | " +
                   model.index(row, 1).data().toString().toStdString());
  }
  return rows;
}

// Base of the window tests. Each test gets a new dialog wired to a new script, so answers, log and
// rows never carry over from one test to another.
class DialogTest : public ::testing::Test {
 protected:
  // The path edit exists only once the dialog is built, so the script gets it here, in the
  // constructor's body. Logged warnings then carry "[path edit: ...]", which shows what the window
  // displayed at the moment of the warning.
  DialogTest() : m_dialog(&m_script) { m_script.pathEdit = m_dialog.PathEdit(); }

  // Palettes met as P, Q, R with counts 2, 1, 3, and one file that is not a GIF.
  void FillCountsTwoOneThree(const TempFolder& folder) {
    // SimpleGif's first argument sets the size of the colour table: 0 gives 2 entries, 1 gives 4
    // and 2 gives 8. That is why f.gif, the last valid file by name, leaves "4 colours" in the
    // status edit.
    folder.Write("a.gif", SimpleGif(0, {1}));  // P
    folder.Write("b.gif", SimpleGif(0, {2}));  // Q
    folder.Write("c.gif", SimpleGif(0, {3}));  // R
    folder.Write("d.gif", SimpleGif(0, {1}));  // P
    folder.Write("e.gif", SimpleGif(0, {3}));  // R
    folder.Write("f.gif", SimpleGif(1, {3}));  // R, as 4 colours padded
    // Its name matches but its content does not, so each full survey of this folder logs exactly
    // one warning. Tests that count log entries rely on that.
    folder.WriteText("g.gif", "text");
  }

  // Must stay declared before m_dialog: members are built in this order and destroyed in reverse,
  // so the script exists when the dialog takes its address and is still there while the dialog is
  // taken down.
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
  // The alignment also holds a vertical part; the mask drops it so that only the horizontal one is
  // compared.
  EXPECT_EQ(header->defaultAlignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  EXPECT_EQ(model->rowCount(), 0);
  EXPECT_EQ(m_dialog.List()->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(m_dialog.List()->editTriggers(), QAbstractItemView::NoEditTriggers);
  for (QLineEdit* edit : {m_dialog.PathEdit(), m_dialog.StatusEdit()}) {
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_TRUE(edit->isReadOnly());
  }
  // The window is not shown here, so the application has no focus widget yet. The dialog's own
  // focusWidget() tells which child will have the focus once it is.
  EXPECT_EQ(m_dialog.focusWidget(), m_dialog.PathEdit());
  // One button of the dialog's own, the default; the panel has its own.
  QList<QPushButton*> buttons = m_dialog.findChildren<QPushButton*>();
  // findChildren looks through the whole tree, so it also finds the panel's save button, which has
  // to go before the dialog's own buttons are counted.
  buttons.removeOne(m_dialog.Panel()->SaveButton());
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons.front()->text(), "&Open input folder");
  EXPECT_TRUE(buttons.front()->isDefault());
  EXPECT_EQ(m_dialog.Panel()->SaveButton()->text(), "Save palette...");
}

// The full command with each question answered. The log fixes the order: folder, then a warning
// for the bad file, then the report question, with the list and the report file checked
// afterwards.
TEST_F(DialogTest, RunsFolderThenWarningsThenSaveThenRowsAndReport) {
  TempFolder folder;
  TempFolder out;
  FillCountsTwoOneThree(folder);
  m_script.folders = {Q(folder.path())};
  m_script.reportPaths = {Q(out.PathOf("r.csv"))};

  m_dialog.OnOpenInputFolder();

  // The bracketed folder in the warning proves that the path edit is filled before the survey
  // reports its first problem, not once the command is over.
  EXPECT_THAT(m_script.log,
              ElementsAre("choose folder",
                          "warn Not a valid GIF file \"" + folder.path() + "/g.gif\". [path edit: " +
                              folder.path() + "]",
                          "choose report in " + folder.path()));
  EXPECT_THAT(Rows(m_dialog), ElementsAre("1 | b.gif", "2 | a.gif, d.gif", "3 | c.gif, e.gif, f.gif"));
  // The report has one line per group, smallest count first as in the list, with ", " between the
  // parts and CR LF at each end.
  EXPECT_EQ(out.Read("r.csv"), "1, b.gif\r\n2, a.gif, d.gif\r\n3, c.gif, e.gif, f.gif\r\n");
  EXPECT_EQ(m_dialog.PathEdit()->text(), Q(folder.path()));
  // The status names the last file accepted. g.gif comes later by name but is rejected, and so
  // leaves f.gif's line standing.
  EXPECT_EQ(m_dialog.StatusEdit()->text(), "f.gif: 1x1, 4 colours");
}

// No folder is queued, so each run of the command ends at the folder question and adds just
// "choose folder" to the log. That makes the log a plain count of how often the command was
// started.
TEST_F(DialogTest, KeyboardRunsTheCommandHelpAndClosing) {
  m_dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dialog));
  // Return reaches the default button, though the focus is in the path edit.
  PressKey(&m_dialog, Qt::Key_Return);
  // A mnemonic clicks the button the way a person would see it pressed,
  // after a short animation; wait for the click itself.
  QSignalSpy clicked(m_dialog.OpenButton(), &QPushButton::clicked);
  PressKey(&m_dialog, Qt::Key_O, Qt::AltModifier);
  // The click may have come before PressKey returned, and wait() looks only for a further one, so
  // the count is checked first. Without that check a fast click would cost five seconds and fail
  // the test.
  ASSERT_TRUE(clicked.count() == 1 || clicked.wait(5000));
  PressKey(&m_dialog, Qt::Key_F1);
  EXPECT_THAT(m_script.log, ElementsAre("choose folder", "choose folder",
                                        "inform About GIF Hueward: GIF Hueward " HUEWARD_VERSION));
  PressKey(&m_dialog, Qt::Key_Escape);
  EXPECT_FALSE(m_dialog.isVisible());
  EXPECT_EQ(m_dialog.result(), QDialog::Rejected);
}

TEST_F(DialogTest, CancellingTheFolderChooserChangesNothing) {
  TempFolder folder;
  FillCountsTwoOneThree(folder);
  // A null answer stands for Cancel. The first run fills the window and the second is cancelled,
  // so there is something that could be lost.
  m_script.folders = {Q(folder.path()), std::nullopt};
  m_dialog.OnOpenInputFolder();
  const std::vector<std::string> rows = Rows(m_dialog);
  const QString status = m_dialog.StatusEdit()->text();
  // Cleared so that the comparison below sees the second run alone.
  m_script.log.clear();

  m_dialog.OnOpenInputFolder();
  // Once a folder has been surveyed, the chooser starts in its parent, where its neighbours can be
  // picked. The first question of a new window names no start folder.
  EXPECT_THAT(m_script.log, ElementsAre("choose folder in " + ParentOf(folder.path())));
  EXPECT_EQ(Rows(m_dialog), rows);
  EXPECT_EQ(m_dialog.PathEdit()->text(), Q(folder.path()));
  EXPECT_EQ(m_dialog.StatusEdit()->text(), status);
}

// No report path is queued, so the save question goes unanswered, which counts as a cancel. The
// survey is over by then, and its rows must still be listed.
TEST_F(DialogTest, CancellingTheSaveDialogStillFillsTheList) {
  TempFolder folder;
  FillCountsTwoOneThree(folder);
  m_script.folders = {Q(folder.path())};
  m_dialog.OnOpenInputFolder();
  EXPECT_EQ(Rows(m_dialog).size(), 3u);
  // The suggested name must stay a suggestion: nothing is written under it unless the question is
  // answered.
  EXPECT_FALSE(std::filesystem::exists(folder.PathOf("Hueward Report.csv")));
}

TEST_F(DialogTest, FolderWithoutMatchWarnsOnceAndAsksNoReport) {
  TempFolder first;
  FillCountsTwoOneThree(first);
  TempFolder empty;
  // The name does not end in .gif, so the survey has no file to try. This differs from a folder of
  // bad GIFs, where a report is still asked for.
  empty.WriteText("notes.txt", "no pictures here");
  m_script.folders = {Q(first.path()), Q(empty.path())};
  m_dialog.OnOpenInputFolder();
  m_script.log.clear();

  m_dialog.OnOpenInputFolder();
  EXPECT_THAT(m_script.log, ElementsAre("choose folder in " + ParentOf(first.path()),
                                        "warn No valid files found. [path edit: " + empty.path() + "]"));
  // The first folder's three rows must go, or they would stand beside the second folder's path.
  EXPECT_TRUE(Rows(m_dialog).empty());
}

// The system refuses the survey memory: a box says so, no report is asked
// for, and the next survey works.
TEST_F(DialogTest, ASurveyThatRunsOutOfMemorySaysSoAndTheNextOneWorks) {
  TempFolder folder;
  FillCountsTwoOneThree(folder);
  m_script.folders = {Q(folder.path()), Q(folder.path())};
  {
    // Each request for survey memory is refused while this object lives. The inner block ends it
    // before the second survey, which must get its memory as usual.
    const hueward::RefusePagesForTesting refused([] { return true; });
    m_dialog.OnOpenInputFolder();
  }
  // Guards the back() below, which must not be called on an empty log.
  ASSERT_FALSE(m_script.log.empty());
  // Being the last entry also shows that no report question followed the failure.
  EXPECT_EQ(m_script.log.back(), "warn Out of memory: the survey could not finish. [path edit: " + folder.path() + "]");
  EXPECT_TRUE(Rows(m_dialog).empty());
  m_script.log.clear();
  m_dialog.OnOpenInputFolder();
  EXPECT_THAT(Rows(m_dialog), ElementsAre("1 | b.gif", "2 | a.gif, d.gif", "3 | c.gif, e.gif, f.gif"));
}

TEST_F(DialogTest, SecondRunShowsOnlyTheSecondFolder) {
  TempFolder first;
  FillCountsTwoOneThree(first);
  TempFolder second;
  // A first argument of 2 makes a table of 8 entries, the number expected in the status edit.
  second.Write("only.gif", SimpleGif(2, {9}));
  m_script.folders = {Q(first.path()), Q(second.path())};
  m_dialog.OnOpenInputFolder();
  m_dialog.OnOpenInputFolder();
  EXPECT_THAT(Rows(m_dialog), ElementsAre("1 | only.gif"));
  EXPECT_EQ(m_dialog.StatusEdit()->text(), "only.gif: 1x1, 8 colours");
}

// The classic program kept the earlier folder's status beside the new one,
// which reads as if that file were in the new folder: each survey starts
// with an empty status line.
TEST_F(DialogTest, RunAcceptingNoGifLeavesTheStatusEmptyBesideTheNewFolder) {
  TempFolder first;
  FillCountsTwoOneThree(first);
  TempFolder bad;
  bad.WriteText("bad.gif", "text");
  TempFolder out;
  m_script.folders = {Q(first.path()), Q(bad.path())};
  // Answers are used up in order, one per report question: the first survey's report is cancelled
  // and the second's is written.
  m_script.reportPaths = {std::nullopt, Q(out.PathOf("empty.csv"))};
  m_dialog.OnOpenInputFolder();
  m_dialog.OnOpenInputFolder();
  EXPECT_TRUE(Rows(m_dialog).empty());
  EXPECT_EQ(m_dialog.PathEdit()->text(), Q(bad.path()));
  EXPECT_EQ(m_dialog.StatusEdit()->text(), "");
  // Checked apart from the content, so that an empty report is told from no report at all. A
  // folder whose .gif files are all rejected still gets its file, with no lines in it.
  EXPECT_TRUE(std::filesystem::exists(out.PathOf("empty.csv")));
  EXPECT_EQ(out.Read("empty.csv"), "");
}

TEST_F(DialogTest, AWrittenReportIsSaidUnderTheTotals) {
  TempFolder folder;
  FillCountsTwoOneThree(folder);
  TempFolder out;
  m_script.folders = {Q(folder.path())};
  m_script.reportPaths = {Q(out.PathOf("r.csv"))};
  m_dialog.OnOpenInputFolder();
  const std::string totals = m_dialog.Totals()->text().toStdString();
  // The folder has seven .gif files, but g.gif was rejected: six files remain, in the three groups
  // P, Q and R.
  EXPECT_THAT(totals, ::testing::StartsWith("3 palettes in 6 GIF files"));
  EXPECT_THAT(totals, ::testing::EndsWith("\nReport saved to \"" + out.PathOf("r.csv") + "\"."));
}

TEST_F(DialogTest, ReportThatCannotBeWrittenWarnsAndTheListIsFilled) {
  TempFolder folder;
  FillCountsTwoOneThree(folder);
  // The folder "missing" is never made, so opening the report for writing must fail.
  const std::string path = folder.PathOf("missing/r.csv");
  m_script.folders = {Q(folder.path())};
  m_script.reportPaths = {Q(path)};
  m_dialog.OnOpenInputFolder();
  // The four entries are the folder question, the warning about g.gif, the report question and the
  // failed write. The assertion stops the test before log[3] could be read past the end.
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
  // "0" sorts before the letters, so this file's warning comes first and the cancel arrives before
  // a palette is found.
  folder.WriteText("0.gif", "not a gif, so that the survey stops at a warning");
  m_script.folders = {Q(first.path()), Q(folder.path())};
  m_dialog.OnOpenInputFolder();
  m_script.log.clear();

  // Runs inside the script's answer to a warning, so the cancel reaches the dialog in the middle
  // of the survey. It is set after the first run, which must finish normally.
  m_script.onWarn = [this] { m_dialog.RequestCancel(); };
  m_dialog.OnOpenInputFolder();
  // The folder question and the warning about 0.gif. With g.gif's own warning absent, this also
  // shows that the survey did not go on to the end.
  ASSERT_EQ(m_script.log.size(), 2u) << "no save dialog after a cancel";
  EXPECT_TRUE(Rows(m_dialog).empty());
  // The earlier folder's status is not shown beside this one.
  EXPECT_EQ(m_dialog.StatusEdit()->text(), "");
}

TEST_F(DialogTest, CopyPutsTheSelectedRowsOnTheClipboardAsReportLines) {
  TempFolder folder;
  FillCountsTwoOneThree(folder);
  m_script.folders = {Q(folder.path())};
  m_dialog.OnOpenInputFolder();
  m_dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dialog));
  PressKey(&m_dialog, Qt::Key_Tab);
  // The keys below act on the list only if Tab has really moved the focus there, so the test stops
  // here if it has not.
  ASSERT_EQ(QApplication::focusWidget(), m_dialog.List());
  // Builds a selection with a gap by keys alone: Home takes row 0, Shift+End extends it to row 2,
  // Ctrl+Up moves to row 1 without changing the selection, and Ctrl+Space takes that row out. Rows
  // 0 and 2 remain.
  PressKey(&m_dialog, Qt::Key_Home);
  PressKey(&m_dialog, Qt::Key_End, Qt::ShiftModifier);
  PressKey(&m_dialog, Qt::Key_Up, Qt::ControlModifier);
  PressKey(&m_dialog, Qt::Key_Space, Qt::ControlModifier);  // the middle row out
  PressKey(&m_dialog, Qt::Key_C, Qt::ControlModifier);
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(mime, nullptr);
  // The same form as the report file, CR LF included, so copied lines and report lines can be
  // mixed. The unselected "2, a.gif, d.gif" must be absent.
  EXPECT_EQ(mime->text(), "1, b.gif\r\n3, c.gif, e.gif, f.gif\r\n");
}

TEST(PaletteGroupModel, LongFileListsShowTheirStartAndNoSplitCharacter) {
  std::string files;
  // Each "é" is two bytes in UTF-8, so a cut made by byte count can fall in the middle of one. The
  // 5000 names come to more than 70,000 bytes, which is well over the limit.
  for (int i = 0; i < 5000; ++i) files += (i ? ", " : "") + std::string("caf\xc3\xa9") + std::to_string(i) + ".gif";
  const QString shown = DisplayStart(files, kCellTextBytes);
  EXPECT_TRUE(shown.endsWith(QStringLiteral("…")));
  EXPECT_FALSE(shown.contains(QChar::ReplacementCharacter));
  // The three extra bytes are the ellipsis in UTF-8; the text before it must keep within the limit
  // by itself.
  EXPECT_LE(shown.toUtf8().size(), kCellTextBytes + 3);
  // A byte that is no UTF-8 becomes one replacement character: b, a, d, that character, and the
  // four of ".gif" make 8.
  EXPECT_EQ(DisplayStart("bad\xff.gif", kCellTextBytes).size(), 8);
}

std::string ScreenshotDir() { return HUEWARD_SCREENSHOT_DIR; }

// Types a path into a file dialog's name field and accepts it, by keys.
void AnswerFileDialog(QFileDialog* files, const QString& path) {
  auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  // An ASSERT leaves only the function it is in, so a missing edit ends this helper and marks the
  // failure while the calling test runs on. The macro also needs the function to return void.
  ASSERT_NE(name, nullptr);
  ClickOn(name);
  // Selects any suggested name, so that the typed path replaces it instead of being added to it.
  PressKey(files, Qt::Key_A, Qt::ControlModifier);
  TypeText(files, path);
  PressKey(files, Qt::Key_Return);
}

// The whole command through the program's own dialogs and message boxes,
// each answered by keys and clicks longer after it appears than the progress
// delay, as a person would: no box may be covered, blocked or left open.
TEST(RealDialogs, TheProgramsOwnDialogsAndMessageBoxesDriveTheCommandAtAPersonsPace) {
  TempFolder folder;
  folder.Write("a.gif", SimpleGif(0, {1}));
  folder.Write("b.gif", SimpleGif(3, {2, 3, 4}));
  folder.Write("c.gif", SimpleGif(0, {1}));
  // Three bad files are needed to see the check box at work: the first gets its own box, and the
  // other two are told of together as "2 more files".
  folder.WriteText("d.gif", "text");
  folder.WriteText("e.gif", "text");
  folder.WriteText("f.gif", "text");
  TempFolder out;

  CPaletteSurveyDlg dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // Each prompt is answered 700 ms after it appears. The callback tells the prompts apart by type,
  // and the two file dialogs by their accept mode: choosing a folder opens, the report saves.
  PromptAnswerer answerer(700, [&](QWidget* prompt) {
    if (auto* files = qobject_cast<QFileDialog*>(prompt)) {
      if (files->acceptMode() == QFileDialog::AcceptOpen) {
        AnswerFileDialog(files, Q(folder.path()));
        return;
      }
      EXPECT_EQ(files->nameFilters(), QStringList{"CSV files (*.csv)"});
      EXPECT_EQ(files->defaultSuffix(), "csv");
      EXPECT_EQ(QDir(files->directory()).absolutePath(), Q(folder.path()));
      EXPECT_EQ(files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), "Hueward Report.csv");
      // The default suffix must complete the name, which is why the report is read back below as
      // chosen.csv.
      AnswerFileDialog(files, Q(out.PathOf("chosen")));  // without an extension
      return;
    }
    auto* box = qobject_cast<QMessageBox*>(prompt);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    // The first bad file's box: no more warnings about this survey's files.
    if (box->checkBox()) ClickOn(box->checkBox());
    PressKey(box, Qt::Key_Return);
  });
  PressKey(&dialog, Qt::Key_Return);
  // Waits for both the rows and the four prompts, so that neither check below runs while the
  // command is still on its way. The limit of 30 seconds leaves room for the answering delays.
  ASSERT_TRUE(WaitUntil([&] { return dialog.Model().rowCount() > 0 && answerer.seen.size() >= 4; }, 30000));

  EXPECT_THAT(answerer.seen, ElementsAre("Choose a folder containing .gif files.",
                                         "Warning: Not a valid GIF file \"" + folder.path() + "/d.gif\".",
                                         "Warning: 2 more files could not be used.", "Save report..."));
  // Beyond the order of the prompts, none may have been hidden by another window or left
  // unanswered.
  EXPECT_THAT(answerer.covered, ::testing::IsEmpty());
  EXPECT_THAT(answerer.stuck, ::testing::IsEmpty());
  EXPECT_THAT(Rows(dialog), ElementsAre("1 | b.gif", "2 | a.gif, c.gif"));
  EXPECT_EQ(out.Read("chosen.csv"), "1, b.gif\r\n2, a.gif, c.gif\r\n");

  // Saving an image does not make the folder it goes to, so the folder is made first.
  std::filesystem::create_directories(ScreenshotDir());
  EXPECT_TRUE(dialog.grab().save(QString::fromStdString(ScreenshotDir() + "/main.png")));
}

TEST_F(DialogTest, TabWalksThePathEditTheListTheButtonTheDeepBoxAndTheStatusEdit) {
  m_dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dialog));
  // The classic dialog's order, the box after the button it changes, then
  // the palette panel's.
  const std::vector<QWidget*> order = {m_dialog.PathEdit(),       m_dialog.List(),          m_dialog.OpenButton(),
                                       m_dialog.DeepBox(),        m_dialog.StatusEdit(),    m_dialog.Panel()->Grid(),
                                       m_dialog.Panel()->Files(), m_dialog.Panel()->SaveButton()};
  m_dialog.Panel()->SaveButton()->setEnabled(true);  // a disabled button takes no focus
  ASSERT_EQ(QApplication::focusWidget(), order[0]);
  // The remainder closes the circle: with eight widgets, step 8 gives order[0], the path edit
  // again.
  for (std::size_t step = 1; step <= order.size(); ++step) {
    PressKey(&m_dialog, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), order[step % order.size()]) << "Tab " << step;
  }
  for (std::size_t step = 1; step <= order.size(); ++step) {
    PressKey(&m_dialog, Qt::Key_Backtab, Qt::ShiftModifier);
    // Counts backwards from the path edit: step 1 gives (8 - 1) % 8 = 7, the save button, and step
    // 8 gives 0, back at the start.
    EXPECT_EQ(QApplication::focusWidget(), order[(order.size() - step) % order.size()]) << "Shift+Tab " << step;
  }
}

TEST_F(DialogTest, ChoosingRowsNeverScrollsTheNamesOutOfView) {
  TempFolder folder;
  // Adding 100 keeps the numbers three digits long, so order by name and order by number agree.
  // Each file has a colour of its own, which gives 60 groups and so 60 rows.
  for (int i = 0; i < 60; ++i) folder.Write("frame" + std::to_string(100 + i) + ".gif", SimpleGif(0, {std::uint8_t(i)}));
  m_script.folders = {Q(folder.path())};
  m_dialog.OnOpenInputFolder();
  m_dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dialog));
  PaletteGroupView* list = m_dialog.List();
  // The columns take 40 + 1000 pixels. A wider view would have nothing to scroll sideways, and the
  // checks below would pass without proving anything.
  ASSERT_LT(list->viewport()->width(), 1040) << "the view must be narrower than its columns";
  // Works out the point at the moment of the click, so it is right even after an earlier action
  // has scrolled the rows.
  const auto rowPoint = [&](int row) {
    return QPoint(list->columnViewportPosition(1) + 30, list->rowViewportPosition(row) + 4);
  };
  // Every entry makes a row current in its own way, by mouse, by keys or by focus, and each could
  // make a view scroll to show the whole wide cell. The actions run in order on one list, so the
  // later ones start from where the earlier ones left it.
  const std::vector<std::pair<const char*, std::function<void()>>> actions = {
      {"click in Files", [&] { ClickOn(list->viewport(), Qt::LeftButton, rowPoint(2)); }},
      {"right-click", [&] {
         // The context menu it opens is closed as a person would.
         QTimer::singleShot(50, [] {
           // Runs from a timer set before the right-click, because an open menu can hold up the
           // call that opened it. When no menu is open, nothing happens.
           if (QWidget* menu = QApplication::activePopupWidget()) PressKey(menu, Qt::Key_Escape);
         });
         ClickOn(list->viewport(), Qt::RightButton, rowPoint(3));
       }},
      {"Down", [&] { PressKey(list, Qt::Key_Down); }},
      {"Right", [&] { PressKey(list, Qt::Key_Right); }},
      {"End", [&] { PressKey(list, Qt::Key_End); }},
      {"Home", [&] { PressKey(list, Qt::Key_Home); }},
      {"Page Down", [&] { PressKey(list, Qt::Key_PageDown); }},
      {"Page Up", [&] { PressKey(list, Qt::Key_PageUp); }},
      {"Tab into the list", [&] {
         m_dialog.PathEdit()->setFocus();
         PressKey(&m_dialog, Qt::Key_Tab);
       }},
  };
  for (const auto& [name, act] : actions) {
    SCOPED_TRACE(name);
    act();
    // Lets queued layout and scrolling finish before the positions are read.
    QApplication::processEvents();
    EXPECT_EQ(list->horizontalScrollBar()->value(), 0);
    // With no sideways scroll the second column starts where the 40 pixels of the first one end.
    EXPECT_EQ(list->columnViewportPosition(1), 40);
  }
  // Home goes to row 0, Page Down leaves it, Page Up returns, and entering by Tab keeps the
  // current row.
  EXPECT_EQ(list->currentIndex().row(), 0) << "Home and Page Up lead back to the first row";
  PressKey(list, Qt::Key_End);
  EXPECT_EQ(list->currentIndex().row(), 59) << "End goes to the last row";
  EXPECT_EQ(list->horizontalHeader()->sectionSize(1), 1000);
  EXPECT_GT(list->horizontalScrollBar()->maximum(), 0) << "long lines can still be scrolled to";
}

TEST_F(DialogTest, TickingTheCheckBoxLeavesOneCountInsteadOfABoxPerFile) {
  TempFolder folder;
  folder.Write("a.gif", SimpleGif(0, {1}));
  for (const char* name : {"b.gif", "c.gif", "d.gif", "e.gif", "f.gif"}) folder.WriteText(name, "text");
  m_script.folders = {Q(folder.path()), Q(folder.path())};
  // The script ticks the box on the second warning. Of five bad files, b and c get boxes of their
  // own and the other three end up in the one closing count.
  m_script.silenceAfter = 2;
  m_dialog.OnOpenInputFolder();
  const std::string edit = " [path edit: " + folder.path() + "]";
  EXPECT_THAT(m_script.log, ElementsAre("choose folder", "warn Not a valid GIF file \"" + folder.PathOf("b.gif") + "\"." + edit,
                                        "warn Not a valid GIF file \"" + folder.PathOf("c.gif") + "\"." + edit,
                                        "warn 3 more files could not be used." + edit,
                                        "choose report in " + folder.path()));
  // The next survey warns again.
  m_script.log.clear();
  m_dialog.OnOpenInputFolder();
  // One folder question, five warnings and one report question. Had the silence lasted into this
  // survey, there would be fewer entries.
  EXPECT_EQ(m_script.log.size(), 7u);
}

TEST_F(DialogTest, AFolderNameThatIsNotUtf8SaysSoInsteadOfFindingNothing) {
  TempFolder parent;
  // A lone 0xE9 byte is not valid UTF-8, though the file system takes it as part of a name.
  const std::string bytes = parent.PathOf("caf\xe9");
  ASSERT_TRUE(std::filesystem::create_directory(bytes));
  // What a file dialog gives for it: the name as text, with a replacement character.
  const QString shown = QFile::decodeName(QByteArray::fromStdString(bytes));
  // Confirms the premise: the decoded text has lost the real byte and can no longer lead to the
  // folder, which would otherwise look as if it held no files.
  ASSERT_TRUE(shown.contains(QChar::ReplacementCharacter));
  m_script.folders = {shown};
  m_dialog.OnOpenInputFolder();
  ASSERT_EQ(m_script.log.size(), 2u);
  // The message can show only the decoded name, replacement character included, so the expected
  // text is built from shown and not from bytes.
  EXPECT_EQ(m_script.log[1], "warn Cannot open the folder \"" + shown.toStdString() +
                                 "\": its name is not valid UTF-8. hueward-survey can survey it. [path edit: " +
                                 shown.toStdString() + "]");
}

// Checks the parsing alone, with no window. The first argument in each list is the program's name,
// and a single folder is allowed after it: two are a usage error, as is an unknown option.
TEST(DialogArguments, FolderHelpVersionAndUsageErrors) {
  using Action = DialogArguments::Action;
  const std::vector<std::pair<QStringList, Action>> cases = {
      {{"hueward"}, Action::kShow},
      {{"hueward", "/pics"}, Action::kShow},
      {{"hueward", "--help"}, Action::kHelp},
      {{"hueward", "-h"}, Action::kHelp},
      {{"hueward", "--version"}, Action::kVersion},
      {{"hueward", "--bogus"}, Action::kUsageError},
      {{"hueward", "/a", "/b"}, Action::kUsageError},
  };
  for (const auto& [arguments, action] : cases) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    const DialogArguments parsed = ParseDialogArguments(arguments);
    EXPECT_EQ(parsed.action, action);
    // Only the usage errors have to explain themselves; the other cases make no demand on the
    // error text.
    if (action == Action::kUsageError) {
      EXPECT_FALSE(parsed.error.isEmpty());
    }
  }
  EXPECT_EQ(ParseDialogArguments({"hueward", "/pics"}).folder, "/pics");
  EXPECT_TRUE(DialogHelpText().startsWith("usage: hueward [FOLDER]\n"));
}

TEST_F(DialogTest, AFolderGivenAtStartIsSurveyedAsIfChosen) {
  TempFolder folder;
  FillCountsTwoOneThree(folder);
  m_dialog.show();
  // Takes the same path as a chosen folder, minus the question: the log starts at the warning,
  // with no "choose folder" before it.
  m_dialog.OpenFolder(Q(folder.path()));
  EXPECT_THAT(m_script.log, ElementsAre("warn Not a valid GIF file \"" + folder.path() + "/g.gif\". [path edit: " +
                                            folder.path() + "]",
                                        "choose report in " + folder.path()));
  EXPECT_EQ(Rows(m_dialog).size(), 3u);
}

TEST_F(DialogTest, AStartPathThatIsNotAFolderFindsNothingAndTheWindowStays) {
  TempFolder folder;
  folder.Write("a.gif", SimpleGif(0, {1}));
  m_dialog.show();
  // An existing file and a path that does not exist must end alike: one warning, the path shown in
  // the edit, no report question and the window still open.
  for (const std::string& path : {folder.PathOf("a.gif"), folder.PathOf("missing")}) {
    SCOPED_TRACE(path);
    m_script.log.clear();
    m_dialog.OpenFolder(Q(path));
    EXPECT_THAT(m_script.log, ElementsAre("warn No valid files found. [path edit: " + path + "]"));
    EXPECT_TRUE(m_dialog.isVisible());
  }
}

TEST_F(DialogTest, AFolderDroppedOnTheWindowIsSurveyed) {
  TempFolder folder;
  FillCountsTwoOneThree(folder);
  m_dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dialog));
  // Drag and drop events keep only a pointer to their data, so mime has to outlive each event that
  // is sent with it.
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(Q(folder.path()))});
  const QPoint at = m_dialog.rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&m_dialog, &enter);
  // In a real drag, a window is sent the drop only if it has accepted the drag first, so the
  // answer to this event matters by itself.
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&m_dialog, &drop);
  // Waits instead of checking at once, so the test does not depend on the survey being finished
  // when the drop event returns.
  ASSERT_TRUE(WaitUntil([&] { return Rows(m_dialog).size() == 3u; }));
  EXPECT_EQ(m_script.log.back(), "choose report in " + folder.path());
  // A file is not a folder: not taken.
  QMimeData file;
  // The file is real and even a valid GIF, so the refusal can only come from its not being a
  // folder.
  file.setUrls({QUrl::fromLocalFile(Q(folder.PathOf("a.gif")))});
  QDragEnterEvent refused(at, Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&m_dialog, &refused);
  EXPECT_FALSE(refused.isAccepted());
}

TEST_F(DialogTest, SaveDialogStartsBesideAFolderTooLargeToShow) {
  TempFolder folder;
  folder.Write("a.gif", SimpleGif(0, {1}));
  // These names do not end in .gif, so they add entries without adding warnings. Together with
  // a.gif they bring the folder just above the limit.
  for (std::size_t i = 0; i < kLargeFolderEntries; ++i) folder.WriteText(std::to_string(i), "");
  m_script.folders = {Q(folder.path())};
  m_dialog.OnOpenInputFolder();
  EXPECT_THAT(m_script.log, ElementsAre("choose folder", "choose report in " + ParentOf(folder.path())));
  // The limit itself still counts as small enough: with exactly kLargeFolderEntries entries the
  // save dialog starts in the folder, and above that in its parent.
  EXPECT_EQ(ReportStartFolder(QStringLiteral("/pics/small"), kLargeFolderEntries), "/pics/small");
}

// The report goes to a pipe whose reader reads only once the window has
// handled an event after the save dialog: written on the window's thread,
// it would wait for a reader that waits for the window.
TEST_F(DialogTest, TheWindowStaysLiveWhileTheReportIsWritten) {
  TempFolder folder;
  // Enough groups to fill the pipe's buffer several times.
  for (int i = 0; i < 4000; ++i) {
    // The low and high bytes of i go into the palette, so all 4000 differ: i = 300 gives 44 and 1.
    // Each group's report line is "1, ", a name of 33 characters and CR LF, 38 bytes, or 152,000
    // in all.
    folder.Write("frame-with-a-long-name-" + std::to_string(100000 + i) + ".gif",
                 SimpleGif(2, {std::uint8_t(i), std::uint8_t(i >> 8)}));
  }
  TempFolder out;
  const std::string pipe = out.PathOf("report.csv");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Opening a pipe for reading normally waits for a writer. O_NONBLOCK returns at once, so the
  // reader is in place before the command starts and the report's writer will not be held up when
  // it opens the pipe.
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  m_script.folders = {Q(folder.path())};
  m_script.reportPaths = {Q(pipe)};

  // Set on the window's thread and read on the draining one, hence atomic. reportAsked below stays
  // on the window's thread and needs no such care.
  std::atomic<bool> windowTicked{false};
  bool reportAsked = false;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    // Every file is valid, so the second log entry can only be the report question. Once seen it
    // stays noted, and a tick from then on proves that the window is handling events after the
    // save dialog.
    reportAsked = reportAsked || m_script.log.size() >= 2;
    if (reportAsked) windowTicked = true;
  });
  tick.start(5);
  std::string received;
  // Plays the slow reader. It leaves the pipe untouched until the window has ticked, so a report
  // this long fills the pipe and has to wait. The 20 second limit turns a frozen window into a
  // failed test instead of one that never ends.
  std::thread drain([&] {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!windowTicked && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Clears O_NONBLOCK, so that from here on read() waits for data while a writer has the pipe
    // open, instead of failing because none is ready.
    fcntl(reader, F_SETFL, 0);
    char buffer[65536];
    for (;;) {
      // More than 0 is data, 0 means that no writer has the pipe open, and less than 0 is an
      // error. A 0 ends the loop only after something has been received.
      const ssize_t got = read(reader, buffer, sizeof buffer);
      if (got > 0) {
        received.append(buffer, got);
        continue;
      }
      // A pipe no writer has opened yet reads as ended: the window may tick
      // between the save dialog's answer and the writer's open.
      if (got < 0 || !received.empty() || std::chrono::steady_clock::now() >= giveUp) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  m_dialog.OnOpenInputFolder();
  // Taken as soon as the command returns, because what counts is whether the tick came while the
  // command was running.
  const bool tickedWhileWriting = windowTicked;
  drain.join();
  // Closed only after the join, since the draining thread reads from it until then.
  close(reader);
  EXPECT_TRUE(tickedWhileWriting) << "the window took no event while the report was written";
  // One line per group: the report must arrive whole, however slowly it was read.
  EXPECT_EQ(std::count(received.begin(), received.end(), '\n'), 4000);
}

}  // namespace

namespace {

// The widths of the list and of the panel's side of the splitter.
std::pair<int, int> PaneWidths(const CPaletteSurveyDlg& dialog) {
  // value() gives 0 for an index that is not there, so the pair is filled even if the splitter has
  // fewer panes.
  const QList<int> sizes = dialog.Splitter()->sizes();
  return {sizes.value(0), sizes.value(1)};
}

// Whether widget lies wholly inside dialog's area, and is shown.
bool InView(const QWidget* widget, const QWidget* dialog) {
  // Moves the widget's rectangle into the dialog's coordinates, since a nested widget's own
  // position is relative to its parent.
  const QRect area(widget->mapTo(dialog, QPoint(0, 0)), widget->size());
  return widget->isVisible() && dialog->rect().contains(area);
}

}  // namespace

// 1920 x 1080 at twice the scale is 960 x 540 logical pixels: the window can
// be made that small, its button still in view, and opens within the screen.
TEST_F(DialogTest, TheWindowFitsASmallScreenWithItsButtonInView) {
  TempFolder folder;
  FillCountsTwoOneThree(folder);
  m_script.folders = {Q(folder.path())};
  m_dialog.OnOpenInputFolder();
  const QSize least = m_dialog.minimumSizeHint();
  // Compares the inside of the window: the frame drawn around it also takes room on the screen, so
  // its allowance is taken off first.
  EXPECT_LE(least.width(), 960 - kFrameAllowance.width());
  EXPECT_LE(least.height(), 540 - kFrameAllowance.height());
  const QRect screen = m_dialog.screen()->availableGeometry();
  EXPECT_LE(m_dialog.width(), screen.width() - kFrameAllowance.width());
  EXPECT_LE(m_dialog.height(), screen.height() - kFrameAllowance.height());
  m_dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dialog));
  // Goes from roomy to tight and ends at the smallest size that the window itself asks for.
  for (const QSize size : {QSize(944, 492), QSize(640, 400), least}) {
    SCOPED_TRACE(size.width());
    m_dialog.resize(size);
    QApplication::processEvents();
    // A size below the minimum is raised to it, each side on its own: if least were 700 x 380,
    // asking for 640 x 400 would give 700 x 400.
    EXPECT_EQ(m_dialog.size(), size.expandedTo(least));
    for (const QWidget* widget : std::initializer_list<const QWidget*>{
             m_dialog.OpenButton(), m_dialog.StatusEdit(), m_dialog.Totals(), m_dialog.PathEdit()}) {
      EXPECT_TRUE(InView(widget, &m_dialog)) << widget->metaObject()->className();
    }
    EXPECT_GT(PaneWidths(m_dialog).second, 0) << "the panel is still there, scrolled";
  }
  // The panel can be dragged shut, the list cannot; nothing is kept of it.
  EXPECT_TRUE(m_dialog.Splitter()->isCollapsible(1));
  EXPECT_FALSE(m_dialog.Splitter()->isCollapsible(0));
  // Does by code what dragging the handle to the edge does: the list gets the whole width and the
  // panel none.
  m_dialog.Splitter()->setSizes({m_dialog.Splitter()->width(), 0});
  QApplication::processEvents();
  EXPECT_EQ(PaneWidths(m_dialog).second, 0);
  EXPECT_TRUE(InView(m_dialog.OpenButton(), &m_dialog));
}

// Narrowed, both sides give up space; widened, the list gains the most and
// the panel gains too.
TEST_F(DialogTest, TheListTakesMostOfTheSpaceAndThePanelSome) {
  m_dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dialog));
  m_dialog.resize(900, 500);
  QApplication::processEvents();
  // The widths at 900 pixels are the reference for both comparisons below, the narrow one and the
  // wide one.
  const auto [list, panel] = PaneWidths(m_dialog);
  m_dialog.resize(m_dialog.minimumSizeHint().width(), 500);
  QApplication::processEvents();
  const auto [narrowList, narrowPanel] = PaneWidths(m_dialog);
  EXPECT_LT(narrowList, list);
  EXPECT_LT(narrowPanel, panel) << "the panel shrinks as well as the list";
  m_dialog.resize(1900, 1000);
  QApplication::processEvents();
  const auto [wideList, widePanel] = PaneWidths(m_dialog);
  EXPECT_GT(widePanel, panel) << "the panel grows too";
  // Of the width gained between 900 and 1900 pixels, the list must take more than half.
  EXPECT_GT(wideList - list, widePanel - panel) << "the list gets the space first";
}

// "Count" keeps its 40 pixels and is read whole, a row selected or not.
TEST_F(DialogTest, TheCountHeadingFitsItsColumnWithARowSelected) {
  TempFolder folder;
  FillCountsTwoOneThree(folder);
  m_script.folders = {Q(folder.path())};
  m_dialog.OnOpenInputFolder();
  m_dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dialog));
  QHeaderView* header = m_dialog.List()->horizontalHeader();
  // The selection is the point of the test: the heading of a selected column can be highlighted,
  // and bold text is wider.
  ASSERT_TRUE(m_dialog.List()->selectionModel()->hasSelection());
  EXPECT_EQ(header->sectionSize(PaletteGroupModel::kCountColumn), 40);
  // A highlighted heading is drawn bold.
  QFont drawn = header->font();
  drawn.setBold(header->highlightSections());
  const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
  // The text at its widest plus the style's margin on both sides has to fit into the fixed 40
  // pixels.
  EXPECT_LE(QFontMetrics(drawn).horizontalAdvance(QStringLiteral("Count")) + 2 * margin, 40);
}

// The panel shows what is selected: after a survey the first group, with the
// names in view; the row the keyboard arrives on; two rows compared.
TEST_F(DialogTest, ThePanelShowsTheSelectedRowsAndTheKeyboardsRowIsFramedWhole) {
  TempFolder folder;
  FillCountsTwoOneThree(folder);
  m_script.folders = {Q(folder.path())};
  m_dialog.OnOpenInputFolder();
  m_dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dialog));
  PaletteGroupView* list = m_dialog.List();
  QItemSelectionModel* selection = list->selectionModel();
  // Sorted because the selection model gives rows in the order of its ranges, which depends on how
  // they were selected.
  const auto selectedRows = [&] {
    std::vector<int> rows;
    for (const QModelIndex& index : selection->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  EXPECT_THAT(selectedRows(), ElementsAre(0));
  EXPECT_EQ(list->currentIndex().row(), 0);
  // The pair holds the row shown and the row it is compared with, -1 standing for none. Here the
  // first group is shown alone.
  EXPECT_EQ(m_dialog.ShownRows(), std::make_pair(0, -1));
  EXPECT_EQ(m_dialog.Panel()->FileCountText(), "1 file");
  EXPECT_EQ(list->horizontalScrollBar()->value(), 0);

  // With nothing selected, the first Tab selects the row it shows.
  selection->clearSelection();
  // clearSelection() leaves the current index as it is, so that is reset on its own; NoUpdate
  // keeps this step from selecting anything.
  selection->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
  EXPECT_EQ(m_dialog.ShownRows(), std::make_pair(-1, -1));
  m_dialog.PathEdit()->setFocus();
  PressKey(&m_dialog, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), list);
  EXPECT_THAT(selectedRows(), ElementsAre(list->currentIndex().row()));
  EXPECT_EQ(m_dialog.ShownRows(), std::make_pair(list->currentIndex().row(), -1));

  // The frame runs across the whole row, to the view's right edge.
  PressKey(list, Qt::Key_Down);
  EXPECT_EQ(m_dialog.ShownRows(), std::make_pair(1, -1));
  const QRect frame = list->CurrentRowFrame();
  EXPECT_EQ(frame.left(), 0);
  EXPECT_EQ(frame.width(), list->viewport()->width());
  const QImage drawn = list->viewport()->grab().toImage();
  // The colour the frame is expected in; the pixels below are compared with it.
  const QColor ink = list->palette().color(QPalette::Active, QPalette::Text);
  // The middle of the left edge, of the right edge and of the top edge. A frame drawn around one
  // cell only would miss at least one of them.
  for (const QPoint point : {QPoint(0, frame.center().y()), QPoint(frame.right(), frame.center().y()),
                             QPoint(frame.center().x(), frame.top())}) {
    SCOPED_TRACE(point.x());
    // The grabbed image is in device pixels: at twice the scale, the logical point (100, 10) is
    // pixel (200, 20).
    EXPECT_EQ(drawn.pixelColor(point * drawn.devicePixelRatio()).rgb(), ink.rgb());
  }

  // Shift+Down: two rows, compared; a third (Ctrl+click) shows the keyboard's.
  PressKey(list, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_THAT(selectedRows(), ElementsAre(1, 2));
  EXPECT_EQ(m_dialog.ShownRows(), std::make_pair(1, 2));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    QPoint(list->columnViewportPosition(1) + 20, list->rowViewportPosition(0) + 4));
  EXPECT_THAT(selectedRows(), ElementsAre(0, 1, 2));
  // A comparison takes exactly two rows. With three selected, the panel falls back to the current
  // row, which the Ctrl+click has just moved to row 0.
  EXPECT_EQ(m_dialog.ShownRows(), std::make_pair(0, -1));
  EXPECT_EQ(list->horizontalScrollBar()->value(), 0);
}

// A long row's tooltip wraps, a long name too, and stays on the screen.
TEST_F(DialogTest, ALongRowsTooltipWrapsWithinTheScreen) {
  TempFolder folder;
  // 244 bytes with the extension, within the usual limit of 255 for a file name. It has no space
  // at which a line could break.
  const std::string longName = std::string(240, 'a') + ".gif";  // listed first
  folder.Write(longName, SimpleGif(0, {1}));
  // The same palette as the long name, so all 401 files fall into one group and its tooltip has
  // far more text than fits.
  for (int i = 0; i < 400; ++i) folder.Write("frame " + std::to_string(1000 + i) + ".gif", SimpleGif(0, {1}));
  m_script.folders = {Q(folder.path())};
  m_dialog.OnOpenInputFolder();
  m_dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dialog));
  const QString tip = m_dialog.Model().index(0, PaletteGroupModel::kFilesColumn).data(Qt::ToolTipRole).toString();
  // Qt wraps a tooltip's lines only when its text is rich text, so plain text here would run off
  // the screen.
  ASSERT_TRUE(Qt::mightBeRichText(tip));
  // U+200B has no width but allows a line to break at it, which lets even an unbroken name wrap.
  EXPECT_TRUE(tip.contains(QChar(0x200B))) << "the long name may break";
  const QPoint at = m_dialog.List()->viewport()->mapToGlobal(QPoint(60, 5));
  QToolTip::showText(at, tip, m_dialog.List()->viewport());
  QWidget* shown = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      // QTipLabel is Qt's internal tooltip window, which has no public type, so it is looked for
      // by class name among the top-level widgets.
      if (widget->inherits("QTipLabel") && widget->isVisible()) shown = widget;
    }
    return shown != nullptr;
  }));
  const QRect screen = m_dialog.screen()->geometry();
  EXPECT_TRUE(screen.contains(shown->geometry())) << shown->width() << "x" << shown->height();
  // The same 960 x 540 small screen as in the window test, so the tooltip is held to it even when
  // the test runs on a larger one.
  EXPECT_LE(shown->width(), 960);
  EXPECT_LE(shown->height(), 540 - kFrameAllowance.height());
  QToolTip::hideText();
}

// `hueward pics` from the folder above shows, and surveys, the whole path.
TEST_F(DialogTest, ARelativeFolderIsShownByItsWholePath) {
  TempFolder parent;
  const std::string folder = parent.PathOf("pics");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  parent.Write("pics/a.gif", SimpleGif(0, {1}));
  // The current folder belongs to the whole process, so it is kept here and put back at the end
  // for the tests that run afterwards.
  const QString kept = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(Q(parent.path())));
  // A plain name, one with "./" and a trailing slash, and one with a detour through "..": all
  // three must come out as the same absolute path.
  for (const QString& named : {QStringLiteral("pics"), QStringLiteral("./pics/"), QStringLiteral("pics/../pics")}) {
    SCOPED_TRACE(named.toStdString());
    m_script.log.clear();
    m_dialog.OpenFolder(named);
    EXPECT_EQ(m_dialog.PathEdit()->text(), Q(folder));
    EXPECT_THAT(Rows(m_dialog), ElementsAre("1 | a.gif"));
    EXPECT_THAT(m_script.log, ElementsAre("choose report in " + folder));
  }
  QDir::setCurrent(kept);
}

// The deep survey, asked for by the box beside the button.
namespace {

using hueward::testing::Bytes;
using hueward::testing::Frame;
using hueward::testing::GifStart;
using hueward::testing::Lzw;

// A 1 x 2 GIF89a whose four-entry table is table and whose two pixels are
// both entry 0; transparent, when not negative, is the transparent entry of
// its one frame's Graphic Control Extension.
Bytes TwoPixels(const Bytes& table, int transparent = -1) {
  // In the packed byte 0x81 the top bit announces a global table, and the low three bits, here 1,
  // give its size as 2 to the power 1 + 1, so table must hold four entries, 12 bytes.
  Bytes bytes = GifStart("GIF89a", 1, 2, 0x81, table);
  if (transparent >= 0) {
    // Extension, Graphic Control label, 4 bytes: the transparency flag, no
    // delay, the entry; then the block terminator.
    hueward::testing::Append(bytes, {'!', 0xF9, 4, 0x01, 0, 0, static_cast<std::uint8_t>(transparent), 0});
  }
  // Comes after the extension, because a Graphic Control Extension applies to the image that
  // follows it.
  hueward::testing::Append(bytes, Frame(0, 0, 1, 2, Lzw(2, 0)));
  // The trailer byte that ends a GIF stream.
  bytes.push_back(';');
  return bytes;
}

std::string DeepFile(const std::string& name) { return std::string(HUEWARD_DEEP_DATA) + "/" + name; }

// Starts with the window shown and a folder already filled, ready for a survey with the deep box
// ticked or not. A classic survey of that folder lists three groups: a.gif, b.gif and
// flags-local.gif.
class DeepDialogTest : public DialogTest {
 protected:
  // Two palettes that differ only in entries no pixel uses, and an
  // animation whose frames bring tables of their own; one file that is no
  // GIF, so that the folder survey counts four entries and the deep survey
  // three files.
  DeepDialogTest() {
    // Both pixels use entry 0, the same red in a.gif and b.gif. Only unused entries differ, so the
    // classic survey sees two palettes while the deep one can say that they could share one.
    m_folder.Write("a.gif", TwoPixels({200, 0, 0, 0, 200, 0, 0, 0, 200, 9, 9, 9}, 1));
    m_folder.Write("b.gif", TwoPixels({200, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    std::filesystem::copy_file(DeepFile("flags-local.gif"), m_folder.PathOf("flags-local.gif"));
    m_folder.WriteText("notes.gif", "not a GIF");
    m_dialog.show();
    // EXPECT and not ASSERT, because ASSERT returns from its function with a value, which a
    // constructor does not allow.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&m_dialog));
  }

  // The row of the group that holds name; -1 when none does.
  int RowOf(const std::string& name) const {
    const hueward::CPaletteGroupTable& groups = m_dialog.Model().Groups();
    for (std::size_t row = 0; row < groups.size(); ++row) {
      // Compares whole names, taken apart from the group's joined list, so that a name which is
      // merely part of another one does not match.
      for (const std::string_view file : hueward::SplitFiles(groups[row].m_files)) {
        if (file == name) return static_cast<int>(row);
      }
    }
    return -1;
  }

  void Select(int row) {
    // Makes the row current and selects it whole in one step, replacing the earlier selection, so
    // the panel has exactly one row to show.
    m_dialog.List()->selectionModel()->setCurrentIndex(
        m_dialog.Model().index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }

  // Points at entry with the keyboard, and gives the read-out.
  std::string PointAt(int entry) {
    // Home goes to entry 0 and each Right moves on by one, so entry 3 takes Home and three
    // presses. This checks the keyboard's way through the grid along with the text.
    SwatchGrid* grid = m_dialog.Panel()->Grid();
    grid->setFocus();
    PressKey(grid, Qt::Key_Home);
    for (int i = 0; i < entry; ++i) PressKey(grid, Qt::Key_Right);
    return m_dialog.Panel()->EntryText().toStdString();
  }

  std::vector<std::string> ListRows(const QListView* list) const {
    std::vector<std::string> rows;
    for (int row = 0; row < list->model()->rowCount(); ++row) {
      rows.push_back(list->model()->index(row, 0).data().toString().toStdString());
    }
    return rows;
  }

  // Belongs to the derived fixture, so the folder is made after the dialog and removed before the
  // dialog is destroyed.
  TempFolder m_folder;
};

}  // namespace

TEST_F(DeepDialogTest, TheBoxIsOffAtEveryStartAndKeptNowhere) {
  // The "&" only marks the access key in the label and is no part of the wording being compared.
  EXPECT_EQ(m_dialog.DeepBox()->text().remove(QLatin1Char('&')), QString::fromUtf8(hueward::kDeepSurveyChoice));
  EXPECT_FALSE(m_dialog.DeepBox()->isChecked());
  // Its access key ticks it, as a person at the keyboard would.
  PressKey(&m_dialog, Qt::Key_D, Qt::AltModifier);
  // Waited for, since a click by access key can take effect after a short delay, as with the
  // button.
  ASSERT_TRUE(WaitUntil([&] { return m_dialog.DeepBox()->isChecked(); }));
  m_script.folders = {Q(m_folder.path())};
  m_dialog.OnOpenInputFolder();
  EXPECT_TRUE(m_dialog.DeepBox()->isChecked()) << "a survey leaves the box as the person set it";
  m_dialog.close();
  // The next window, as the next start of the program makes it.
  ScriptedDialogs script;
  // Has a script of its own, so nothing from the first window reaches it except what the program
  // might have stored.
  CPaletteSurveyDlg next(&script);
  EXPECT_FALSE(next.DeepBox()->isChecked());
}

TEST_F(DeepDialogTest, TickedTheSurveyGoesDeepAndThePanelTellsWhatItFound) {
  m_dialog.DeepBox()->setChecked(true);
  m_script.folders = {Q(m_folder.path())};
  m_dialog.OnOpenInputFolder();
  // Stops the test before an empty result is dereferenced on the next line.
  ASSERT_TRUE(m_dialog.Deep().has_value());
  const hueward::DeepSurveyResult& deep = *m_dialog.Deep();
  ASSERT_EQ(m_dialog.Model().rowCount(), 3);
  ASSERT_EQ(deep.groups.size(), 3u);
  // The classic part is as it was: its warning, its report question.
  EXPECT_THAT(m_script.Asked("warn "), ElementsAre("Not a valid GIF file \"" + m_folder.PathOf("notes.gif") +
                                                   "\". [path edit: " + m_folder.path() + "]"));
  EXPECT_EQ(m_script.Asked("choose report").size(), 1u);

  // The summary under the totals, once, with the groups that could be one.
  QStringList summary;
  for (const std::string& line : hueward::DeepSummary(deep)) summary << Q(line);
  EXPECT_TRUE(m_dialog.DeepSummary()->isVisibleTo(&m_dialog));
  EXPECT_EQ(m_dialog.DeepSummary()->text(), summary.join(QLatin1Char('\n')));
  const int a = RowOf("a.gif");
  const int b = RowOf("b.gif");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Groups are numbered from 1 in the text and from 0 in the model, the smaller first: rows 0 and
  // 1 are "1 and 2".
  EXPECT_THAT(m_dialog.DeepSummary()->text().toStdString(),
              ::testing::HasSubstr(std::to_string(std::min(a, b) + 1) + " and " + std::to_string(std::max(a, b) + 1)));

  Select(a);
  PalettePanel* panel = m_dialog.Panel();
  SwatchGrid* grid = panel->Grid();
  struct Entry {
    int entry;
    bool dimmed, ringed;
    std::string readOut;
  };
  // Covers each state an entry can have in this file: used, unused and transparent, and simply
  // unused. Entry 2 would only repeat the case of entry 3.
  const std::vector<Entry> entries = {
      {0, false, false, "Entry 0: #c80000 \u2014 used by 2 pixels"},            // both pixels
      {1, true, true, "Entry 1: #00c800 \u2014 used by no pixel, transparent"},  // the frame's transparent entry
      {3, true, false, "Entry 3: #090909 \u2014 used by no pixel"},
  };
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.entry);
    EXPECT_EQ(grid->IsDimmed(entry.entry), entry.dimmed);
    EXPECT_EQ(grid->IsRinged(entry.entry), entry.ringed);
    EXPECT_EQ(PointAt(entry.entry), entry.readOut);
  }
  // The table has entries 0 to 3. Position 4 of the grid is filler, and dimming it would suggest
  // an unused colour that the file does not have.
  EXPECT_FALSE(grid->IsDimmed(4)) << "padding is not a colour to dim";
  EXPECT_EQ(panel->UseText().toStdString(), "Pixels use 1 of 4 entries; unused: 1\u20133");
  EXPECT_EQ(panel->MergeText().toStdString(), "Could share one palette with group " + std::to_string(b + 1));
  EXPECT_EQ(panel->DeepLegendText().toStdString(), "Dimmed: entries no pixel uses\nRinged: the transparent entry");
  EXPECT_THAT(ListRows(panel->Files()), ElementsAre("a.gif: 1 frame; transparent entry 1"));
  EXPECT_TRUE(panel->Details()->isVisibleTo(panel));
  EXPECT_THAT(ListRows(panel->Details()), ElementsAre("Frame 1: 1 \u00d7 2 at 0, 0; global table; uses 1 entry; "
                                                     "transparent entry 1; delay 0.00 s"));

  // The animation: each frame under its file, most with a table of its own.
  Select(RowOf("flags-local.gif"));
  const std::vector<std::string> files = ListRows(panel->Files());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_THAT(files[0], ::testing::StartsWith("flags-local.gif: 4 frames, 3 with local tables"));
  const std::vector<std::string> frames = ListRows(panel->Details());
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_THAT(frames[0], ::testing::HasSubstr("; global table;"));
  // Starts at the second frame, since the first uses the global table. The text counts from 1, so
  // index 1 is "Frame 2: ".
  for (std::size_t frame = 1; frame < frames.size(); ++frame) {
    EXPECT_THAT(frames[frame], ::testing::StartsWith("Frame " + std::to_string(frame + 1) + ": "));
    EXPECT_THAT(frames[frame], ::testing::HasSubstr("; local table "));
  }
}

// The box applies however the folder comes: chosen, named as the command
// line names it, or dropped on the window.
TEST_F(DeepDialogTest, EveryWayOfOpeningAFolderGoesDeepWhenTicked) {
  struct Way {
    const char* why;
    std::function<void()> open;
  };
  // Declared before the list of ways because the "dropped" entry holds a reference to it and uses
  // it later, when that entry is run.
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(Q(m_folder.path()))});
  const std::vector<Way> ways = {
      {"chosen", [&] {
         m_script.folders = {Q(m_folder.path())};
         m_dialog.OnOpenInputFolder();
       }},
      {"named", [&] { m_dialog.OpenFolder(Q(m_folder.path())); }},
      {"dropped", [&] {
         const QPoint at = m_dialog.rect().center();
         QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(&m_dialog, &enter);
         QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(&m_dialog, &drop);
         // A failure here leaves only this lambda, which is why the row count is checked once more
         // after way.open().
         ASSERT_TRUE(WaitUntil([&] { return m_dialog.Model().rowCount() == 3; }));
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.why);
    // Ticked first, so that the unticked survey runs in a window that has already shown deep
    // results.
    for (const bool ticked : {true, false}) {
      SCOPED_TRACE(ticked ? "ticked" : "unticked");
      m_dialog.DeepBox()->setChecked(ticked);
      m_dialog.OpenFolder(Q(m_folder.path() + "/notes.gif"));  // not a folder: the list and findings go
      // With the list known to be empty, the three rows found afterwards must come from the way
      // being tested and not from the previous round.
      ASSERT_EQ(m_dialog.Model().rowCount(), 0);
      way.open();
      EXPECT_EQ(m_dialog.Model().rowCount(), 3);
      EXPECT_EQ(m_dialog.Deep().has_value(), ticked);
      EXPECT_EQ(m_dialog.DeepSummary()->isVisibleTo(&m_dialog), ticked);
    }
  }
}

TEST_F(DeepDialogTest, UntickedThePanelIsTheClassicOneAndNoDeepResultIsKept) {
  m_script.folders = {Q(m_folder.path()), Q(m_folder.path())};
  m_dialog.DeepBox()->setChecked(true);
  m_dialog.OnOpenInputFolder();
  ASSERT_TRUE(m_dialog.Deep().has_value());
  // The next survey, unticked, replaces what the deep one found.
  m_dialog.DeepBox()->setChecked(false);
  m_dialog.OnOpenInputFolder();
  EXPECT_FALSE(m_dialog.Deep().has_value());
  EXPECT_FALSE(m_dialog.DeepSummary()->isVisibleTo(&m_dialog));
  EXPECT_EQ(m_dialog.DeepSummary()->text(), "");
  Select(RowOf("a.gif"));
  PalettePanel* panel = m_dialog.Panel();
  // 256 is the largest number of entries a GIF table can have, so this covers the whole grid.
  for (int entry = 0; entry < 256; ++entry) {
    EXPECT_FALSE(panel->Grid()->IsDimmed(entry) || panel->Grid()->IsRinged(entry)) << entry;
  }
  // The same entry as in the deep test, now without its pixel count.
  EXPECT_EQ(PointAt(0), "Entry 0: #c80000");
  EXPECT_EQ(panel->UseText(), "");
  EXPECT_EQ(panel->MergeText(), "");
  EXPECT_EQ(panel->DeepLegendText(), "");
  EXPECT_THAT(ListRows(panel->Files()), ElementsAre("a.gif"));
  EXPECT_FALSE(panel->Details()->isVisibleTo(panel));
}

// Cancel while the files are read whole: the command ends as a cancelled
// classic survey does, with no report asked for and nothing listed.
TEST_F(DeepDialogTest, CancelDuringTheDeepPartEndsTheCommandWithoutReport) {
  // Both flags are atomic because the survey's thread and the window's thread share them.
  std::atomic<bool> cancelled{false};
  std::atomic<bool> deepPartMet{false};
  // The folder survey counts against the four entries, the deep survey
  // against the three GIFs: the first count of three is the deep part's.
  m_dialog.SetFolderSurveyForTesting([&](const std::string& folder, std::string& status,
                                         const hueward::WarningOperation& warn,
                                         const hueward::ProgressOperation& progress,
                                         std::optional<hueward::DeepSurveyResult>* deep) {
    // Runs the real survey and wraps only its progress callback, so the cancel is handled by the
    // code the program uses.
    return hueward::SurveyFolderAndDeep(folder, status, warn,
                                        [&](std::size_t read, std::size_t total) {
                                          // exchange() lets only the first such report through, so
                                          // the cancel is requested once. The survey must run off
                                          // the window's thread: the wait below ends only when the
                                          // window handles the queued call.
                                          if (total == 3 && !deepPartMet.exchange(true)) {
                                            // The person's Cancel, on the window's thread, before
                                            // the survey goes on.
                                            QMetaObject::invokeMethod(
                                                &m_dialog,
                                                [&] {
                                                  m_dialog.RequestCancel();
                                                  // Set after the cancel was requested, so the survey
                                                  // cannot go on before the dialog knows of it.
                                                  cancelled = true;
                                                },
                                                Qt::QueuedConnection);
                                            while (!cancelled) std::this_thread::yield();
                                          }
                                          // Passes on the dialog's own answer unchanged, so the
                                          // wrapper itself never decides whether the survey stops.
                                          return progress(read, total);
                                        },
                                        deep);
  });
  m_dialog.DeepBox()->setChecked(true);
  m_script.folders = {Q(m_folder.path())};
  m_dialog.OnOpenInputFolder();
  // Without this, the test could pass with the deep part never reached and nothing cancelled.
  EXPECT_TRUE(deepPartMet);
  EXPECT_TRUE(m_script.Asked("choose report").empty()) << "no save dialog after a cancel";
  EXPECT_TRUE(Rows(m_dialog).empty());
  EXPECT_FALSE(m_dialog.Deep().has_value());
  EXPECT_FALSE(m_dialog.DeepSummary()->isVisibleTo(&m_dialog));
  EXPECT_FALSE(m_dialog.IsSurveying());
}

TEST(DialogHelp, F1CoversTheDeepSurvey) {
  const QString help = HelpBoxText();
  EXPECT_TRUE(help.contains(Q(hueward::HelpText()))) << help.toStdString();
  EXPECT_TRUE(help.contains(Q(hueward::PanelHelpText())));
  // The deep survey's help comes last in the box, after the general help and the panel's.
  EXPECT_TRUE(help.endsWith(Q(hueward::DeepHelpText())));
}
