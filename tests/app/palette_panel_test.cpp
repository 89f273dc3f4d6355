// The palette panel beside the list, filled by a real survey of a small
// folder and driven by keys and the mouse through the window.
#include "app/palette_panel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QUrl>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QHelpEvent>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "app/palette_group_view.h"
#include "app/palette_survey_dlg.h"
#include "app/picture_reader.h"
#include "policy/palette_texts.h"
#include "survey/deep/deep_texts.h"
#include "survey/output/palette_formats.h"
#include "survey/platform/thread_start.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/gif_parts.h"
#include "tests/support/test_files.h"
#include "tests/support/window_input.h"

namespace {

using ::testing::ElementsAre;
using hueward::testing::Bytes;
using hueward::testing::Animation;
using hueward::testing::Append;
using hueward::testing::Comment;
using hueward::testing::Frame;
using hueward::testing::Gif;
using hueward::testing::kDelay;
using hueward::testing::kOnePixel;
using hueward::testing::kWholeGif;
using hueward::testing::Lzw;
using hueward::testing::GifStart;
using hueward::testing::PressKey;
using hueward::testing::ScriptedDialogs;
using hueward::testing::SimpleGif;
using hueward::testing::TempFolder;


struct Shown {
  std::string colours;
  std::string files;
  std::vector<std::string> names;
  bool picture;
};

// The picture is read on a thread of its own: waits for it to be up.
void WaitForPicture(PalettePanel* panel) {
  // A picture already up sends no further PictureShown, so waiting for one then would run out the
  // 30 s and fail. The check comes first for that reason, and the wait itself runs the event loop
  // that lets the picture arrive.
  if (!panel->PicturePending()) return;
  QSignalSpy shown(panel, &PalettePanel::PictureShown);
  EXPECT_TRUE(shown.wait(30000)) << "the picture never came";
}

// Surveys one small folder in the constructor, so each test starts with a filled list. The eight
// files make four groups, and the tests count on their order: row 0 is the file with the odd name,
// row 1 wide.gif, row 2 the two pic files, row 3 the three mix files. A file added here can shift
// the rows and change the totals that tests check.
class PalettePanelTest : public ::testing::Test {
 protected:
  PalettePanelTest() : m_dialog(&m_answers) {
    m_folder.Write("pic1.gif", kWholeGif);                        // 2 colours, decodable
    m_folder.Write("pic2.gif", SimpleGif(0, {255, 255, 255}));    // the same table, a header only
    // The first argument sets the table's size as in a GIF header, 2^(n+1) entries: 0 gives 2, 1
    // gives 4, 2 gives 8. The two given colours are followed by zeros, so these three tables are
    // equal once filled up to 256 entries and the files fall into one group.
    m_folder.Write("mix2.gif", SimpleGif(0, {1, 2, 3, 4, 5, 6}));  // 2 colours...
    m_folder.Write("mix4.gif", SimpleGif(1, {1, 2, 3, 4, 5, 6}));  // ...and 4, equal padded
    m_folder.Write("mix8.gif", SimpleGif(2, {1, 2, 3, 4, 5, 6}));
    // 256 colours, and only the header and table: no picture to decode.
    m_folder.Write("wide.gif", hueward::testing::GifStart("GIF89a", 1, 1, 0x87, Bytes(768, 9)));
    m_folder.Write("caf\xe9.gif", SimpleGif(7, {8, 8, 8}));        // a name that is not UTF-8
    // The one file without a GIF header: it accounts for the file that "could not be used" in the
    // totals and for the single warning.
    m_folder.WriteText("zz.gif", "not a GIF");
    m_dialog.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&m_dialog));
    m_dialog.OpenFolder(QString::fromStdString(m_folder.path()));
  }

  // Reaches the row by keys, as a user would: Home, then one Down for each row, so row 3 takes
  // three. The groups passed on the way are shown too, but the picture is waited for at the last
  // one, before the panel is read.
  Shown Select(int row) {
    m_dialog.List()->setFocus();
    PressKey(m_dialog.List(), Qt::Key_Home);
    for (int i = 0; i < row; ++i) PressKey(m_dialog.List(), Qt::Key_Down);
    PalettePanel* panel = m_dialog.Panel();
    WaitForPicture(panel);
    Shown shown{panel->ColoursText().toStdString(), panel->FileCountText().toStdString(), {}, panel->HasPicture()};
    QAbstractItemModel* names = panel->Files()->model();
    for (int i = 0; i < names->rowCount(); ++i) shown.names.push_back(names->index(i, 0).data().toString().toStdString());
    return shown;
  }

  TempFolder m_folder;
  // Declared before m_dialog, which is given its address as it is built and is destroyed first.
  ScriptedDialogs m_answers;
  CPaletteSurveyDlg m_dialog;
};

TEST_F(PalettePanelTest, EachGroupShowsItsColoursFilesAndPicture) {
  ASSERT_EQ(m_dialog.Model().rowCount(), 4);
  // Files count here by their header and table, so wide.gif is among the seven although its
  // picture cannot be decoded; zz.gif is the one left out.
  EXPECT_EQ(m_dialog.Totals()->text(), "4 palettes in 7 GIF files; 1 file could not be used");
  struct Row {
    const char* why;
    std::string colours, files;
    std::vector<std::string> names;
    bool picture;
  };
  // The rows stand in the list's order, as the loop uses their index as the row to select. The
  // lone byte E9 is not valid UTF-8, so the file list shows the replacement character U+FFFD in
  // its place, which is EF BF BD in UTF-8.
  const std::vector<Row> rows = {
      {"256 colours, not UTF-8", "256 colours", "1 file", {"caf\xef\xbf\xbd.gif"}, true},
      {"256 colours, no picture", "256 colours", "1 file", {"wide.gif"}, false},
      {"2 colours", "2 colours", "2 files", {"pic1.gif", "pic2.gif"}, true},
      {"sizes that pad alike", "2–8 colours", "3 files", {"mix2.gif", "mix4.gif", "mix8.gif"}, true},
  };
  for (std::size_t row = 0; row < rows.size(); ++row) {
    SCOPED_TRACE(rows[row].why);
    const Shown shown = Select(static_cast<int>(row));
    EXPECT_EQ(shown.colours, rows[row].colours);
    EXPECT_EQ(shown.files, rows[row].files);
    EXPECT_EQ(shown.names, rows[row].names);
    EXPECT_EQ(shown.picture, rows[row].picture);
    if (!rows[row].picture) {
      EXPECT_TRUE(m_dialog.Panel()->PictureNote().endsWith("cannot be decoded."));
    }
  }
  EXPECT_TRUE(m_answers.Asked("warn ").size() == 1) << "no error box for a picture that cannot be decoded";
}

