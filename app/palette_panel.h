// The palette panel beside the list: the selected group's palette as a grid
// of swatches, its colour count and number of files, what its bytes are when
// they are not all a palette, the entry under the mouse or the keyboard
// focus, the group's files one per line, and a picture of the selected file
// (the first when none is), named under it; or two groups' palettes side by
// side, the entries that differ marked. After a deep survey it tells more of
// one group: the entries no pixel uses dimmed and the transparent one
// ringed, how many pixels use each entry, the groups that could share its
// palette, what each file holds, and the frames and faults of the file
// pictured. It keeps nothing per file but views of the names the
// group already holds, so a group of 100,000 files shows at once. The
// picture is read on a thread of its own and within limits (see
// app/picture_reader.h), so that no file blocks the window; it shows once
// read, if the group is still the one shown.
#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QListView>
#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/picture_reader.h"
#include "app/survey_dialogs.h"
#include "survey/deep/deep_survey.h"
#include "survey/groups/palette_group.h"

class QLabel;
class QPushButton;
class QScrollArea;

// 16 x 16 swatches in table order, entry 0 first, each framed and apart
// from the next, so that an entry the colour of the window shows; entries
// past the group's real colours are padding and drawn hatched, not as
// colours. Swatches grow with the grid, from 12 pixels.
class SwatchGrid final : public QWidget {
  Q_OBJECT

 public:
  // How the entries from one on are drawn, when they are not colours.
  struct Kinds {
    std::size_t realEntries = 0;
    // Entries from here to realEntries are past a file's end: zero fill.
    std::size_t zeroFillFrom = static_cast<std::size_t>(-1);
    // The bytes are no palette at all (the global-table flag is off).
    bool noPalette = false;
  };

  explicit SwatchGrid(QWidget* parent = nullptr);
  void SetPalette(const hueward::Palette* palette, std::size_t realEntries);
  void SetPalette(const hueward::Palette* palette, const Kinds& kinds);
  // Entries marked as differing from another palette; empty marks none.
  void SetMarked(std::vector<bool> marked);
  bool IsMarked(int entry) const;
  // What a deep survey found: the entries no pixel uses, drawn dimmed, and
  // the transparent ones, ringed; empty marks none. SetPalette clears both.
  void SetUse(std::vector<bool> dimmed, std::vector<bool> ringed);
  bool IsDimmed(int entry) const;
  bool IsRinged(int entry) const;
  // The entry under the mouse, or else the one with the keyboard focus; -1
  // when there is none.
  int PointedEntry() const;
  // An entry's swatch, its frame included; a gap of the window's colour
  // lies between it and the next.
  QRect EntryRect(int entry) const;
  // The pixels of a swatch, its gap included.
  int SwatchSize() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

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
  Kinds m_kinds;
  std::vector<bool> m_marked;
  std::vector<bool> m_dimmed;
  std::vector<bool> m_ringed;
  int m_hovered = -1;
  int m_focused = 0;
};

// A group's file names, one per row, as views into its m_files; after a
// deep survey each row tells what its file holds (DeepFileText), made only
// as the row is drawn.
class FileNamesModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;
  // deep, when given, holds the files' findings in the same order.
  void SetFiles(std::vector<std::string_view> files, std::span<const hueward::DeepFileFindings> deep = {});
  std::string_view Name(int row) const { return m_files[static_cast<std::size_t>(row)]; }
  // The row's findings; null after a classic survey.
  const hueward::DeepFileFindings* Deep(int row) const;
  // The whole name of a row, for its tooltip when the list cuts it.
  QString WholeName(int row) const;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<std::string_view> m_files;
  std::span<const hueward::DeepFileFindings> m_deep;
};

// One file's frames (DeepFrameText), then its faults (DeepFaultText), one
// per row, made only as the row is drawn.
class FileDetailsModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;
  // null shows nothing.
  void SetFile(const hueward::DeepFileFindings* file);
  const hueward::DeepFileFindings* File() const { return m_file; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  const hueward::DeepFileFindings* m_file = nullptr;
};

// The panel's file list: Enter opens the current file and goes no further,
// so that the window's default button does not take it too; a name the list
// cuts short has its whole name as a tooltip.
class FileListView final : public QListView {
  Q_OBJECT

