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
#include <QTest>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/palette_group_view.h"
#include "app/palette_survey_dlg.h"
#include "app/picture_reader.h"
#include "survey/output/palette_formats.h"
#include "survey/platform/thread_start.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_files.h"
#include "tests/support/window_input.h"

namespace {

using ::testing::ElementsAre;
using hueward::testing::Bytes;
using hueward::testing::GifStart;
using hueward::testing::PressKey;
using hueward::testing::ScriptedDialogs;
using hueward::testing::SimpleGif;
using hueward::testing::TempFolder;

// The smallest whole GIF: 1 x 1, two colours (white, black), one pixel.
const Bytes kWholeGif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,  // header, 2 colours
                         0xFF, 0xFF, 0xFF, 0, 0, 0,                             // colour table
                         ',', 0, 0, 0, 0, 1, 0, 1, 0, 0,                        // image descriptor
                         2, 2, 0x44, 0x01, 0,                                   // LZW data
                         ';'};

struct Shown {
  std::string colours;
  std::string files;
  std::vector<std::string> names;
  bool picture;
};

// The picture is read on a thread of its own: waits for it to be up.
void WaitForPicture(PalettePanel* panel) {
  if (!panel->PicturePending()) return;
  QSignalSpy shown(panel, &PalettePanel::PictureShown);
  EXPECT_TRUE(shown.wait(30000)) << "the picture never came";
}

class PalettePanelTest : public ::testing::Test {
 protected:
  PalettePanelTest() : m_dialog(&m_answers) {
    m_folder.Write("pic1.gif", kWholeGif);                        // 2 colours, decodable
    m_folder.Write("pic2.gif", SimpleGif(0, {255, 255, 255}));    // the same table, a header only
    m_folder.Write("mix2.gif", SimpleGif(0, {1, 2, 3, 4, 5, 6}));  // 2 colours...
    m_folder.Write("mix4.gif", SimpleGif(1, {1, 2, 3, 4, 5, 6}));  // ...and 4, equal padded
    m_folder.Write("mix8.gif", SimpleGif(2, {1, 2, 3, 4, 5, 6}));
    // 256 colours, and only the header and table: no picture to decode.
    m_folder.Write("wide.gif", hueward::testing::GifStart("GIF89a", 1, 1, 0x87, Bytes(768, 9)));
    m_folder.Write("caf\xe9.gif", SimpleGif(7, {8, 8, 8}));        // a name that is not UTF-8
    m_folder.WriteText("zz.gif", "not a GIF");
    m_dialog.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&m_dialog));
    m_dialog.OpenFolder(QString::fromStdString(m_folder.path()));
  }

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
  ScriptedDialogs m_answers;
  CPaletteSurveyDlg m_dialog;
};

TEST_F(PalettePanelTest, EachGroupShowsItsColoursFilesAndPicture) {
  ASSERT_EQ(m_dialog.Model().rowCount(), 4);
  EXPECT_EQ(m_dialog.Totals()->text(), "4 palettes in 7 GIF files; 1 file could not be used");
  struct Row {
    const char* why;
    std::string colours, files;
    std::vector<std::string> names;
    bool picture;
  };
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
  ASSERT_EQ(names->rowCount(), 2);
  EXPECT_EQ(names->index(0, 0).data().toString().toStdString(), "a.gif, b.gif");
  EXPECT_EQ(names->index(1, 0).data().toString().toStdString(), "c, d.gif");
  EXPECT_TRUE(panel->HasPicture()) << panel->PictureNote().toStdString();
}

TEST_F(PalettePanelTest, TheSwatchUnderTheMouseOrTheFocusIsNamed) {
  Select(3);  // 8 colours: 1 2 3, 4 5 6, then zeros, then padding
  SwatchGrid* grid = m_dialog.Panel()->Grid();
  const auto hover = [&](int entry) {
    QTest::mouseMove(grid->window()->windowHandle(), grid->mapTo(grid->window(), grid->EntryRect(entry).center()));
    QApplication::processEvents();
    return m_dialog.Panel()->EntryText().toStdString();
  };
  EXPECT_EQ(hover(1), "Entry 1: #040506");
  EXPECT_EQ(hover(7), "Entry 7: #000000");
  EXPECT_EQ(hover(8), "Entry 8: padding");
  QTest::mouseMove(m_dialog.windowHandle(), QPoint(2, 2));  // away
  grid->setFocus();
  PressKey(grid, Qt::Key_Right);
  EXPECT_EQ(m_dialog.Panel()->EntryText(), "Entry 1: #040506");
  PressKey(grid, Qt::Key_Down);
  EXPECT_EQ(m_dialog.Panel()->EntryText(), "Entry 17: padding");
}