// A name that holds ", " or ".gif, " is one file: one line of the file list,
// and the first file's picture is read from the file of that name.
TEST(PanelNames, ANameHoldingACommaIsOneFile) {
  TempFolder folder;
  folder.Write("a.gif, b.gif", kWholeGif);
  folder.Write("c, d.gif", SimpleGif(0, {255, 255, 255}));  // the same table, a header only
  ScriptedDialogs answers;
  CPaletteSurveyDlg dialog(&answers);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  dialog.OpenFolder(QString::fromStdString(folder.path()));
  ASSERT_EQ(dialog.Model().rowCount(), 1);
  dialog.List()->setFocus();
  PressKey(dialog.List(), Qt::Key_Home);
  PalettePanel* panel = dialog.Panel();
  WaitForPicture(panel);
  EXPECT_EQ(panel->FileCountText().toStdString(), "2 files");
  QAbstractItemModel* names = panel->Files()->model();
  // Splitting the joined names at ", " would give four rows here: a.gif, b.gif, c and d.gif.
  ASSERT_EQ(names->rowCount(), 2);
  EXPECT_EQ(names->index(0, 0).data().toString().toStdString(), "a.gif, b.gif");
  EXPECT_EQ(names->index(1, 0).data().toString().toStdString(), "c, d.gif");
  EXPECT_TRUE(panel->HasPicture()) << panel->PictureNote().toStdString();
}

TEST_F(PalettePanelTest, TheSwatchUnderTheMouseOrTheFocusIsNamed) {
  Select(3);  // 8 colours: 1 2 3, 4 5 6, then zeros, then padding
  SwatchGrid* grid = m_dialog.Panel()->Grid();
  // Moves the mouse over the middle of an entry. The move goes to the top-level window, so the
  // grid's point is mapped to it first, and the events are processed before the read-out is taken.
  const auto hover = [&](int entry) {
    QTest::mouseMove(grid->window()->windowHandle(), grid->mapTo(grid->window(), grid->EntryRect(entry).center()));
    QApplication::processEvents();
    return m_dialog.Panel()->EntryText().toStdString();
  };
  // The group's tables have 2, 4 and 8 colours, and the largest decides where padding starts:
  // entry 7 is the last that a file declares, a black one, and entry 8 is the first that none
  // does.
  EXPECT_EQ(hover(1), "Entry 1: #040506");
  EXPECT_EQ(hover(7), "Entry 7: #000000");
  EXPECT_EQ(hover(8), "Entry 8: padding");
  QTest::mouseMove(m_dialog.windowHandle(), QPoint(2, 2));  // away
  grid->setFocus();
  // The keyboard's point starts at entry 0, wherever the mouse was: Right makes it 1, and Down
  // adds a row of 16 to make it 17.
  PressKey(grid, Qt::Key_Right);
  EXPECT_EQ(m_dialog.Panel()->EntryText(), "Entry 1: #040506");
  PressKey(grid, Qt::Key_Down);
  EXPECT_EQ(m_dialog.Panel()->EntryText(), "Entry 17: padding");
}

// Stands in for the desktop's default program.
class Opener final : public QObject {
  Q_OBJECT
 public slots:
  // Qt calls this by its name, given to setUrlHandler as "Open", so it must stay a slot taking one
  // QUrl. The slot needs the moc file included at the end of the source.
  void Open(const QUrl& url) { opened.push_back(url.toLocalFile().toStdString()); }

 public:
  std::vector<std::string> opened;
};

TEST_F(PalettePanelTest, TheFilesListSelectsCopiesAndOpensItsFiles) {
  Opener opener;
  // The handler stands for the whole process, not for this window: it is taken off again before
  // opener, a local, is gone.
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "Open");
  Select(3);
  QListView* files = m_dialog.Panel()->Files();
  files->setFocus();
  PressKey(files, Qt::Key_Home);
  // Shift with Down stretches the selection over mix2.gif and mix4.gif and leaves mix4.gif
  // current. Copy takes both, one name a line, while Return opens the current file alone.
  PressKey(files, Qt::Key_Down, Qt::ShiftModifier);
  PressKey(files, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "mix2.gif\nmix4.gif\n");
  PressKey(files, Qt::Key_Return);
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  EXPECT_THAT(opener.opened, ElementsAre(m_folder.PathOf("mix4.gif")));
}

TEST_F(PalettePanelTest, AFileNoProgramOpensIsSaidInTheWindow) {
  // No handler for files, and none on this test's desktop either.
  QDesktopServices::setUrlHandler(QStringLiteral("file"), nullptr, nullptr);
  qputenv("PATH", "");
  Select(3);
  m_dialog.Panel()->Files()->setFocus();
  m_dialog.Panel()->Files()->setCurrentIndex(m_dialog.Panel()->Files()->model()->index(0, 0));
  QTest::keyClick(m_dialog.Panel()->Files(), Qt::Key_Return);
  EXPECT_THAT(m_answers.Asked("warn "), ::testing::Contains(::testing::StartsWith("No program is set to open \"")));
}

TEST_F(PalettePanelTest, SavePaletteWritesTheGroupsGimpPalette) {
  TempFolder out;
  m_answers.palettePaths = {QString::fromStdString(out.PathOf("mix.gpl"))};
  Select(3);
  m_dialog.Panel()->SavePalette();
  EXPECT_THAT(m_answers.Asked("choose palette "), ElementsAre("mix2.gpl in " + m_folder.path()));
  EXPECT_EQ(out.Read("mix.gpl"), hueward::GimpPalette(m_dialog.Model().Groups()[3]));
  // The first three lines take 13, 15 and 12 characters with their line ends, 40 in all; the 41st
  // is the # that opens the next line.
  EXPECT_EQ(out.Read("mix.gpl").substr(0, 41), "GIMP Palette\nName: mix2.gif\nColumns: 16\n#");
  // The window says where it went, under the totals.
  EXPECT_THAT(m_dialog.Totals()->text().toStdString(),
              ::testing::EndsWith("\nPalette saved to \"" + out.PathOf("mix.gpl") + "\"."));
  std::filesystem::create_directories(HUEWARD_SCREENSHOT_DIR);
  EXPECT_TRUE(m_dialog.grab().save(HUEWARD_SCREENSHOT_DIR "/palette.png"));
}

// A 1 x 1 picture of the given shade: its table tells its group apart.
Bytes Pixel(std::uint8_t shade) { return Gif(1, 1, {Frame(0, 0, 1, 1, kOnePixel)}, shade); }

// What the panel reads pictures with, into a box of its size.
Picture ReadInTheBox(const std::string& path, const std::function<bool()>& cancelled) {
  return ReadPicture(path, QSize(208, 120), PictureLimits{}, cancelled);
}

