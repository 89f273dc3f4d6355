/*
 * Shows a palette group as a grid of 256 swatches with texts, its file list and a picture of one
 * file, or two groups side by side. ShowGroup and CompareGroups keep pointers to what they are
 * given, and the grids, the models and later events read through them, so the groups must live
 * until another call replaces them. Mouse, key and focus events in a grid end in EntryPointed,
 * from which ShowEntry writes the read-out. A change in the file list's selection leads through
 * PictureRow to ShowPicture, which asks the reader under a new request number; ShowReadPicture
 * drops answers to older numbers.
 */
#include "app/palette_panel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <new>

#include "app/survey_runner.h"
#include "policy/survey_texts.h"
#include "policy/palette_texts.h"
#include "survey/deep/deep_texts.h"
#include "survey/folder_survey.h"
#include "survey/listing/gif_folder.h"
#include "survey/output/palette_formats.h"
#include "survey/output/report.h"

namespace {

constexpr int kSide = 16;          // swatches a row, and rows
// Also sets the grid's minimum size: 16 swatches of 12 pixels and one leading pixel make 193.
constexpr int kLeastSwatch = 12;   // pixels a swatch, its gap included
constexpr int kMostSwatch = 40;
// Pictures are read to fit this box, and shown fitted to the space there is.
constexpr int kPictureWidth = 480;
constexpr int kPictureHeight = 360;

// For display only: bytes that are not valid UTF-8 become replacement characters, so a path is
// built from the original bytes and not from this text.
QString FromBytes(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QColor EntryColour(const hueward::Palette& palette, int entry) {
  // Three bytes an entry, red first: entry 5 is read from bytes 15, 16 and 17.
  const std::size_t at = 3 * static_cast<std::size_t>(entry);
  return QColor(palette[at], palette[at + 1], palette[at + 2]);
}

// Of black, white and grey, the one farthest from both colours: a swatch's
// frame shows against the entry and against the window, whatever they are.
QColor FrameColour(const QColor& entry, const QColor& window) {
  // Perceived brightness from 0 to 255; the weights add up to 1, so a grey keeps its own value.
  const auto light = [](const QColor& colour) {
    return 0.299 * colour.red() + 0.587 * colour.green() + 0.114 * colour.blue();
  };
  QColor best;
  double farthest = -1;
  for (const QColor& candidate : {QColor(Qt::black), QColor(Qt::white), QColor(128, 128, 128)}) {
    // The nearer of the two distances counts. For a black entry on a white window, black and white
    // each score 0 and grey scores 127, so grey wins. Given the same colour twice, this picks the
    // candidate farthest from that one colour.
    const double apart = std::min(std::abs(light(candidate) - light(entry)), std::abs(light(candidate) - light(window)));
    if (apart > farthest) {
      farthest = apart;
      best = candidate;
    }
  }
  return best;
}

Picture ReadFittedPicture(const std::string& path, const std::function<bool()>& cancelled) {
  return ReadPicture(path, QSize(kPictureWidth, kPictureHeight), PictureLimits{}, cancelled);
}

}  // namespace

QString ColourCountText(const hueward::CPaletteGroup& group) {
  return FromBytes(hueward::ColourCountText(group));
}

SwatchGrid::SwatchGrid(QWidget* parent) : QWidget(parent) {
  // Move events then come without a button held down, which is what makes hovering work.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize SwatchGrid::sizeHint() const { return minimumSizeHint(); }
QSize SwatchGrid::minimumSizeHint() const { return {kSide * kLeastSwatch + 1, kSide * kLeastSwatch + 1}; }

int SwatchGrid::SwatchSize() const {
  // One pixel is taken off for the left or top edge. A 300 by 400 widget gives 299 / 16 = 18;
  // under 193 pixels the size stays 12 and the grid runs past the edge, and from 641 pixels on it
  // stays 40.
  return std::clamp((std::min(width(), height()) - 1) / kSide, kLeastSwatch, kMostSwatch);
}

void SwatchGrid::SetPalette(const hueward::Palette* palette, std::size_t realEntries) {
  SetPalette(palette, Kinds{.realEntries = realEntries});
}

// The palette is kept by pointer, not copied. Marks, dimming and rings belong to the palette
// before and are cleared here, so SetMarked and SetUse have to come after this call.
void SwatchGrid::SetPalette(const hueward::Palette* palette, const Kinds& kinds) {
  m_palette = palette;
  m_kinds = kinds;
  m_marked.clear();
  m_dimmed.clear();
  m_ringed.clear();
  m_focused = 0;
  update();
  // The hovered entry is kept, as the mouse may still rest on the grid. The signal goes out at
  // once, so a listener must already hold the state that belongs to the new palette.
  Point();
}

void SwatchGrid::SetMarked(std::vector<bool> marked) {
  m_marked = std::move(marked);
  update();
}

namespace {

// An entry beyond the mask counts as not set, so an empty mask means no entry is, and -1 is
// accepted too.
bool IsSet(const std::vector<bool>& mask, int entry) {
  return entry >= 0 && static_cast<std::size_t>(entry) < mask.size() && mask[static_cast<std::size_t>(entry)];
}

}  // namespace

bool SwatchGrid::IsMarked(int entry) const { return IsSet(m_marked, entry); }

void SwatchGrid::SetUse(std::vector<bool> dimmed, std::vector<bool> ringed) {
  m_dimmed = std::move(dimmed);
  m_ringed = std::move(ringed);
  update();
}

bool SwatchGrid::IsDimmed(int entry) const { return IsSet(m_dimmed, entry); }
bool SwatchGrid::IsRinged(int entry) const { return IsSet(m_ringed, entry); }

// With swatches of 20 pixels, entry 37 is in column 5 of row 2: its rectangle starts at (101, 41)
// and is 19 pixels wide, the twentieth being the gap.
QRect SwatchGrid::EntryRect(int entry) const {
  const int swatch = SwatchSize();
  return {(entry % kSide) * swatch + 1, (entry / kSide) * swatch + 1, swatch - 1, swatch - 1};
}

// The inverse of EntryRect, except that a gap pixel counts for the swatch before it: with swatches
// of 20, x from 101 to 120 is column 5. Outside the grid the answer is -1.
int SwatchGrid::EntryAt(QPoint point) const {
  const int swatch = SwatchSize();
  const int column = (point.x() - 1) / swatch;
  const int row = (point.y() - 1) / swatch;
  // Division rounds towards zero, so x = 0 would give column 0; the points before the first swatch
  // need a test of their own.
  if (point.x() < 1 || point.y() < 1 || column >= kSide || row >= kSide) return -1;
  return row * kSide + column;
}

// The mouse goes before the keyboard: the focused entry counts only while no swatch is hovered and
// the grid has the focus.
int SwatchGrid::PointedEntry() const {
  if (m_palette == nullptr) return -1;
  if (m_hovered >= 0) return m_hovered;
  return hasFocus() ? m_focused : -1;
}

void SwatchGrid::Point() { emit EntryPointed(PointedEntry()); }

void SwatchGrid::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor window = palette().color(QPalette::Window);
  painter.fillRect(rect(), window);
  if (m_palette == nullptr) return;
  for (int entry = 0; entry < kSide * kSide; ++entry) {
    const QRect swatch = EntryRect(entry);
    // A one-pixel frame, then the fill; the gap to the next swatch keeps
    // the frame from reading as part of a colour.
    const QRect fill = swatch.adjusted(1, 1, -1, -1);
    const auto index = static_cast<std::size_t>(entry);
    // Padding and zero fill keep the window's colour here, so the frame below is chosen against
    // the window alone.
    QColor colour = window;
    // Padding is tested first. With realEntries 128 and zeroFillFrom 100, entries 0 to 99 are
    // drawn as colours, 100 to 127 as zero fill and 128 to 255 as padding.
    if (index >= m_kinds.realEntries) {
      // Padding: no file's colour, so not drawn as one.
      painter.fillRect(fill, QBrush(palette().color(QPalette::Mid), Qt::BDiagPattern));
    } else if (index >= m_kinds.zeroFillFrom) {
      // Past a file's end: zeros, not a colour either, hatched both ways.
      painter.fillRect(fill, QBrush(palette().color(QPalette::Text), Qt::DiagCrossPattern));
    } else {
      colour = EntryColour(*m_palette, entry);
      if (m_kinds.noPalette) {
        // Bytes that are no palette: muted towards the window, crossed out.
        const QColor muted((colour.red() + 2 * window.red()) / 3, (colour.green() + 2 * window.green()) / 3,
                           (colour.blue() + 2 * window.blue()) / 3);
        // One third entry and two thirds window: black on a window of 240 becomes 160. The cross
        // and the frame are then chosen against this muted colour, not the original.
        painter.fillRect(fill, muted);
        painter.setPen(QPen(FrameColour(muted, window), 1));
        painter.drawLine(fill.topLeft(), fill.bottomRight());
        painter.drawLine(fill.topRight(), fill.bottomLeft());
        colour = muted;
      } else if (IsDimmed(entry)) {
        // No pixel uses it: the colour faded towards the window, so that
        // the used entries stand out and this one still shows its colour,
        // and a dotted frame, so that a pale colour is not taken for a
        // dimmed one.
        colour = QColor((colour.red() + 2 * window.red()) / 3, (colour.green() + 2 * window.green()) / 3,
                        (colour.blue() + 2 * window.blue()) / 3);
        painter.fillRect(fill, colour);
      } else {
        painter.fillRect(fill, colour);
      }
    }
    // A set bit in the dimmed mask does not dot the frame of padding or of bytes that are no
    // palette, since neither was faded above.
    const bool dimmed = index < m_kinds.realEntries && !m_kinds.noPalette && IsDimmed(entry);
    painter.setPen(QPen(FrameColour(colour, window), 1, dimmed ? Qt::DotLine : Qt::SolidLine));
    // A one-pixel pen draws one pixel beyond a rectangle's width and height, so both are reduced
    // to keep the frame out of the gap.
    painter.drawRect(swatch.adjusted(0, 0, -1, -1));
    if (IsRinged(entry)) {
      // A ring inside the fill, in the colour farthest from the entry's.
      painter.setPen(QPen(FrameColour(colour, colour), 2));
      painter.setBrush(Qt::NoBrush);
      // Only the ring is smoothed; switched off again, it leaves the straight frames of later
      // swatches sharp.
      painter.setRenderHint(QPainter::Antialiasing, true);
      painter.drawEllipse(QRectF(fill).adjusted(1.5, 1.5, -1.5, -1.5));
      painter.setRenderHint(QPainter::Antialiasing, false);
    }
    if (IsMarked(entry)) {
      // A corner of the fill in the colour farthest from the entry's.
      const int corner = std::max(4, fill.width() / 2);
      const QPoint points[] = {fill.topLeft(), fill.topLeft() + QPoint(corner, 0), fill.topLeft() + QPoint(0, corner)};
      painter.setPen(Qt::NoPen);
      painter.setBrush(FrameColour(colour, colour));
      painter.drawPolygon(points, 3);
      // Without this the next swatch's drawRect would be filled with the mark's colour, over the
      // fill just painted.
      painter.setBrush(Qt::NoBrush);
    }
  }
  const int pointed = PointedEntry();
  if (pointed >= 0) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    // Moved out by one pixel at the left and top, so that the frame runs along the gaps: with
    // swatches of 20, entry 37 is framed from (100, 40), 20 pixels wide.
    painter.drawRect(EntryRect(pointed).adjusted(-1, -1, 0, 0));
  }
}

