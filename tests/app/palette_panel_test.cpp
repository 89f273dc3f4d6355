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
#include <QTest>
#include <deque>
#include <filesystem>

#include "app/palette_group_view.h"
#include "app/palette_survey_dlg.h"
#include "survey/palette_formats.h"
#include "tests/support/test_files.h"
#include "tests/support/window_input.h"

namespace {

using ::testing::ElementsAre;
using hueward::testing::Bytes;
using hueward::testing::PressKey;
using hueward::testing::SimpleGif;
using hueward::testing::TempFolder;

// The smallest whole GIF: 1 x 1, two colours (white, black), one pixel.
const Bytes kWholeGif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,  // header, 2 colours
                         0xFF, 0xFF, 0xFF, 0, 0, 0,                             // colour table
                         ',', 0, 0, 0, 0, 1, 0, 1, 0, 0,                        // image descriptor
                         2, 2, 0x44, 0x01, 0,                                   // LZW data
                         ';'};

class Answers final : public SurveyDialogs {
 public:
  std::optional<QString> ChooseFolder(const QString&) override { return std::nullopt; }
  std::optional<QString> ChooseReportPath(const QString&) override { return std::nullopt; }
  std::optional<QString> ChoosePalettePath(const QString& start, const QString& suggested) override {
    asked.push_back(suggested.toStdString() + " in " + start.toStdString());
    return palettePath;
  }
  void Warn(const QString& text) override { warnings.push_back(text.toStdString()); }
  bool WarnAboutFile(const QString& text) override {
    Warn(text);
    return false;
  }
  void Inform(const QString&, const QString&) override {}
  std::optional<QString> palettePath;
  std::vector<std::string> asked;
  std::vector<std::string> warnings;
};

struct Shown {
  std::string colours;
  std::string files;
  std::vector<std::string> names;
  bool picture;
};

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
    Shown shown{panel->ColoursText().toStdString(), panel->FileCountText().toStdString(), {}, panel->HasPicture()};
    QAbstractItemModel* names = panel->Files()->model();
    for (int i = 0; i < names->rowCount(); ++i) shown.names.push_back(names->index(i, 0).data().toString().toStdString());
    return shown;
  }

  TempFolder m_folder;
  Answers m_answers;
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
  EXPECT_TRUE(m_answers.warnings.size() == 1) << "no error box for a picture that cannot be decoded";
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
  m_answers.palettePath = QString::fromStdString(out.PathOf("mix.gpl"));
  Select(3);
  m_dialog.Panel()->SavePalette();
  EXPECT_THAT(m_answers.asked, ElementsAre("mix2.gpl in " + m_folder.path()));
  EXPECT_EQ(out.Read("mix.gpl"), hueward::GimpPalette(m_dialog.Model().Groups()[3]));
  EXPECT_EQ(out.Read("mix.gpl").substr(0, 41), "GIMP Palette\nName: mix2.gif\nColumns: 16\n#");
  std::filesystem::create_directories(HUEWARD_SCREENSHOT_DIR);
  EXPECT_TRUE(m_dialog.grab().save(HUEWARD_SCREENSHOT_DIR "/palette.png"));
}

}  // namespace

#include "palette_panel_test.moc"