TEST(ReadPictureTest, EachFileGivesItsFirstFrameOrWhyNot) {
  constexpr std::int64_t kFewBytes = 64 << 10;
  const PictureLimits fewBytes{.bytes = kFewBytes};
  const PictureLimits fewPixels{.pixels = 400 * 100};
  // Lzw(n, 1) gives n pixels of entry 1, black in these tables, while kOnePixel is white, so the
  // colour at the centre tells whose pixels were drawn. Scaled into the 208 x 120 box, 400 x 100
  // is bound by its width: 208 / 400 = 0.52, and 100 x 0.52 = 52 high.
  const Bytes wide = Gif(400, 100, {Frame(0, 0, 400, 100, Lzw(400 * 100, 1))});
  const Bytes large = Gif(1000, 1000, {Frame(0, 0, 1000, 1000, Lzw(1000 * 1000, 1))});
  struct Row {
    const char* why;
    Bytes file;
    PictureLimits limits;
    Picture::Status status;
    QSize size;     // of the picture, when there is one
    QColor colour;  // at its centre
  };
  using enum Picture::Status;
  // The pixel limit itself is allowed: 400 x 100 is 40,000 pixels and shows, 400 x 101 is 40,400
  // and does not. A frame counts with its offset: 400 columns starting at column 1 reach 401,
  // which makes 40,100 pixels. The byte limit covers what comes before the end of the first frame,
  // so a long animation passes and a long comment ahead of the frame does not.
  const std::vector<Row> rows = {
      {"the smallest whole GIF, scaled up pixel by pixel", kWholeGif, {}, kShown, {120, 120}, Qt::white},
      {"wider than the box: scaled down", wide, {}, kShown, {208, 52}, Qt::black},
      {"an animation longer than the byte limit: its first frame", Animation(4 * kFewBytes), fewBytes, kShown,
       {120, 120}, Qt::white},
      {"a screen of as many pixels as the limit", wide, fewPixels, kShown, {208, 52}, Qt::black},
      {"a screen a row past the pixel limit", Gif(400, 101, {Frame(0, 0, 400, 100, Lzw(400 * 100, 1))}), fewPixels,
       kTooLarge, {}, {}},
      {"a frame a column past the pixel limit", Gif(400, 100, {Frame(1, 0, 400, 100, Lzw(400 * 100, 1))}),
       fewPixels, kTooLarge, {}, {}},
      {"a huge screen in a few bytes", Gif(65535, 65535, {Frame(0, 0, 1, 1, kOnePixel)}), {}, kTooLarge, {}, {}},
      {"an empty screen, which Qt makes the frame's size, and a huge frame",
       Gif(0, 0, {kDelay, Frame(0, 0, 60000, 60000, kOnePixel)}), {}, kTooLarge, {}, {}},
      {"a comment past the byte limit before the first frame",
       Gif(1, 1, {Comment(2 * kFewBytes), Frame(0, 0, 1, 1, kOnePixel)}), fewBytes, kTooLarge, {}, {}},
      {"a first frame whose data runs past the byte limit", large, fewBytes, kTooLarge, {}, {}},
      {"the same frame within the usual limits", large, {}, kShown, {120, 120}, Qt::black},
      {"a header and table only", GifStart("GIF89a", 1, 1, 0x80, {255, 255, 255, 0, 0, 0}), {}, kUndecodable, {}, {}},
      {"a frame whose data is cut short", Bytes(kWholeGif.begin(), kWholeGif.end() - 4), {}, kUndecodable, {}, {}},
      {"not a GIF", {'n', 'o', 't', ' ', 'a', ' ', 'G', 'I', 'F', ' ', 'f', 'i', 'l', 'e'}, {}, kUndecodable, {}, {}},
      {"an empty file", {}, {}, kUndecodable, {}, {}},
  };
  TempFolder folder;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    folder.Write("picture.gif", row.file);
    const Picture picture =
        ReadPicture(folder.PathOf("picture.gif"), QSize(208, 120), row.limits, [] { return false; });
    EXPECT_EQ(picture.status, row.status);
    if (row.status == kShown) {
      EXPECT_EQ(picture.image.size(), row.size);
      EXPECT_EQ(picture.image.pixelColor(row.size.width() / 2, row.size.height() / 2), row.colour);
    } else {
      EXPECT_TRUE(picture.image.isNull());
    }
  }
  EXPECT_EQ(ReadPicture(folder.PathOf("gone.gif"), QSize(208, 120), {}, [] { return false; }).status, kUndecodable);
  folder.Write("picture.gif", kWholeGif);
  EXPECT_EQ(ReadPicture(folder.PathOf("picture.gif"), QSize(208, 120), {}, [] { return true; }).status, kCancelled)
      << "a picture no longer wanted is not read";
}

// The number of bytes this process has read from files so far, as Linux
// counts them; empty where it does not tell.
std::optional<std::uint64_t> BytesReadSoFar() {
  // Each line of this file is a key with its colon and a number, which the stream splits at the
  // blank. rchar counts the bytes that read calls return, also those served from the page cache,
  // so a file just written is counted in full when read.
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return std::nullopt;
}

// A folder of GIFs surveyed in the window, its groups found by the name of
// their one file.
class PanelPictureTest : public ::testing::Test {
 protected:
  void Open() {
    m_dialog->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(m_dialog.get()));
    m_dialog->OpenFolder(QString::fromStdString(m_folder.path()));
  }

  // Finds the row whose files column is exactly name, then steps to it from the current row. A
  // group of several files is found by its joined names, "a white.gif, b black.gif". Unlike the
  // other fixture's Select it does not wait for the picture, so a test can look at the panel while
  // one is pending.
  void Select(const std::string& name) {
    int row = 0;
    while (row < m_dialog->Model().rowCount() &&
           m_dialog->Model().index(row, PaletteGroupModel::kFilesColumn).data().toString().toStdString() != name) {
      ++row;
    }
    ASSERT_LT(row, m_dialog->Model().rowCount()) << name << " is in no group of its own";
    QAbstractItemView* list = m_dialog->List();
    list->setFocus();
    // Nothing may be current before the first key; Home makes row 0 current, so the two loops
    // below start from a real row.
    if (!list->currentIndex().isValid()) PressKey(list, Qt::Key_Home);
    while (list->currentIndex().row() < row) PressKey(list, Qt::Key_Down);
    while (list->currentIndex().row() > row) PressKey(list, Qt::Key_Up);
  }

  PalettePanel* Panel() const { return m_dialog->Panel(); }
  std::string FirstName() const { return Panel()->Files()->model()->index(0, 0).data().toString().toStdString(); }

  TempFolder m_folder;
  ScriptedDialogs m_answers;
  // Held by pointer so that a test can destroy the window before the test ends, and declared last,
  // as it is given the address of m_answers.
  std::unique_ptr<CPaletteSurveyDlg> m_dialog = std::make_unique<CPaletteSurveyDlg>(&m_answers);
};