void SwatchGrid::mouseMoveEvent(QMouseEvent* event) {
  const int entry = EntryAt(event->position().toPoint());
  // Moves within one swatch neither repaint the grid nor send the signal again.
  if (entry == m_hovered) return;
  m_hovered = entry;
  update();
  Point();
}

void SwatchGrid::leaveEvent(QEvent*) {
  // With no swatch hovered, the pointed entry falls back to the focused one if the grid has the
  // focus, and otherwise to none.
  m_hovered = -1;
  update();
  Point();
}

// The keys move the focused entry even while the mouse is over a swatch, but the hovered one stays
// the pointed entry until the mouse leaves it.
void SwatchGrid::keyPressEvent(QKeyEvent* event) {
  int next = m_focused;
  switch (event->key()) {
    case Qt::Key_Left: next -= 1; break;
    case Qt::Key_Right: next += 1; break;
    case Qt::Key_Up: next -= kSide; break;
    case Qt::Key_Down: next += kSide; break;
    case Qt::Key_Home: next = 0; break;
    case Qt::Key_End: next = kSide * kSide - 1; break;
    // Other keys, Tab among them, go on to the base class; otherwise the grid would swallow them.
    default: QWidget::keyPressEvent(event); return;
  }
  // Steps past an end stop at entry 0 or 255, not in the same column: Up from 5 gives -11 and so
  // 0, Down from 250 gives 266 and so 255. Right from 15 goes on to 16, the start of the next row.
  m_focused = std::clamp(next, 0, kSide * kSide - 1);
  update();
  Point();
}