 public:
  using QListView::QListView;
  // Whether the row's name is cut short where it is drawn.
  bool IsCut(const QModelIndex& index) const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;
};

class PalettePanel final : public QWidget {
  Q_OBJECT

 public:
  PalettePanel(SurveyDialogs& dialogs, QWidget* parent = nullptr);
  ~PalettePanel() override;

  // Shows group, whose files are in folder; null shows nothing. deep, when
  // given, is the deep survey of the groups, group being its deepGroup-th
  // (from 0); it must outlive what is shown.
  void ShowGroup(const hueward::CPaletteGroup* group, const QString& folder,
                 const hueward::DeepSurveyResult* deep = nullptr, std::size_t deepGroup = 0);
  // Shows two groups' palettes side by side, the entries that differ marked
  // in both, and the files of both, first's first; both are in folder.
  void CompareGroups(const hueward::CPaletteGroup* first, const hueward::CPaletteGroup* second,
                     const QString& folder);
  // Asks where to save the shown group's palette, and saves it there.
  void SavePalette();

  SwatchGrid* Grid() const { return m_grid; }
  // The second palette's grid, shown only while two groups are compared; in
  // the tab order after Grid().
  SwatchGrid* CompareGrid() const { return m_compareGrid; }
  QListView* Files() const { return m_files; }
  // The frames and faults of the file pictured, shown after a deep survey
  // only; in the tab order after Files().
  QListView* Details() const { return m_details; }
  QPushButton* SaveButton() const { return m_save; }
  QString ColoursText() const;
  QString FileCountText() const;
  // What the bytes are when they are not all a palette, and where a table
  // is cut; the legend of the swatches drawn otherwise than as colours; the
  // entries that differ while two groups are compared. Each empty when it
  // does not apply.
  QString TableText() const;
  QString LegendText() const;
  QString DifferText() const;
  // After a deep survey, each empty otherwise: what the group's pixels use
  // of its table, the groups that could share its palette, and the legend
  // of the dimmed and ringed swatches.
  QString UseText() const;
  QString MergeText() const;
  QString DeepLegendText() const;
  // The pointed entry, or the hint to point at one.
  QString EntryText() const;
  // The name of the file whose picture is shown or read, under the picture.
  QString PictureCaption() const;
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
  // A palette was saved; text says where.
  void Saved(const QString& text);

 private:
  void ShowEntry(int entry);
  void ShowFiles(std::vector<std::string_view> files, std::span<const hueward::DeepFileFindings> deep = {});
  // The row of the file to picture: the current one when selected, else
  // the first selected, else the first.
  int PictureRow() const;
  void ShowPicture();
  void FitPicture();
  bool eventFilter(QObject* watched, QEvent* event) override;
  void StartPictureReader(PictureReader::Read read);
  void ShowReadPicture(std::uint64_t request, const Picture& picture);
  void OpenFile(const QModelIndex& index) const;
  void CopySelectedNames() const;
  // A file's path as the bytes the file system knows it by.
  std::string PathBytes(std::string_view name) const;

  SurveyDialogs& m_dialogs;
  const hueward::CPaletteGroup* m_group = nullptr;
  // The second group while two are compared.
  const hueward::CPaletteGroup* m_second = nullptr;
  // The deep survey of the group shown, and its number there; null after a
  // classic survey and while two groups are compared.
  const hueward::DeepSurveyResult* m_deep = nullptr;
  std::size_t m_deepGroup = 0;
  QString m_folder;
  QScrollArea* m_scroll;
  SwatchGrid* m_grid;
  SwatchGrid* m_compareGrid;
  QLabel* m_colours;
  QLabel* m_count;
  QLabel* m_table;
  QLabel* m_legend;
  QLabel* m_differ;
  QLabel* m_use;
  QLabel* m_mergeWith;
  QLabel* m_deepLegend;
  QLabel* m_entry;
  FileNamesModel m_names;
  FileListView* m_files;
  FileDetailsModel m_detailsModel;
  QListView* m_details;
  QLabel* m_picture;
  QLabel* m_caption;
  // The picture as read, fitted again to the box as the box changes.
  QImage m_pictureImage;
  int m_pictureRow = -1;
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