TEST_F(PanelPictureTest, AFileTooLargeOrUndecodableGetsANote) {
  // The last argument, 1, 2 and 4 in these files, and the 3 in header.gif make their tables
  // differ; with equal tables they would share a group and Select would not find them by one name.
  m_folder.Write("screen.gif", Gif(65535, 65535, {Frame(0, 0, 1, 1, kOnePixel)}, 1));
  m_folder.Write("frame.gif", Gif(0, 0, {Frame(0, 0, 60000, 60000, kOnePixel)}, 2));
  // 0x80 is the flag for a global table with size bits 0: two entries, six bytes, and then the
  // file ends.
  m_folder.Write("header.gif", GifStart("GIF89a", 1, 1, 0x80, {3, 3, 3, 0, 0, 0}));
  m_folder.Write("pixel.gif", Pixel(4));
  Open();
  struct Row {
    std::string file;
    bool picture;
    std::string note;
  };
  const std::vector<Row> rows = {
      {"screen.gif", false, "No picture: screen.gif is too large to show."},
      {"frame.gif", false, "No picture: frame.gif is too large to show."},
      {"header.gif", false, "No picture: header.gif cannot be decoded."},
      {"pixel.gif", true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    Select(row.file);
    WaitForPicture(Panel());
    EXPECT_EQ(Panel()->HasPicture(), row.picture);
    EXPECT_EQ(Panel()->PictureNote().toStdString(), row.note);
  }
  EXPECT_TRUE(m_answers.Asked("warn ").empty()) << "no error box for a picture";
}

TEST_F(PanelPictureTest, AHugeAnimationShowsItsFirstFrameReadingLittleOfIt) {
  if (!BytesReadSoFar()) GTEST_SKIP() << "the system does not count bytes read";
  constexpr std::size_t kSize = std::size_t{64} << 20;
  m_folder.Write("animation.gif", Animation(kSize));
  // Counted from before the survey, so that its reads of the file are held to the bound as well:
  // together with the picture's they must stay under an eighth of 64 MiB, 8 MiB.
  const std::uint64_t before = *BytesReadSoFar();
  Open();
  Select("animation.gif");
  WaitForPicture(Panel());
  EXPECT_TRUE(Panel()->HasPicture());
  // Qt's reader asked for the size reads every frame, the whole file.
  EXPECT_LT(*BytesReadSoFar() - before, kSize / 8);
}

TEST_F(PanelPictureTest, TheWindowAnswersWhileAPictureIsReadAndShowsOnlyTheLastGroupsPicture) {
  m_folder.Write("slow.gif", Pixel(1));
  m_folder.Write("next.gif", Pixel(2));
  m_folder.Write("last.gif", Pixel(3));
  Open();
  // slow.gif's read is held until the test lets it go, and does not give up
  // when no longer wanted, as a read from a slow disk would not.
  QSemaphore entered;
  // entered tells the test that the read has begun; gate keeps the read from going on until the
  // test releases it.
  QSemaphore gate;
  Panel()->SetPictureReadForTesting([&](const std::string& path, const std::function<bool()>& cancelled) {
    if (path.ends_with("slow.gif")) {
      entered.release();
      gate.acquire();
      return ReadInTheBox(path, [] { return false; });
    }
    return ReadInTheBox(path, cancelled);
  });
  Select("slow.gif");
  ASSERT_TRUE(entered.tryAcquire(1, 30000)) << "slow.gif was never read";
  // What shows from now on, the group and its picture's shade; the groups
  // passed on the way here are done with.
  std::vector<std::string> shown;
  // Connected after slow.gif is selected, so the list holds what comes up from then on. Each entry
  // pairs the file list's first name with the shade of the picture, which would show a picture put
  // up beside the wrong group.
  QObject::connect(Panel(), &PalettePanel::PictureShown, Panel(), [&] {
    const QImage picture = Panel()->ShownPicture().toImage();
    shown.push_back(FirstName() + ": " +
                    (picture.isNull() ? Panel()->PictureNote().toStdString()
                                      : "shade " + std::to_string(picture.pixelColor(0, 0).red())));
  });
  EXPECT_TRUE(Panel()->PicturePending());
  EXPECT_FALSE(Panel()->HasPicture());
  bool answered = false;
  // A timer of 0 ms fires as soon as the event loop turns, which it could not do if the window's
  // thread were waiting for the read.
  QTimer::singleShot(0, Panel(), [&] { answered = true; });
  EXPECT_TRUE(hueward::testing::WaitUntil([&] { return answered; }));
  // Two groups on while slow.gif is still being read: each shows at once.
  Select("next.gif");
  EXPECT_EQ(FirstName(), "next.gif");
  Select("last.gif");
  EXPECT_EQ(FirstName(), "last.gif");
  EXPECT_TRUE(Panel()->PicturePending());
  EXPECT_TRUE(shown.empty());
  // slow.gif's read now ends with a good picture that is no longer wanted. It must be dropped, and
  // next.gif, passed over meanwhile, must not show either: last.gif's shade 3 is the one signal
  // expected.
  gate.release();
  WaitForPicture(Panel());
  EXPECT_THAT(shown, ElementsAre("last.gif: shade 3"));
  // Nothing of slow.gif's read is still on its way.
  QApplication::processEvents();
  EXPECT_THAT(shown, ElementsAre("last.gif: shade 3"));
}

TEST_F(PanelPictureTest, ClosingTheWindowWhileAPictureIsReadGivesTheReadUp) {
  m_folder.Write("slow.gif", Pixel(1));
  Open();
  QSemaphore entered;
  QSemaphore gate;
  std::atomic<bool> gaveUp{false};
  Panel()->SetPictureReadForTesting([&](const std::string& path, const std::function<bool()>& cancelled) {
    entered.release();
    // The gate is not released in this test, so the read can end only by seeing cancelled() turn
    // true. It looks about every 10 ms.
    while (!gate.tryAcquire(1, 10)) {
      if (cancelled()) {
        gaveUp = true;
        return Picture{Picture::Status::kCancelled, {}};
      }
    }
    return ReadInTheBox(path, cancelled);
  });
  Select("slow.gif");
  ASSERT_TRUE(entered.tryAcquire(1, 30000)) << "slow.gif was never read";
  m_dialog->close();
  // Destroying the window must wait for the read to end: the flag is checked right after, and the
  // reader uses the semaphores of this function.
  m_dialog.reset();
  EXPECT_TRUE(gaveUp);
  QApplication::processEvents();  // nothing is handed to the panel that went
}

TEST_F(PanelPictureTest, WithoutAThreadThePictureIsReadOnTheWindowsThread) {
  m_folder.Write("pixel.gif", Pixel(4));
  Open();
  // Made after Open, so the survey has had its threads. From here TryStartThread gives none until
  // this object goes, at the end of the test.
  const hueward::RefuseThreadStartsForTesting refused(0);
  Panel()->SetPictureReadForTesting(ReadInTheBox);
  Select("pixel.gif");
  // No wait here: a read on the window's thread is over by the time the key press returns.
  EXPECT_FALSE(Panel()->PicturePending());
  EXPECT_TRUE(Panel()->HasPicture());
}

// Enter on a file opens it and goes no further: the window's default
// button, which asks for a folder, does not take it too.
TEST_F(PalettePanelTest, EnterOnAFileOpensItAndNothingElse) {
  Opener opener;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "Open");
  Select(3);
  QListView* files = m_dialog.Panel()->Files();
  files->setFocus();
  QTest::keyClick(files, Qt::Key_Home);
  QTest::keyClick(files, Qt::Key_Down);
  QTest::keyClick(files, Qt::Key_Return);
  // Qt has two codes, Key_Return for the main key and Key_Enter for the keypad's, and both must
  // open the file: hence mix4.gif twice below.
  QTest::keyClick(files, Qt::Key_Enter);
  QApplication::processEvents();
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  EXPECT_THAT(opener.opened, ElementsAre(m_folder.PathOf("mix4.gif"), m_folder.PathOf("mix4.gif")));
  EXPECT_TRUE(m_answers.Asked("choose folder").empty()) << "the default button took the Enter too";
  EXPECT_EQ(m_dialog.Model().rowCount(), 4);
}