void SwatchGrid::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
  // Which entry is pointed at depends on the focus, so gaining it is announced here and losing it
  // in focusOutEvent.
  Point();
}

void SwatchGrid::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
  Point();
}

// Both the names and the findings are views of the caller's data, which has to outlive their
// display. The model reset also clears the list's selection and current row.
void FileNamesModel::SetFiles(std::vector<std::string_view> files,
                              std::span<const hueward::DeepFileFindings> deep) {
  beginResetModel();
  // Moved before the findings are checked, so the size compared below is that of m_files; files no
  // longer has it.
  m_files = std::move(files);
  // Findings that are not of these files are not shown as theirs.
  m_deep = deep.size() == m_files.size() ? deep : std::span<const hueward::DeepFileFindings>();
  endResetModel();
}

// Null means there are no findings for this row; data then shows the plain name, and the details
// list stays empty.
const hueward::DeepFileFindings* FileNamesModel::Deep(int row) const {
  if (m_deep.empty() || row < 0 || static_cast<std::size_t>(row) >= m_deep.size()) return nullptr;
  return &m_deep[static_cast<std::size_t>(row)];
}

int FileNamesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_files.size());
}

QVariant FileNamesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return {};
  if (const hueward::DeepFileFindings* deep = Deep(index.row())) return FromBytes(hueward::DeepFileText(*deep));
  return FromBytes(Name(index.row()));
}

// Keeps a pointer into the survey's findings; null empties the list.
void FileDetailsModel::SetFile(const hueward::DeepFileFindings* file) {
  beginResetModel();
  m_file = file;
  endResetModel();
}

int FileDetailsModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || m_file == nullptr) return 0;
  return static_cast<int>(hueward::FileDetailLines(*m_file));
}

