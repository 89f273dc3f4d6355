// The palette panel beside the list: the selected group's palette as a grid
// of swatches, its colour count and number of files, the entry under the
// mouse or the keyboard focus, the group's files one per line, and a picture
// of its first file. It keeps nothing per file but views of the names the
// group already holds, so a group of 100,000 files shows at once. The
// picture is read on a thread of its own and within limits (see
// app/picture_reader.h), so that no file blocks the window; it shows once
// read, if the group is still the one shown.
#pragma once

#include <QAbstractListModel>
#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/picture_reader.h"
#include "app/survey_dialogs.h"
#include "survey/groups/palette_group.h"

class QLabel;
class QListView;
class QPushButton;

// 16 x 16 swatches in table order, entry 0 first; entries past the group's
// real colours are padding and drawn hatched, not as colours.
class SwatchGrid final : public QWidget {
  Q_OBJECT

 public:
  explicit SwatchGrid(QWidget* parent = nullptr);
  void SetPalette(const hueward::Palette* palette, std::size_t realEntries);
  // The entry under the mouse, or else the one with the keyboard focus; -1
  // when there is none.
  int PointedEntry() const;
  QRect EntryRect(int entry) const;
  QSize sizeHint() const override;

 signals:
  void EntryPointed(int entry);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  int EntryAt(QPoint point) const;
  void Point();

  const hueward::Palette* m_palette = nullptr;
  std::size_t m_realEntries = 0;
  int m_hovered = -1;
  int m_focused = 0;
};

// A group's file names, one per row, as views into its m_files.
class FileNamesModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;
  void SetFiles(std::vector<std::string_view> files);
  std::string_view Name(int row) const { return m_files[static_cast<std::size_t>(row)]; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<std::string_view> m_files;
};

class PalettePanel final : public QWidget {
  Q_OBJECT

 public:
  PalettePanel(SurveyDialogs& dialogs, QWidget* parent = nullptr);
  ~PalettePanel() override;

  // Shows group, whose files are in folder; null shows nothing.
  void ShowGroup(const hueward::CPaletteGroup* group, const QString& folder);
  // Shows two groups, both of folder, for a person to compare.
  void CompareGroups(const hueward::CPaletteGroup* first, const hueward::CPaletteGroup* second,
                     const QString& folder);
  // Asks where to save the shown group's palette, and saves it there.
  void SavePalette();

  SwatchGrid* Grid() const { return m_grid; }
  QListView* Files() const { return m_files; }
  QPushButton* SaveButton() const { return m_save; }
  QString ColoursText() const;
  QString FileCountText() const;
  QString EntryText() const;
  // The note shown in place of the picture; empty when there is a picture,
  // and while it is being read.
  QString PictureNote() const;
  bool HasPicture() const;
  QPixmap ShownPicture() const;
  // Whether the shown group's picture is still being read.
  bool PicturePending() const { return m_picturePending; }
  // For tests: how pictures are read from now on.
  void SetPictureReadForTesting(PictureReader::Read read);

 signals:
  // The shown group's picture, or the note in its place, is up.
  void PictureShown();

 private:
  void ShowEntry(int entry);
  void ShowPicture();
  void StartPictureReader(PictureReader::Read read);
  void ShowReadPicture(std::uint64_t request, const Picture& picture);
  void OpenFile(const QModelIndex& index) const;
  void CopySelectedNames() const;
  // A file's path as the bytes the file system knows it by.
  std::string PathBytes(std::string_view name) const;

  SurveyDialogs& m_dialogs;
  const hueward::CPaletteGroup* m_group = nullptr;
  QString m_folder;
  SwatchGrid* m_grid;
  QLabel* m_colours;
  QLabel* m_count;
  QLabel* m_entry;
  FileNamesModel m_names;
  QListView* m_files;
  QLabel* m_picture;
  QPushButton* m_save;
  // The picture asked for last, numbered so that one read for a group no
  // longer shown is dropped; its file's name, for a note.
  std::uint64_t m_pictureRequest = 0;
  QString m_pictureName;
  bool m_picturePending = false;
  std::unique_ptr<PictureReader> m_pictureReader;
};

// "16 colours", or "2–4 colours" when the group's files declare sizes that
// differ but pad to the same table.
QString ColourCountText(const hueward::CPaletteGroup& group);