// A group made by hand, of files named in names.
hueward::CPaletteGroup Group(const std::vector<std::string>& names, std::uint16_t colours = 256) {
  // The palette is left black; tests colour the entries they need with SetEntry. A name repeated
  // counts as one more file in m_count, which the texts about how many files lack a table rely on.
  hueward::CPaletteGroup group;
  for (const std::string& name : names) hueward::AddFile(group.m_files, name);
  group.m_count = static_cast<std::uint32_t>(names.size());
  group.m_fewestColours = colours;
  group.m_mostColours = colours;
  return group;
}

void SetEntry(hueward::CPaletteGroup& group, int entry, const QColor& colour) {
  // Three bytes an entry, red, green, blue: entry 13 starts at byte 39.
  const std::size_t at = 3 * static_cast<std::size_t>(entry);
  group.m_palette[at] = static_cast<std::uint8_t>(colour.red());
  group.m_palette[at + 1] = static_cast<std::uint8_t>(colour.green());
  group.m_palette[at + 2] = static_cast<std::uint8_t>(colour.blue());
}

// A panel on its own, shown, as the window holds it.
class LonePanelTest : public ::testing::Test {
 protected:
  LonePanelTest() {
    m_panel.resize(320, 640);
    m_panel.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&m_panel));
    // Nothing is to be read: these groups' files are not on the disk.
    m_panel.SetPictureReadForTesting([](const std::string&, const std::function<bool()>&) { return Picture{}; });
  }

  // Points at entry with the keyboard, and gives the read-out.
  std::string PointAt(SwatchGrid* grid, int entry) {
    // Home goes to entry 0 and each Right one further, so the result does not depend on where the
    // point was before.
    grid->setFocus();
    PressKey(grid, Qt::Key_Home);
    for (int i = 0; i < entry; ++i) PressKey(grid, Qt::Key_Right);
    return m_panel.EntryText().toStdString();
  }

  ScriptedDialogs m_answers;
  PalettePanel m_panel{m_answers};
};

TEST_F(LonePanelTest, EverySwatchIsFramedApartFromTheWindowAndItsColour) {
  const QColor window = m_panel.Grid()->palette().color(QPalette::Window);
  // The hard cases for a frame: the window's own colour, one about 5% darker, and white, black and
  // grey. The frame has to differ from the window and from the entry in each.
  const std::vector<QColor> colours = {window, Qt::white, Qt::black, QColor(0x80, 0x80, 0x80), window.darker(105)};
  hueward::CPaletteGroup group = Group({"a.gif"}, 16);
  for (std::size_t entry = 0; entry < colours.size(); ++entry) SetEntry(group, static_cast<int>(entry), colours[entry]);
  m_panel.ShowGroup(&group, {});
  m_panel.Files()->setFocus();  // no swatch outlined as pointed at
  SwatchGrid* grid = m_panel.Grid();
  const QImage image = grid->grab().toImage();
  // On a screen scaled above 1 the grabbed image has more pixels than the widget has units: at 2,
  // the point (10, 5) is pixel (20, 10).
  const qreal scale = image.devicePixelRatio();
  const auto at = [&](QPoint point) { return image.pixelColor((QPointF(point) * scale).toPoint()).rgb(); };
  for (std::size_t entry = 0; entry < colours.size(); ++entry) {
    SCOPED_TRACE(colours[entry].name().toStdString());
    const QRect swatch = grid->EntryRect(static_cast<int>(entry));
    const QRgb colour = colours[entry].rgb();
    EXPECT_EQ(at(swatch.center()), colour) << "the entry's own colour inside";
    for (const QPoint frame : {swatch.topLeft(), swatch.bottomRight(), QPoint(swatch.center().x(), swatch.top())}) {
      EXPECT_NE(at(frame), window.rgb()) << "the frame shows on the window";
      EXPECT_NE(at(frame), colour) << "the frame shows on the entry";
    }
    EXPECT_EQ(at(QPoint(swatch.right() + 1, swatch.center().y())), window.rgb()) << "a gap to the next swatch";
  }
}