// A line's text is made when the view asks for it, so setting a file with thousands of frames
// builds no strings up front.
QVariant FileDetailsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return {};
  const auto row = static_cast<std::size_t>(index.row());
  return FromBytes(hueward::FileDetailLine(*m_file, row));
}

QString FileNamesModel::WholeName(int row) const { return FromBytes(Name(row)); }

bool FileListView::IsCut(const QModelIndex& index) const {
  if (!index.isValid()) return false;
  // The item's text is drawn within the focus frame's margin on each side.
  const int margin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
  // An item can be wider than the viewport, so only its visible part counts as room for the text.
  const QRect shown = visualRect(index).intersected(viewport()->rect());
  return fontMetrics().horizontalAdvance(index.data().toString()) > shown.width() - margin;
}

void FileListView::keyPressEvent(QKeyEvent* event) {
  // Noted before the base class handles the key, which is where the list activates the current
  // file.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  QListView::keyPressEvent(event);
  // The list opened the file; the window's default button is not to act too.
  if (enter && currentIndex().isValid()) event->accept();
}

bool FileListView::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QListView::viewportEvent(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const QModelIndex index = indexAt(help->pos());
  // IsCut is false for an invalid index, so resting on the empty area below the last row hides the
  // tip too.
  if (IsCut(index)) {
    // The row's rectangle makes the tip go away once the mouse leaves that row, instead of staying
    // with a name it is no longer on.
    QToolTip::showText(help->globalPos(), index.data().toString(), viewport(), visualRect(index));
  } else {
    QToolTip::hideText();
  }
  // The event counts as handled, so the base class does not offer a tip of its own.
  return true;
}

PalettePanel::PalettePanel(SurveyDialogs& dialogs, QWidget* parent)
    : QWidget(parent), m_dialogs(dialogs), m_names(this), m_detailsModel(this) {
  // The panel's parts scroll when the panel is smaller than they need, so
  // that it never holds the window larger than the screen.
  m_scroll = new QScrollArea(this);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setWidgetResizable(true);
  // The scroll area itself is no stop for Tab; the grids and lists inside it are.
  m_scroll->setFocusPolicy(Qt::NoFocus);
  auto* content = new QWidget(m_scroll);
  m_grid = new SwatchGrid(content);
  m_compareGrid = new SwatchGrid(content);
  // Hidden until CompareGroups shows it; while hidden it takes no room beside the first grid and
  // Tab skips it.
  m_compareGrid->hide();
  const auto wrapped = [content] {
    auto* label = new QLabel(content);
    label->setWordWrap(true);
    return label;
  };
  m_colours = wrapped();
  m_count = wrapped();
  m_table = wrapped();
  m_legend = wrapped();
  m_differ = wrapped();
  m_differ->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_use = wrapped();
  m_mergeWith = wrapped();
  m_mergeWith->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_deepLegend = wrapped();
  m_entry = wrapped();
  m_entry->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_files = new FileListView(content);
  m_files->setModel(&m_names);
  // Uniform rows: a list of 100,000 names is laid out without measuring them.
  m_files->setUniformItemSizes(true);
  m_files->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_files->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Read-only, its lines wrapped to the panel's width rather than cut: they
  // are long, and the panel narrow. At most 4,096 frames and 64 faults, laid
  // out in batches so that the window answers meanwhile.
  m_details = new QListView(content);
  m_details->setModel(&m_detailsModel);
  m_details->setWordWrap(true);
  m_details->setResizeMode(QListView::Adjust);
  m_details->setLayoutMode(QListView::Batched);
  m_details->setBatchSize(200);
  m_details->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_details->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_details->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_details->hide();
  m_picture = new QLabel(content);
  m_picture->setAlignment(Qt::AlignCenter);
  // The picture takes the room left, and goes when there is none.
  m_picture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  m_picture->setWordWrap(true);
  m_picture->installEventFilter(this);
  m_caption = new QLabel(content);
  m_caption->setAlignment(Qt::AlignCenter);
  // The caption asks for no width of its own, so a long file name cannot widen the panel;
  // FitPicture cuts the text to the width there is.
  m_caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  m_caption->installEventFilter(this);
  m_save = new QPushButton(QStringLiteral("Save palette..."), content);

  auto* grids = new QHBoxLayout;
  grids->setContentsMargins(0, 0, 0, 0);
  grids->addWidget(m_grid);
  grids->addWidget(m_compareGrid);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  // Spare height is shared by these factors: the file list gets two parts, and the grids, the
  // details and the picture one each, with a hidden widget's part going to the others.
  layout->addLayout(grids, 1);
  for (QLabel* label : {m_colours, m_use, m_mergeWith, m_count, m_table, m_legend, m_deepLegend, m_differ, m_entry}) {
    layout->addWidget(label);
  }
  layout->addWidget(m_files, 2);
  layout->addWidget(m_details, 1);
  layout->addWidget(m_picture, 1);
  layout->addWidget(m_caption);
  layout->addWidget(m_save);
  m_scroll->setWidget(content);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(m_scroll);
  // Each call places its second widget right after its first, so the four calls must run in this
  // order to form one chain.
  setTabOrder(m_grid, m_compareGrid);
  setTabOrder(m_compareGrid, m_files);
  setTabOrder(m_files, m_details);
  setTabOrder(m_details, m_save);

  connect(m_grid, &SwatchGrid::EntryPointed, this, &PalettePanel::ShowEntry);
  connect(m_compareGrid, &SwatchGrid::EntryPointed, this, &PalettePanel::ShowEntry);
  // PictureRow depends on both the selection and the current row, so both signals are heard. One
  // click can send both; the comparison with m_pictureRow keeps the second from starting the same
  // read again.
  connect(m_files->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (PictureRow() != m_pictureRow) ShowPicture();
  });
  connect(m_files->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
    if (PictureRow() != m_pictureRow) ShowPicture();
  });
  connect(m_files, &QListView::activated, this, &PalettePanel::OpenFile);
  connect(m_save, &QPushButton::clicked, this, &PalettePanel::SavePalette);
  auto* copy = new QAction(this);
  copy->setShortcut(QKeySequence::Copy);
  // The shortcut works only while the file list, to which the action is added below, has the
  // focus, so it leaves copying from the selectable labels alone.
  copy->setShortcutContext(Qt::WidgetShortcut);
  connect(copy, &QAction::triggered, this, &PalettePanel::CopySelectedNames);
  m_files->addAction(copy);
  // The reader must exist before ShowGroup runs, because ShowPicture uses it even for an empty
  // panel, to cancel.
  StartPictureReader(ReadFittedPicture);
  ShowGroup(nullptr, {});
}