// Stands in for the desktop's default program.
class Opener final : public QObject {
  Q_OBJECT
 public slots:
  void Open(const QUrl& url) { opened.push_back(url.toLocalFile().toStdString()); }

 public:
  std::vector<std::string> opened;
};

TEST_F(PalettePanelTest, TheFilesListSelectsCopiesAndOpensItsFiles) {
  Opener opener;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "Open");
  Select(3);
  QListView* files = m_dialog.Panel()->Files();
  files->setFocus();
  PressKey(files, Qt::Key_Home);
  PressKey(files, Qt::Key_Down, Qt::ShiftModifier);
  PressKey(files, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "mix2.gif\nmix4.gif\n");
  PressKey(files, Qt::Key_Return);
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  EXPECT_THAT(opener.opened, ElementsAre(m_folder.PathOf("mix4.gif")));
}

TEST_F(PalettePanelTest, SavePaletteWritesTheGroupsGimpPalette) {
  TempFolder out;
  m_answers.palettePaths = {QString::fromStdString(out.PathOf("mix.gpl"))};
  Select(3);
  m_dialog.Panel()->SavePalette();
  EXPECT_THAT(m_answers.Asked("choose palette "), ElementsAre("mix2.gpl in " + m_folder.path()));
  EXPECT_EQ(out.Read("mix.gpl"), hueward::GimpPalette(m_dialog.Model().Groups()[3]));
  EXPECT_EQ(out.Read("mix.gpl").substr(0, 41), "GIMP Palette\nName: mix2.gif\nColumns: 16\n#");
  std::filesystem::create_directories(HUEWARD_SCREENSHOT_DIR);
  EXPECT_TRUE(m_dialog.grab().save(HUEWARD_SCREENSHOT_DIR "/palette.png"));
}

// GIF89a parts for the pictures' cases.
void Append(Bytes& bytes, const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }

// An image descriptor, with no table of its own, and its LZW data.
Bytes Frame(std::uint16_t left, std::uint16_t top, std::uint16_t width, std::uint16_t height, const Bytes& data) {
  Bytes bytes = {','};
  for (const std::uint16_t field : {left, top, width, height}) {
    bytes.push_back(static_cast<std::uint8_t>(field & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(field >> 8));
  }
  bytes.push_back(0);
  Append(bytes, data);
  return bytes;
}

// One pixel of colour 0: code size 2, then clear, 0 and end, 3 bits each.
const Bytes kOnePixel = {2, 2, 0x44, 0x01, 0};
// A Graphic Control Extension of 10/100 s, which makes frames an animation.
const Bytes kDelay = {'!', 0xF9, 4, 0, 10, 0, 0, 0};

// LZW data for pixels all of one colour (0 to 3), stored as plainly as LZW
// allows: a clear code before every two pixels keeps each code 3 bits wide.
Bytes Lzw(std::size_t pixels, std::uint8_t colour) {
  Bytes packed;
  unsigned held = 0;
  unsigned bits = 0;
  const auto put = [&](unsigned code) {
    held |= code << bits;
    for (bits += 3; bits >= 8; bits -= 8, held >>= 8) packed.push_back(static_cast<std::uint8_t>(held & 0xff));
  };
  for (std::size_t pixel = 0; pixel < pixels; ++pixel) {
    if (pixel % 2 == 0) put(4);  // clear
    put(colour);
  }
  put(5);  // end of information
  if (bits > 0) packed.push_back(static_cast<std::uint8_t>(held & 0xff));
  Bytes data = {2};
  for (std::size_t at = 0; at < packed.size(); at += 255) {
    const std::size_t length = std::min<std::size_t>(255, packed.size() - at);
    data.push_back(static_cast<std::uint8_t>(length));
    data.insert(data.end(), packed.begin() + static_cast<std::ptrdiff_t>(at),
                packed.begin() + static_cast<std::ptrdiff_t>(at + length));
  }
  data.push_back(0);
  return data;
}

// A screen of width x height whose table is (shade, shade, shade) and
// black, then blocks, then the trailer.
Bytes Gif(std::uint16_t width, std::uint16_t height, const std::vector<Bytes>& blocks, std::uint8_t shade = 255) {
  Bytes bytes = GifStart("GIF89a", width, height, 0x80, {shade, shade, shade, 0, 0, 0});
  for (const Bytes& block : blocks) Append(bytes, block);
  bytes.push_back(';');
  return bytes;
}

// A 1 x 1 picture of the given shade: its table tells its group apart.
Bytes Pixel(std::uint8_t shade) { return Gif(1, 1, {Frame(0, 0, 1, 1, kOnePixel)}, shade); }

// An animation of 1 x 1 frames, at least size bytes long.
Bytes Animation(std::size_t size) {
  Bytes frame = kDelay;
  Append(frame, Frame(0, 0, 1, 1, kOnePixel));
  Bytes bytes = GifStart("GIF89a", 1, 1, 0x80, {255, 255, 255, 0, 0, 0});
  bytes.reserve(size + frame.size() + 1);
  while (bytes.size() < size) Append(bytes, frame);
  bytes.push_back(';');
  return bytes;
}

// A Comment Extension of at least length bytes.
Bytes Comment(std::size_t length) {
  Bytes bytes = {'!', 0xFE};
  for (std::size_t written = 0; written < length; written += 255) {
    bytes.push_back(255);
    bytes.insert(bytes.end(), 255, 'x');
  }
  bytes.push_back(0);
  return bytes;
}

// What the panel reads pictures with, into a box of its size.
Picture ReadInTheBox(const std::string& path, const std::function<bool()>& cancelled) {
  return ReadPicture(path, QSize(208, 120), PictureLimits{}, cancelled);
}

TEST(ReadPictureTest, EachFileGivesItsFirstFrameOrWhyNot) {
  constexpr std::int64_t kFewBytes = 64 << 10;
  const PictureLimits fewBytes{.bytes = kFewBytes};
  const PictureLimits fewPixels{.pixels = 400 * 100};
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

  void Select(const std::string& name) {
    int row = 0;
    while (row < m_dialog->Model().rowCount() &&
           m_dialog->Model().index(row, PaletteGroupModel::kFilesColumn).data().toString().toStdString() != name) {
      ++row;
    }
    ASSERT_LT(row, m_dialog->Model().rowCount()) << name << " is in no group of its own";
    QAbstractItemView* list = m_dialog->List();
    list->setFocus();
    if (!list->currentIndex().isValid()) PressKey(list, Qt::Key_Home);
    while (list->currentIndex().row() < row) PressKey(list, Qt::Key_Down);
    while (list->currentIndex().row() > row) PressKey(list, Qt::Key_Up);
  }

  PalettePanel* Panel() const { return m_dialog->Panel(); }
  std::string FirstName() const { return Panel()->Files()->model()->index(0, 0).data().toString().toStdString(); }

  TempFolder m_folder;
  ScriptedDialogs m_answers;
  std::unique_ptr<CPaletteSurveyDlg> m_dialog = std::make_unique<CPaletteSurveyDlg>(&m_answers);
};

TEST_F(PanelPictureTest, AFileTooLargeOrUndecodableGetsANote) {
  m_folder.Write("screen.gif", Gif(65535, 65535, {Frame(0, 0, 1, 1, kOnePixel)}, 1));
  m_folder.Write("frame.gif", Gif(0, 0, {Frame(0, 0, 60000, 60000, kOnePixel)}, 2));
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
  QObject::connect(Panel(), &PalettePanel::PictureShown, Panel(), [&] {
    const QImage picture = Panel()->ShownPicture().toImage();
    shown.push_back(FirstName() + ": " +
                    (picture.isNull() ? Panel()->PictureNote().toStdString()
                                      : "shade " + std::to_string(picture.pixelColor(0, 0).red())));
  });
  EXPECT_TRUE(Panel()->PicturePending());
  EXPECT_FALSE(Panel()->HasPicture());
  bool answered = false;
  QTimer::singleShot(0, Panel(), [&] { answered = true; });
  EXPECT_TRUE(hueward::testing::WaitUntil([&] { return answered; }));
  // Two groups on while slow.gif is still being read: each shows at once.
  Select("next.gif");
  EXPECT_EQ(FirstName(), "next.gif");
  Select("last.gif");
  EXPECT_EQ(FirstName(), "last.gif");
  EXPECT_TRUE(Panel()->PicturePending());
  EXPECT_TRUE(shown.empty());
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
  m_dialog.reset();
  EXPECT_TRUE(gaveUp);
  QApplication::processEvents();  // nothing is handed to the panel that went
}

TEST_F(PanelPictureTest, WithoutAThreadThePictureIsReadOnTheWindowsThread) {
  m_folder.Write("pixel.gif", Pixel(4));
  Open();
  const hueward::RefuseThreadStartsForTesting refused(0);
  Panel()->SetPictureReadForTesting(ReadInTheBox);
  Select("pixel.gif");
  EXPECT_FALSE(Panel()->PicturePending());
  EXPECT_TRUE(Panel()->HasPicture());
}

}  // namespace

#include "palette_panel_test.moc"