// A group whose files declare no table, or end inside it, says so and draws
// those entries otherwise than as colours.
TEST_F(LonePanelTest, BytesThatAreNoPaletteOrZeroFillAreSaidAndDrawnSo) {
  struct Row {
    const char* why;
    std::uint32_t files, withoutTable;
    std::uint16_t colours, entriesBeforeEnd;
    std::string table, legend;
    int entry;  // pointed at
    std::string entryText;
  };
  const std::uint16_t whole = hueward::CPaletteGroup::kWholeTables;
  // With 5 entries before the end, 0 to 4 are the file's and entry 5 on is zero fill, so the text
  // names entry 4 as the last. With 0 there is no last entry, and the text says before entry 0.
  // When the files without a table are as many as the files, 3 of 3, the bytes are no palette;
  // with 2 of 5 the entries still read as plain colours.
  const std::vector<Row> rows = {
      {"a whole table", 1, 0, 256, whole, "", "", 1, "Entry 1: #0a0b0c"},
      {"a whole small table", 2, 0, 4, whole, "", "Hatched: padding, no file's colour", 4, "Entry 4: padding"},
      {"every file without the flag", 3, 3, 2, whole,
       "No global colour table (the flag is off): these bytes are not a palette",
       "Crossed out: not a palette; hatched: padding, no file's colour", 1, "Entry 1: #0a0b0c (not a palette)"},
      {"some files without the flag", 5, 2, 256, whole, "2 of 5 files have no global colour table (the flag is off)",
       "", 1, "Entry 1: #0a0b0c"},
      {"one file without the flag", 5, 1, 256, whole, "1 of 5 files has no global colour table (the flag is off)", "",
       1, "Entry 1: #0a0b0c"},
      {"a table cut after entry 4", 1, 0, 256, 5, "The table ends after entry 4: the rest is zero fill",
       "Cross-hatched: zero fill", 5, "Entry 5: zero fill"},
      {"the entry before the cut", 1, 0, 256, 5, "The table ends after entry 4: the rest is zero fill",
       "Cross-hatched: zero fill", 4, "Entry 4: #0a0b0c"},
      {"a table cut before its first entry", 1, 0, 16, 0, "The table ends before entry 0: all of it is zero fill",
       "Cross-hatched: zero fill; hatched: padding, no file's colour", 0, "Entry 0: zero fill"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    hueward::CPaletteGroup group = Group(std::vector<std::string>(row.files, "f.gif"), row.colours);
    group.m_withoutTable = row.withoutTable;
    group.m_entriesBeforeEnd = row.entriesBeforeEnd;
    // Entries 0 to 4 are given a colour in each row, even where the group says otherwise. So
    // "Entry 4: padding" and "Entry 0: zero fill" show that the read-out goes by the counts in the
    // group and not by the bytes being zero.
    for (int entry = 0; entry < 5; ++entry) SetEntry(group, entry, QColor(10, 11, 12));
    m_panel.ShowGroup(&group, {});
    EXPECT_EQ(m_panel.TableText().toStdString(), row.table);
    EXPECT_EQ(m_panel.LegendText().toStdString(), row.legend);
    EXPECT_EQ(PointAt(m_panel.Grid(), row.entry), row.entryText);
  }
}

TEST_F(LonePanelTest, ZeroFillPaddingAndBytesThatAreNoPaletteEachLookTheirOwn) {
  // Entries 0-1 colours, 2-3 zero fill, 4 on padding.
  hueward::CPaletteGroup cut = Group({"cut.gif"}, 4);
  SetEntry(cut, 0, QColor(200, 0, 0));
  // Entry 1 is left black and lies before the end, so it is a real black to compare with the zero
  // fill of entries 2 and 3, whose bytes are the same.
  cut.m_entriesBeforeEnd = 2;
  hueward::CPaletteGroup noPalette = Group({"flag.gif"}, 4);
  SetEntry(noPalette, 0, QColor(200, 0, 0));
  noPalette.m_withoutTable = 1;
  SwatchGrid* grid = m_panel.Grid();
  m_panel.Files()->setFocus();
  // The colours inside a swatch's frame; hatching lines up with the grid, not
  // with each swatch, so the colours tell kinds apart, not the pixels.
  const auto fill = [&](int entry) {
    // Takes one pixel off each side, the swatch's frame, so that only the inside is compared.
    const QImage image = grid->grab(grid->EntryRect(entry).adjusted(1, 1, -1, -1)).toImage();
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
    }
    return colours;
  };
  m_panel.ShowGroup(&cut, {});
  // Taken now, as fill draws what the panel shows at that moment: after the next ShowGroup the
  // same entries belong to the other group.
  const std::set<QRgb> zeroFill = fill(2);
  const std::set<QRgb> padding = fill(4);
  EXPECT_NE(zeroFill, padding) << "zero fill is drawn otherwise than padding";
  EXPECT_NE(zeroFill, fill(1)) << "zero fill is not drawn as the colour black";
  EXPECT_EQ(zeroFill, fill(3));
  const std::set<QRgb> colour = fill(0);
  EXPECT_EQ(colour.size(), 1u);
  m_panel.ShowGroup(&noPalette, {});
  EXPECT_NE(fill(0), colour) << "bytes that are no palette are not drawn as the colour";
  EXPECT_EQ(fill(4), padding);
}

// A real folder: a file whose flag is off, and one cut inside its table.
TEST_F(PanelPictureTest, TheSurveysFilesWithoutATableOrCutShortAreSaidSo) {
  // A packed byte of 0x00 has the table flag, bit 0x80, off: the eight bytes that follow are
  // whatever comes next in the file, not a table.
  m_folder.Write("noflag.gif", GifStart("GIF89a", 1, 1, 0x00, {1, 2, 3, 4, 5, 6, 7, 8}));
  // 0x87 declares a table of 2^(7+1) = 256 entries, 768 bytes, but 16 follow: five whole entries,
  // 0 to 4, and one byte of the sixth. The part entry does not count, so the text names entry 4 as
  // the last.
  m_folder.Write("cut.gif", GifStart("GIF89a", 1, 1, 0x87, Bytes(3 * 5 + 1, 7)));
  Open();
  std::vector<std::string> tables;
  for (const char* name : {"noflag.gif", "cut.gif"}) {
    Select(name);
    tables.push_back(Panel()->TableText().toStdString());
  }
  EXPECT_THAT(tables, ElementsAre("No global colour table (the flag is off): these bytes are not a palette",
                                  "The table ends after entry 4: the rest is zero fill"));
}

TEST_F(LonePanelTest, TheReadOutSaysHowToPointWhenNothingIsPointedAndHelpCoversThePanel) {
  hueward::CPaletteGroup group = Group({"a.gif"}, 16);
  m_panel.ShowGroup(&group, {});
  const std::string hint = "Point at a swatch, or Tab to the grid and use the arrow keys, to see its colour";
  EXPECT_EQ(m_panel.EntryText().toStdString(), hint);
  EXPECT_EQ(PointAt(m_panel.Grid(), 2), "Entry 2: #000000");
  m_panel.Files()->setFocus();
  EXPECT_EQ(m_panel.EntryText().toStdString(), hint);
  m_panel.ShowGroup(nullptr, {});
  EXPECT_EQ(m_panel.EntryText().toStdString(), "");
  const std::string help = hueward::PanelHelpText();
  for (const char* said : {"Hatched", "padding", "zero fill", "Save palette", "Enter", "arrow keys"}) {
    EXPECT_NE(help.find(said), std::string::npos) << said;
  }
}

TEST_F(LonePanelTest, ANameCutShortHasItsWholeNameAsATooltip) {
  const std::string longName = std::string(200, 'n') + ".gif";
  hueward::CPaletteGroup group = Group({"short.gif", longName});
  m_panel.resize(240, 640);
  m_panel.ShowGroup(&group, {});
  QApplication::processEvents();
  QListView* files = m_panel.Files();
  const auto tooltipOf = [&](int row) {
    QToolTip::hideText();
    const QRect rect = files->visualRect(files->model()->index(row, 0));
    // The long name's row may be wider than the view, which would put its centre outside; the
    // point is kept within the left half of the view.
    const QPoint at(std::min(rect.center().x(), files->viewport()->width() / 2), rect.center().y());
    // Sent straight to the viewport, so the test need not wait for the delay before a hover brings
    // up a tooltip.
    QHelpEvent event(QEvent::ToolTip, at, files->viewport()->mapToGlobal(at));
    QApplication::sendEvent(files->viewport(), &event);
    return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
  };
  EXPECT_EQ(tooltipOf(0), "") << "a name shown whole needs no tooltip";
  EXPECT_EQ(tooltipOf(1), longName);
  QToolTip::hideText();
}

// The picture is the selected file's, named under it; the first file's when
// none is selected.
TEST_F(PanelPictureTest, ThePictureFollowsTheSelectedFileAndNamesIt) {
  m_folder.Write("a white.gif", Gif(1, 1, {Frame(0, 0, 1, 1, kOnePixel)}));
  m_folder.Write("b black.gif", Gif(1, 1, {Frame(0, 0, 1, 1, Lzw(1, 1))}));
  Open();
  // Both files have the same table and differ in the pixel drawn, entry 0 white or entry 1 black,
  // so they share this group.
  Select("a white.gif, b black.gif");
  WaitForPicture(Panel());
  const auto shown = [&] {
    WaitForPicture(Panel());
    const QImage picture = Panel()->ShownPicture().toImage();
    return Panel()->PictureCaption().toStdString() + ": " +
           (picture.isNull() ? "none" : picture.pixelColor(0, 0).name().toStdString());
  };
  std::vector<std::string> pictures = {shown()};
  QListView* files = Panel()->Files();
  files->setFocus();
  PressKey(files, Qt::Key_Home);
  pictures.push_back(shown());
  PressKey(files, Qt::Key_Down);
  pictures.push_back(shown());
  // Clearing the selection leaves b black.gif the current row; the picture goes back to the first
  // file all the same, as it follows the selection and not the current row.
  files->clearSelection();
  pictures.push_back(shown());
  EXPECT_THAT(pictures, ElementsAre("a white.gif: #ffffff", "a white.gif: #ffffff", "b black.gif: #000000",
                                    "a white.gif: #ffffff"));
}