// The reader goes first, waiting for any read under way.
PalettePanel::~PalettePanel() {
  m_pictureReader.reset();
  // The children go after this panel has: a grid that loses the focus as it
  // is hidden must not tell a panel that is no longer one.
  for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
}

void PalettePanel::StartPictureReader(PictureReader::Read read) {
  // The old reader is gone before the new one is made, so two never report to this panel at once.
  m_pictureReader.reset();
  m_pictureReader = std::make_unique<PictureReader>(
      this, [this](std::uint64_t request, const Picture& picture) { ShowReadPicture(request, picture); },
      std::move(read));
}

void PalettePanel::SetPictureReadForTesting(PictureReader::Read read) {
  StartPictureReader(std::move(read));
  // The picture the last reader was reading is read again.
  if (m_picturePending) ShowPicture();
}

namespace {

SwatchGrid::Kinds KindsOf(const hueward::CPaletteGroup& group) {
  SwatchGrid::Kinds kinds{.realEntries = hueward::RealEntries(group), .noPalette = hueward::IsNoPalette(group)};
  // kWholeTables means that no table is cut short, and zeroFillFrom then keeps its default.
  // Otherwise a value of 100 hatches the entries from 100 up to the padding.
  if (group.m_entriesBeforeEnd != hueward::CPaletteGroup::kWholeTables) kinds.zeroFillFrom = group.m_entriesBeforeEnd;
  return kinds;
}

// Sets a label's text and shows it only when there is some.
void SetShown(QLabel* label, const QString& text) {
  label->setText(text);
  label->setVisible(!text.isEmpty());
}

// Turns the set into one flag per swatch, the form SetUse takes; 256 is the whole grid, 16 by 16.
std::vector<bool> Mask(const hueward::EntrySet& set) {
  std::vector<bool> mask(256, false);
  for (unsigned entry = 0; entry < 256; ++entry) mask[entry] = hueward::HasEntry(set, entry);
  return mask;
}

}  // namespace

void PalettePanel::ShowGroup(const hueward::CPaletteGroup* group, const QString& folder,
                             const hueward::DeepSurveyResult* deep, std::size_t deepGroup) {
  // All this state is set before the grids get their palettes, because SetPalette signals at once
  // and ShowEntry reads it. A second group left over from a comparison would otherwise be read
  // there after its time.
  m_group = group;
  m_second = nullptr;
  m_folder = folder;
  // Findings count only together with a group and a valid index into deep->groups; in other cases
  // the panel shows the group as if there were none.
  const bool deepShown = group != nullptr && deep != nullptr && deepGroup < deep->groups.size();
  m_deep = deepShown ? deep : nullptr;
  m_deepGroup = deepShown ? deepGroup : 0;
  if (group != nullptr) {
    m_grid->SetPalette(&group->m_palette, KindsOf(*group));
  } else {
    m_grid->SetPalette(nullptr, 0);
  }
  QString deepLegend;
  if (m_deep != nullptr) {
    // Only the swatches drawn as colours are dimmed or ringed: padding and
    // zero fill are no colour of any file's. Bytes that are no palette are
    // drawn muted already: dimmed, they would say no more.
    const hueward::DeepSwatchMarks marks = hueward::DeepMarks(*group, *m_deep, m_deepGroup);
    if (hueward::EntryCount(marks.dimmed) != 0) deepLegend = FromBytes(hueward::UnusedLegendText());
    if (hueward::EntryCount(marks.ringed) != 0) {
      if (!deepLegend.isEmpty()) deepLegend += QLatin1Char('\n');
      deepLegend += FromBytes(hueward::TransparentLegendText());
    }
    // After SetPalette, which clears these masks.
    m_grid->SetUse(Mask(marks.dimmed), Mask(marks.ringed));
  }
  // Cleared as well as hidden, so that it keeps no pointer to a group from an earlier comparison.
  m_compareGrid->SetPalette(nullptr, 0);
  m_compareGrid->hide();
  if (group == nullptr) {
    ShowFiles({});
  } else if (m_deep != nullptr) {
    // A half-open range: first 3 and end 7 give four findings, which are matched by position with
    // the four names of the group.
    const auto [first, end] = hueward::FilesOfGroup(*m_deep, m_deepGroup);
    ShowFiles(hueward::SplitFiles(group->m_files),
              std::span<const hueward::DeepFileFindings>(m_deep->files).subspan(first, end - first));
  } else {
    ShowFiles(hueward::SplitFiles(group->m_files));
  }
  // The leading :: is needed: the argument's type belongs to hueward, so the bare name would also
  // find hueward's function of the same name.
  m_colours->setText(group ? ::ColourCountText(*group) : QString());
  SetShown(m_use, m_deep ? FromBytes(hueward::GroupUseText(m_deep->groups[m_deepGroup])) : QString());
  SetShown(m_mergeWith, m_deep ? FromBytes(hueward::MergeWithText(*m_deep, m_deepGroup)) : QString());
  SetShown(m_deepLegend, deepLegend);
  m_count->setText(group ? FromBytes(hueward::FileCountText(group->m_count, LocaleNumber)) : QString());
  QString table;
  if (group != nullptr) {
    const std::string flag = hueward::TableFlagText(*group);
    const std::string cut = hueward::CutTableText(*group);
    // Joined with a full stop and a line break only when both texts exist; with one or none, no
    // separator is left over.
    table = FromBytes(flag + (!flag.empty() && !cut.empty() ? ".\n" : "") + cut);
  }
  SetShown(m_table, table);
  SetShown(m_legend, group ? FromBytes(hueward::SwatchLegendText(*group)) : QString());
  SetShown(m_differ, {});
  m_save->setEnabled(group != nullptr);
  ShowEntry(-1);
  m_pictureRow = -1;
  // Called directly, because resetting the list's model clears the selection without any signal
  // that would lead here.
  ShowPicture();
}

void PalettePanel::CompareGroups(const hueward::CPaletteGroup* first, const hueward::CPaletteGroup* second,
                                 const QString& folder) {
  // With one group missing the other is shown alone, and with both missing the panel is emptied.
  if (first == nullptr || second == nullptr) {
    ShowGroup(first ? first : second, folder);
    return;
  }
  m_group = first;
  m_second = second;
  m_deep = nullptr;
  m_deepGroup = 0;
  m_folder = folder;
  // The larger count, so entries only one of the groups has are compared too: 32 and 128 real
  // entries compare 128.
  const std::size_t real = std::max(hueward::RealEntries(*first), hueward::RealEntries(*second));
  const std::vector<int> differing = hueward::DifferingEntries(first->m_palette, second->m_palette, real);
  std::vector<bool> marked(kSide * kSide, false);
  for (const int entry : differing) marked[static_cast<std::size_t>(entry)] = true;
  m_grid->SetPalette(&first->m_palette, KindsOf(*first));
  m_compareGrid->SetPalette(&second->m_palette, KindsOf(*second));
  // Both grids get the same mask, so a difference shows at the same place on each side; SetPalette
  // has to come first, as it clears marks.
  m_grid->SetMarked(marked);
  m_compareGrid->SetMarked(marked);
  m_compareGrid->show();
  std::vector<std::string_view> files = hueward::SplitFiles(first->m_files);
  // The second group's names follow the first's: with three and two files, rows 0 to 2 are the
  // left group's and 3 and 4 the right's. With nothing selected, the picture is thus of the first
  // group's first file.
  for (const std::string_view name : hueward::SplitFiles(second->m_files)) files.push_back(name);
  ShowFiles(std::move(files));
  m_colours->setText(::ColourCountText(*first) + QStringLiteral(" / ") + ::ColourCountText(*second));
  m_count->setText(FromBytes(hueward::FileCountText(first->m_count, LocaleNumber)) + QStringLiteral(" / ") +
                   FromBytes(hueward::FileCountText(second->m_count, LocaleNumber)));
  QString table;
  for (const hueward::CPaletteGroup* group : {first, second}) {
    // A group with both texts gets two lines, each with its own Left or Right, so that every line
    // can be read alone.
    for (const std::string& text : {hueward::TableFlagText(*group), hueward::CutTableText(*group)}) {
      if (text.empty()) continue;
      if (!table.isEmpty()) table += QStringLiteral(".\n");
      table += (group == first ? QStringLiteral("Left: ") : QStringLiteral("Right: ")) + FromBytes(text);
    }
  }
  SetShown(m_table, table);
  SetShown(m_legend, FromBytes(hueward::DifferMarkText()));
  SetShown(m_use, {});
  SetShown(m_mergeWith, {});
  SetShown(m_deepLegend, {});
  SetShown(m_differ, FromBytes(hueward::DifferingEntriesText(first->m_palette, second->m_palette, real)));
  // Which of the two would be saved is not plain; each is saved on its own.
  m_save->setEnabled(false);
  ShowEntry(-1);
  m_pictureRow = -1;
  ShowPicture();
}