// The panel asks for little room, so that the window fits a small screen,
// and uses the room it is given: larger swatches, a larger picture.
TEST_F(LonePanelTest, ThePanelShrinksWithoutHoldingTheWindowAndGrowsWithIt) {
  hueward::CPaletteGroup group = Group({"a.gif"}, 16);
  m_panel.ShowGroup(&group, {});
  EXPECT_LE(m_panel.minimumSizeHint().height(), 200);
  EXPECT_LE(m_panel.minimumSizeHint().width(), 200);
  m_panel.resize(150, 150);
  QApplication::processEvents();
  EXPECT_EQ(m_panel.size(), QSize(150, 150));
  EXPECT_EQ(m_panel.Grid()->SwatchSize(), 12) << "the swatches stay 12 pixels, and scroll";
  m_panel.resize(700, 1400);
  QApplication::processEvents();
  EXPECT_GT(m_panel.Grid()->SwatchSize(), 16);
  // Entry 255 sits in the last of 16 columns, so its right edge measures the whole grid: past 256
  // means the columns take about 16 pixels each or more.
  EXPECT_GT(m_panel.Grid()->EntryRect(255).right(), 16 * 16);
}

TEST_F(PanelPictureTest, ThePictureFillsTheRoomThereIs) {
  m_folder.Write("pixel.gif", Pixel(4));
  Open();
  Select("pixel.gif");
  WaitForPicture(Panel());
  const QSize small = Panel()->ShownPicture().deviceIndependentSize().toSize();
  m_dialog->resize(m_dialog->width() + 400, m_dialog->height() + 600);
  QApplication::processEvents();
  const QSize large = Panel()->ShownPicture().deviceIndependentSize().toSize();
  EXPECT_GT(large.height(), small.height());
  EXPECT_GT(large.height(), 120);
}

TEST_F(LonePanelTest, TwoGroupsAreComparedSideBySideTheirDifferencesMarked) {
  hueward::CPaletteGroup first = Group({"one.gif", "two.gif"});
  hueward::CPaletteGroup second = Group({"three.gif"});
  SetEntry(first, 13, QColor(0xf4, 0xf4, 0xf4));
  SetEntry(second, 13, QColor(0xf4, 0xf4, 0xf5));
  // Entry 14 is white on the right and stays black on the left, like entry 15. So the left
  // swatches 14 and 15 have one colour, and comparing their pictures below shows the mark alone.
  SetEntry(second, 14, Qt::white);
  SetEntry(first, 200, Qt::red);
  m_panel.resize(640, 800);
  m_panel.CompareGroups(&first, &second, {});
  // The first difference is given with both colours, the first group's and then the second's; the
  // others by index.
  EXPECT_EQ(m_panel.DifferText().toStdString(), "3 entries differ: 13 (#f4f4f4 / #f4f4f5), 14, 200");
  SwatchGrid* left = m_panel.Grid();
  SwatchGrid* right = m_panel.CompareGrid();
  EXPECT_TRUE(right->isVisible());
  EXPECT_FALSE(m_panel.SaveButton()->isEnabled());
  for (SwatchGrid* grid : {left, right}) {
    std::vector<int> marked;
    for (int entry = 0; entry < 256; ++entry) {
      if (grid->IsMarked(entry)) marked.push_back(entry);
    }
    EXPECT_THAT(marked, ElementsAre(13, 14, 200));
  }
  // The mark is drawn: a marked swatch differs from the same colour unmarked.
  EXPECT_NE(left->grab(left->EntryRect(14)).toImage(), left->grab(left->EntryRect(15)).toImage());
  QAbstractItemModel* names = m_panel.Files()->model();
  ASSERT_EQ(names->rowCount(), 3);
  EXPECT_EQ(names->index(2, 0).data().toString(), "three.gif");
  // The keyboard reaches both grids.
  left->setFocus();
  PressKey(left, Qt::Key_Tab);
  EXPECT_TRUE(right->hasFocus());
  EXPECT_EQ(PointAt(right, 13), "Entry 13: #f4f4f4 / #f4f4f5");
  m_panel.ShowGroup(&first, {});
  EXPECT_FALSE(right->isVisible());
  EXPECT_FALSE(left->IsMarked(13));
  EXPECT_EQ(m_panel.DifferText(), "");
  EXPECT_TRUE(m_panel.SaveButton()->isEnabled());
}

// What a deep survey found of a group of one file, a.gif, whose one frame
// uses the group's table: pixels counts the pixels of each entry (entries
// not given: none), transparent is its transparent entry when not negative.
hueward::DeepSurveyResult DeepOfOne(const hueward::CPaletteGroup& group, const std::vector<std::uint64_t>& pixels,
                                    int transparent, bool usedKnown = true) {
  hueward::DeepSurveyResult deep;
  hueward::DeepGroupFindings& findings = deep.groups.emplace_back();
  findings.use.palette = group.m_palette;
  findings.use.colourCount = group.m_mostColours;
  findings.use.usedKnown = usedKnown;
  findings.use.files = 1;
  findings.frames = 1;
  for (std::size_t entry = 0; entry < pixels.size(); ++entry) findings.use.used[entry] = pixels[entry];
  hueward::DeepFileFindings& file = deep.files.emplace_back();
  file.name = "a.gif";
  file.isGif = true;
  file.hasGlobalTable = true;
  file.frameCount = 1;
  hueward::DeepFrameFinding& frame = file.frames.emplace_back();
  frame.width = 4;
  frame.height = 4;
  frame.control.present = transparent >= 0;
  frame.control.transparent = transparent >= 0;
  // The -1 for no transparent entry is raised to 0 first, as the cast would turn it into 255, a
  // real entry.
  frame.control.transparentIndex = static_cast<std::uint8_t>(std::max(transparent, 0));
  // Where each group's files start in files, with one value more for the end: group 0 has the
  // files from 0 up to, not including, 1.
  deep.groupStarts = {0, 1};
  deep.merges.compatible.resize(1);
  return deep;
}