void PalettePanel::ShowFiles(std::vector<std::string_view> files, std::span<const hueward::DeepFileFindings> deep) {
  m_names.SetFiles(std::move(files), deep);
}

// The current row comes first if it is selected, then the topmost selected row, then row 0. With
// rows 4 and 7 selected and the current row 9 not, the answer is 4; an empty list gives -1.
int PalettePanel::PictureRow() const {
  if (m_names.rowCount() == 0) return -1;
  const QItemSelectionModel* selection = m_files->selectionModel();
  const QModelIndex current = m_files->currentIndex();
  if (current.isValid() && selection->isSelected(current)) return current.row();
  int first = -1;
  for (const QModelIndex& index : selection->selectedIndexes()) {
    if (first < 0 || index.row() < first) first = index.row();
  }
  return first >= 0 ? first : 0;
}

// The name goes in as its original bytes, so a file whose name is not valid UTF-8 can still be
// opened; the name as displayed might not lead back to it.
std::string PalettePanel::PathBytes(std::string_view name) const {
  return hueward::JoinPath(QFile::encodeName(m_folder).toStdString(), name);
}

void PalettePanel::ShowPicture() {
  // Whatever is being read now is for a group no longer shown.
  ++m_pictureRequest;
  // The old picture goes at once, so it never stands above the next file's caption while that file
  // is being read.
  m_pictureImage = {};
  m_picture->setPixmap({});
  m_picture->clear();
  m_pictureRow = m_group != nullptr ? PictureRow() : -1;
  // The frames and faults are of the file pictured, as its caption names it.
  m_detailsModel.SetFile(m_deep != nullptr && m_pictureRow >= 0 ? m_names.Deep(m_pictureRow) : nullptr);
  m_details->setVisible(m_deep != nullptr);
  m_picturePending = m_pictureRow >= 0;
  if (!m_picturePending) {
    m_pictureName.clear();
    FitPicture();
    // There is no new request to take the place of the old one, so the reader is told to stop.
    m_pictureReader->Cancel();
    return;
  }
  m_pictureName = FromBytes(m_names.Name(m_pictureRow));
  // Puts up the new caption before the read is asked for, so the name is there while the picture
  // is pending.
  FitPicture();
  m_pictureReader->Ask(m_pictureRequest, PathBytes(m_names.Name(m_pictureRow)));
}