// The marks a deep survey adds, and their legends, only where they apply.
TEST_F(LonePanelTest, ADeepSurveyDimsTheUnusedEntriesRingsTheTransparentOneAndSaysSo) {
  const std::string dimmedLegend = hueward::UnusedLegendText();
  const std::string ringedLegend = hueward::TransparentLegendText();
  struct Row {
    const char* why;
    std::vector<std::uint64_t> pixels;
    int transparent;
    bool usedKnown;
    std::uint32_t withoutTable;
    std::vector<int> dimmed, ringed;
    std::string legend;
  };
  // Dimmed are entries of the table with no pixel, as 1 and 3 for {3, 0, 5, 0}. In the row with
  // both, entry 0 has 16 pixels and is transparent, so it is ringed, and 1 to 3 are dimmed. Zeros
  // mean unused only when usedKnown is true, and a group that is no palette gets no dimming at
  // all.
  const std::vector<Row> rows = {
      {"every entry used, none transparent", {3, 4, 5, 6}, -1, true, 0, {}, {}, ""},
      {"two entries unused", {3, 0, 5, 0}, -1, true, 0, {1, 3}, {}, dimmedLegend},
      {"a transparent entry, all used", {3, 4, 5, 6}, 2, true, 0, {}, {2}, ringedLegend},
      {"both", {16, 0, 0, 0}, 0, true, 0, {1, 2, 3}, {0}, dimmedLegend + "\n" + ringedLegend},
      {"use not known: nothing dimmed", {0, 0, 0, 0}, -1, false, 0, {}, {}, ""},
      {"no palette: drawn muted already, not dimmed", {3, 0, 0, 0}, -1, true, 1, {}, {}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    hueward::CPaletteGroup group = Group({"a.gif"}, 4);
    group.m_withoutTable = row.withoutTable;
    for (int entry = 0; entry < 4; ++entry) SetEntry(group, entry, QColor(40 * entry, 0, 0));
    const hueward::DeepSurveyResult deep = DeepOfOne(group, row.pixels, row.transparent, row.usedKnown);
    m_panel.ShowGroup(&group, {}, &deep, 0);
    // Runs past the four real entries on purpose: the other 252 have no pixels either, but they
    // are padding and must get no mark.
    for (int entry = 0; entry < 256; ++entry) {
      const bool dimmed = std::find(row.dimmed.begin(), row.dimmed.end(), entry) != row.dimmed.end();
      const bool ringed = std::find(row.ringed.begin(), row.ringed.end(), entry) != row.ringed.end();
      EXPECT_EQ(m_panel.Grid()->IsDimmed(entry), dimmed) << entry;
      EXPECT_EQ(m_panel.Grid()->IsRinged(entry), ringed) << entry;
    }
    EXPECT_EQ(m_panel.DeepLegendText().toStdString(), row.legend);
    EXPECT_EQ(m_panel.UseText().toStdString(), hueward::GroupUseText(deep.groups[0]));
    EXPECT_EQ(m_panel.MergeText(), "") << "no other group to share with";
  }
  // A classic survey's group after a deep one's: no marks, no legend.
  hueward::CPaletteGroup group = Group({"a.gif"}, 4);
  // Entry 0 is used and transparent, 1 to 3 are unused: marks of both kinds are there before the
  // second ShowGroup, which has to clear them.
  const hueward::DeepSurveyResult deep = DeepOfOne(group, {1}, 0);
  m_panel.ShowGroup(&group, {}, &deep, 0);
  m_panel.ShowGroup(&group, {});
  EXPECT_FALSE(m_panel.Grid()->IsDimmed(1) || m_panel.Grid()->IsRinged(0));
  EXPECT_EQ(m_panel.DeepLegendText(), "");
  EXPECT_EQ(m_panel.UseText(), "");
  EXPECT_FALSE(m_panel.Details()->isVisibleTo(&m_panel));
}

// Drawn, a dimmed swatch is paler than its colour and still framed apart
// from the window; a ringed one shows a ring inside its colour.
TEST_F(LonePanelTest, DimmedAndRingedSwatchesLookTheirOwn) {
  hueward::CPaletteGroup group = Group({"a.gif"}, 4);
  for (int entry = 0; entry < 4; ++entry) SetEntry(group, entry, QColor(0, 0, 160));
  // Entry 0 used, 1 used and transparent, 2 and 3 unused; all one colour.
  const hueward::DeepSurveyResult deep = DeepOfOne(group, {5, 5}, 1);
  m_panel.ShowGroup(&group, {}, &deep, 0);
  m_panel.Files()->setFocus();  // no swatch outlined as pointed at
  SwatchGrid* grid = m_panel.Grid();
  const QImage image = grid->grab().toImage();
  const qreal scale = image.devicePixelRatio();
  const auto at = [&](QPoint point) { return image.pixelColor((QPointF(point) * scale).toPoint()); };
  const QColor window = grid->palette().color(QPalette::Window);
  const QColor used = at(grid->EntryRect(0).center());
  EXPECT_EQ(used.rgb(), QColor(0, 0, 160).rgb());
  const QColor dimmed = at(grid->EntryRect(2).center());
  EXPECT_NE(dimmed.rgb(), used.rgb());
  EXPECT_NE(dimmed.rgb(), window.rgb()) << "a dimmed entry still shows its colour";
  EXPECT_GT(dimmed.lightness(), used.lightness()) << "faded towards the window";
  EXPECT_EQ(at(grid->EntryRect(3).center()).rgb(), dimmed.rgb());
  // The ring lies between the centre and the frame of entry 1's swatch.
  const QRect ringed = grid->EntryRect(1);
  const QColor ring = at(QPoint(ringed.center().x(), ringed.top() + 3));
  EXPECT_NE(ring.rgb(), used.rgb()) << "a ring inside the swatch";
  EXPECT_EQ(at(QPoint(ringed.center().x() - grid->SwatchSize(), ringed.top() + 3)).rgb(), used.rgb())
      << "entry 0 beside it, unringed, is its colour there";
}

TEST(DifferingEntriesText, ListsTheFirstWithColoursThenIndicesThenHowManyMore) {
  hueward::Palette a{};
  // Sets the red byte of each entry given to 1 in an otherwise black palette, so each differs from
  // a as #000000 / #010000. real is how many entries from the start are compared.
  const auto differing = [&](std::vector<int> entries, std::size_t real = 256) {
    hueward::Palette b{};
    for (const int entry : entries) b[3 * static_cast<std::size_t>(entry)] = 1;
    return hueward::DifferingEntriesText(a, b, real);
  };
  EXPECT_EQ(differing({}), "No entry differs");
  EXPECT_EQ(differing({7}), "1 entry differs: 7 (#000000 / #010000)");
  // Entry 250 differs too but lies past the first 16.
  EXPECT_EQ(differing({3, 250}, 16), "1 entry differs: 3 (#000000 / #010000)") << "only real entries count";
  std::vector<int> many(20);
  // The entries are 0, 10 and so on up to 190. The text stops at 110, the twelfth, and counts the
  // other 20 - 12 = 8.
  for (int i = 0; i < 20; ++i) many[static_cast<std::size_t>(i)] = i * 10;
  EXPECT_EQ(differing(many), "20 entries differ: 0 (#000000 / #010000), 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110 "
                             "and 8 more");
}

}  // namespace

#include "palette_panel_test.moc"