void PalettePanel::FitPicture() {
  // The caption is cut to the panel's width, the whole name its tooltip.
  const int width = std::max(0, m_caption->contentsRect().width());
  m_caption->setText(m_caption->fontMetrics().elidedText(m_pictureName, Qt::ElideMiddle, width));
  m_caption->setToolTip(m_pictureName);
  if (m_pictureImage.isNull()) return;
  const QSize box = m_picture->contentsRect().size();
  // Scaling starts from the picture as read, not from the pixmap on show, so repeated resizing
  // does not blur it further.
  const QImage& image = m_pictureImage;
  // A picture that fits is not enlarged. One of 480 by 360 in a box of 240 by 240 is shown at 240
  // by 180.
  if (box.width() >= image.width() && box.height() >= image.height()) {
    m_picture->setPixmap(QPixmap::fromImage(image));
  } else if (box.isEmpty()) {
    // Scaling to an empty box would give a null pixmap; one pixel keeps a picture set until the
    // next resize.
    m_picture->setPixmap(QPixmap::fromImage(image.scaled(1, 1)));
  } else {
    m_picture->setPixmap(QPixmap::fromImage(image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  }
}

bool PalettePanel::eventFilter(QObject* watched, QEvent* event) {
  // Only listens in: the event goes on, so the label still handles its own resize.
  if ((watched == m_picture || watched == m_caption) && event->type() == QEvent::Resize) FitPicture();
  return QWidget::eventFilter(watched, event);
}

void PalettePanel::ShowReadPicture(std::uint64_t request, const Picture& picture) {
  // If file 8 is asked for while 7 is being read, a late answer to 7 ends here, without a signal,
  // and 8 stays pending.
  if (request != m_pictureRequest) return;
  m_picturePending = false;
  // A file Qt's reader cannot read is a note, not an error: the survey has
  // already judged the file by its header.
  switch (picture.status) {
    case Picture::Status::kShown:
      m_pictureImage = picture.image;
      FitPicture();
      break;
    case Picture::Status::kTooLarge:
      m_picture->setText(QStringLiteral("No picture: %1 is too large to show.").arg(m_pictureName));
      break;
    case Picture::Status::kUndecodable:
    case Picture::Status::kCancelled:
      m_picture->setText(QStringLiteral("No picture: %1 cannot be decoded.").arg(m_pictureName));
      break;
  }
  // Sent for a note as well as for a picture, so it means that the current request is settled, not
  // that an image is on show.
  emit PictureShown();
}

void PalettePanel::ShowEntry(int entry) {
  if (m_group == nullptr) {
    m_entry->clear();
    return;
  }
  if (entry < 0) {
    // The read-out shows only for a swatch pointed at: say how to point.
    m_entry->setText(FromBytes(hueward::PointAtSwatchText()));
    return;
  }
  // In a comparison the same entry of both palettes is given, whichever of the two grids was
  // pointed at.
  if (m_second != nullptr) {
    m_entry->setText(QStringLiteral("Entry %1: %2 / %3")
                         .arg(entry)
                         .arg(FromBytes(hueward::HexColour(m_group->m_palette, entry)),
                              FromBytes(hueward::HexColour(m_second->m_palette, entry))));
    return;
  }
  std::string text = hueward::PanelEntryText(*m_group, entry);
  if (m_deep != nullptr) {
    text += " \u2014 " + hueward::EntryUseText(*m_deep, m_deepGroup, entry,
                                               [](std::uint64_t count) { return LocaleNumber(count); });
  }
  m_entry->setText(FromBytes(text));
}

void PalettePanel::OpenFile(const QModelIndex& index) const {
  if (!index.isValid()) return;
  const QString path = QFile::decodeName(PathBytes(m_names.Name(index.row())).c_str());
  // Said in the window: a line on standard error is seen by no one.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
    m_dialogs.Warn(QString::fromStdString(hueward::NoOpenerText(path.toStdString())));
  }
}

void PalettePanel::CopySelectedNames() const {
  QModelIndexList rows = m_files->selectionModel()->selectedRows();
  // The selection model promises no order for its rows; sorting copies the names as they stand in
  // the list, not as they were clicked.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QString text;
  // Takes the plain names, so the findings shown beside them in a deep survey are not copied; each
  // name ends with a line break, the last one too.
  for (const QModelIndex& row : rows) text += FromBytes(m_names.Name(row.row())) + QLatin1Char('\n');
  // With nothing selected, the clipboard keeps what it had.
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void PalettePanel::SavePalette() {
  if (m_group == nullptr) return;
  const std::vector<std::string_view> files = hueward::SplitFiles(m_group->m_files);
  QString suggested = files.empty() ? QStringLiteral("palette") : FromBytes(files.front());
  // Takes off the four characters of the ending in either case, so that photo.GIF suggests
  // photo.gpl and not photo.GIF.gpl.
  if (suggested.endsWith(QStringLiteral(".gif"), Qt::CaseInsensitive)) suggested.chop(4);
  const std::optional<QString> path = m_dialogs.ChoosePalettePath(m_folder, suggested + QStringLiteral(".gpl"));
  // No path means the dialog was cancelled: nothing is written and no message appears.
  if (!path) return;
  const std::string target = QFile::encodeName(*path).toStdString();
  const std::string text = hueward::GimpPalette(*m_group);
  bool written = false;
  // The work refers to local variables, and written is read on the next line, so this relies on
  // RunOffThread returning only when the work is done. The text is made beforehand, so the group
  // is not touched off this thread.
  RunOffThread([&] { written = hueward::WriteWholeFile(target, text); });
  if (!written) {
    m_dialogs.Warn(QStringLiteral("Failed to write palette \"%1\".").arg(*path));
  } else {
    emit Saved(QString::fromStdString(hueward::PaletteSavedText(path->toStdString())));
  }
}

QString PalettePanel::ColoursText() const { return m_colours->text(); }
QString PalettePanel::FileCountText() const { return m_count->text(); }
QString PalettePanel::EntryText() const { return m_entry->text(); }
QString PalettePanel::TableText() const { return m_table->text(); }
QString PalettePanel::LegendText() const { return m_legend->text(); }
QString PalettePanel::DifferText() const { return m_differ->text(); }
QString PalettePanel::UseText() const { return m_use->text(); }
QString PalettePanel::MergeText() const { return m_mergeWith->text(); }
QString PalettePanel::DeepLegendText() const { return m_deepLegend->text(); }
// The whole name, not the label's text, which may be cut in the middle.
QString PalettePanel::PictureCaption() const { return m_pictureName; }
// Empty while a picture is on show, since a label holds either a pixmap or a text.
QString PalettePanel::PictureNote() const { return m_picture->text(); }
// Tells of the picture as read, whatever size it is drawn at; ShownPicture gives the scaled
// pixmap.
bool PalettePanel::HasPicture() const { return !m_pictureImage.isNull(); }
QPixmap PalettePanel::ShownPicture() const { return m_picture->pixmap(); }
