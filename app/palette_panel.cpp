#include "app/palette_panel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <new>

#include "app/survey_runner.h"
#include "policy/palette_texts.h"
#include "survey/folder_survey.h"
#include "survey/listing/gif_folder.h"
#include "survey/output/palette_formats.h"
#include "survey/output/report.h"

namespace {

constexpr int kSide = 16;        // swatches a row, and rows
constexpr int kSwatch = 13;      // pixels a swatch, its gap included
constexpr int kPictureWidth = 208;
constexpr int kPictureHeight = 120;

QString FromBytes(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QColor EntryColour(const hueward::Palette& palette, int entry) {
  const std::size_t at = 3 * static_cast<std::size_t>(entry);
  return QColor(palette[at], palette[at + 1], palette[at + 2]);
}

Picture ReadFittedPicture(const std::string& path, const std::function<bool()>& cancelled) {
  return ReadPicture(path, QSize(kPictureWidth, kPictureHeight), PictureLimits{}, cancelled);
}

}  // namespace

QString ColourCountText(const hueward::CPaletteGroup& group) {
  return FromBytes(hueward::ColourCountText(group));
}

SwatchGrid::SwatchGrid(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SwatchGrid::sizeHint() const { return {kSide * kSwatch + 1, kSide * kSwatch + 1}; }

void SwatchGrid::SetPalette(const hueward::Palette* palette, std::size_t realEntries) {
  m_palette = palette;
  m_realEntries = realEntries;
  m_focused = 0;
  update();
  Point();
}

QRect SwatchGrid::EntryRect(int entry) const {
  return {(entry % kSide) * kSwatch + 1, (entry / kSide) * kSwatch + 1, kSwatch - 1, kSwatch - 1};
}

int SwatchGrid::EntryAt(QPoint point) const {
  const int column = (point.x() - 1) / kSwatch;
  const int row = (point.y() - 1) / kSwatch;
  if (point.x() < 1 || point.y() < 1 || column >= kSide || row >= kSide) return -1;
  return row * kSide + column;
}

int SwatchGrid::PointedEntry() const {
  if (m_palette == nullptr) return -1;
  if (m_hovered >= 0) return m_hovered;
  return hasFocus() ? m_focused : -1;
}

void SwatchGrid::Point() { emit EntryPointed(PointedEntry()); }

void SwatchGrid::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  if (m_palette == nullptr) return;
  for (int entry = 0; entry < kSide * kSide; ++entry) {
    const QRect cell = EntryRect(entry);
    if (static_cast<std::size_t>(entry) < m_realEntries) {
      painter.fillRect(cell, EntryColour(*m_palette, entry));
    } else {
      // Padding: no file's colour, so not drawn as one.
      painter.fillRect(cell, QBrush(palette().color(QPalette::Mid), Qt::BDiagPattern));
    }
  }
  const int pointed = PointedEntry();
  if (pointed >= 0) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawRect(EntryRect(pointed).adjusted(-1, -1, 0, 0));
  }
}

void SwatchGrid::mouseMoveEvent(QMouseEvent* event) {
  const int entry = EntryAt(event->position().toPoint());
  if (entry == m_hovered) return;
  m_hovered = entry;
  update();
  Point();
}

void SwatchGrid::leaveEvent(QEvent*) {
  m_hovered = -1;
  update();
  Point();
}

void SwatchGrid::keyPressEvent(QKeyEvent* event) {
  int next = m_focused;
  switch (event->key()) {
    case Qt::Key_Left: next -= 1; break;
    case Qt::Key_Right: next += 1; break;
    case Qt::Key_Up: next -= kSide; break;
    case Qt::Key_Down: next += kSide; break;
    case Qt::Key_Home: next = 0; break;
    case Qt::Key_End: next = kSide * kSide - 1; break;
    default: QWidget::keyPressEvent(event); return;
  }
  m_focused = std::clamp(next, 0, kSide * kSide - 1);
  update();
  Point();
}

void SwatchGrid::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
  Point();
}

void SwatchGrid::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
  Point();
}

void FileNamesModel::SetFiles(std::vector<std::string_view> files) {
  beginResetModel();
  m_files = std::move(files);
  endResetModel();
}

int FileNamesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_files.size());
}

QVariant FileNamesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return {};
  return FromBytes(Name(index.row()));
}

PalettePanel::PalettePanel(SurveyDialogs& dialogs, QWidget* parent)
    : QWidget(parent), m_dialogs(dialogs), m_names(this) {
  m_grid = new SwatchGrid(this);
  m_colours = new QLabel(this);
  m_count = new QLabel(this);
  m_entry = new QLabel(this);
  m_entry->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_files = new QListView(this);
  m_files->setModel(&m_names);
  // Uniform rows: a list of 100,000 names is laid out without measuring them.
  m_files->setUniformItemSizes(true);
  m_files->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_files->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_picture = new QLabel(this);
  m_picture->setAlignment(Qt::AlignCenter);
  m_picture->setMinimumSize(kPictureWidth, kPictureHeight);
  m_picture->setWordWrap(true);
  m_save = new QPushButton(QStringLiteral("Save palette..."), this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_grid);
  layout->addWidget(m_colours);
  layout->addWidget(m_count);
  layout->addWidget(m_entry);
  layout->addWidget(m_files, 1);
  layout->addWidget(m_picture);
  layout->addWidget(m_save);

  connect(m_grid, &SwatchGrid::EntryPointed, this, &PalettePanel::ShowEntry);
  connect(m_files, &QListView::activated, this, &PalettePanel::OpenFile);
  connect(m_save, &QPushButton::clicked, this, &PalettePanel::SavePalette);
  auto* copy = new QAction(this);
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetShortcut);
  connect(copy, &QAction::triggered, this, &PalettePanel::CopySelectedNames);
  m_files->addAction(copy);
  StartPictureReader(ReadFittedPicture);
  ShowGroup(nullptr, {});
}

// The reader goes first, waiting for any read under way.
PalettePanel::~PalettePanel() { m_pictureReader.reset(); }

void PalettePanel::StartPictureReader(PictureReader::Read read) {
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

void PalettePanel::ShowGroup(const hueward::CPaletteGroup* group, const QString& folder) {
  m_group = group;
  m_folder = folder;
  m_grid->SetPalette(group ? &group->m_palette : nullptr, group ? hueward::RealEntries(*group) : 0);
  m_names.SetFiles(group ? hueward::SplitFiles(group->m_files) : std::vector<std::string_view>());
  m_colours->setText(group ? ::ColourCountText(*group) : QString());
  m_count->setText(group ? FromBytes(hueward::FileCountText(group->m_count, LocaleNumber)) : QString());
  m_save->setEnabled(group != nullptr);
  ShowPicture();
}

void PalettePanel::CompareGroups(const hueward::CPaletteGroup* first, const hueward::CPaletteGroup*,
                                 const QString& folder) {
  ShowGroup(first, folder);
}

std::string PalettePanel::PathBytes(std::string_view name) const {
  return hueward::JoinPath(QFile::encodeName(m_folder).toStdString(), name);
}

void PalettePanel::ShowPicture() {
  // Whatever is being read now is for a group no longer shown.
  ++m_pictureRequest;
  m_picture->setPixmap({});
  m_picture->clear();
  m_picturePending = m_group != nullptr && m_names.rowCount() > 0;
  if (!m_picturePending) {
    m_pictureReader->Cancel();
    return;
  }
  m_pictureName = FromBytes(m_names.Name(0));
  m_pictureReader->Ask(m_pictureRequest, PathBytes(m_names.Name(0)));
}

void PalettePanel::ShowReadPicture(std::uint64_t request, const Picture& picture) {
  if (request != m_pictureRequest) return;
  m_picturePending = false;
  // A file Qt's reader cannot read is a note, not an error: the survey has
  // already judged the file by its header.
  switch (picture.status) {
    case Picture::Status::kShown: m_picture->setPixmap(QPixmap::fromImage(picture.image)); break;
    case Picture::Status::kTooLarge:
      m_picture->setText(QStringLiteral("No picture: %1 is too large to show.").arg(m_pictureName));
      break;
    case Picture::Status::kUndecodable:
    case Picture::Status::kCancelled:
      m_picture->setText(QStringLiteral("No picture: %1 cannot be decoded.").arg(m_pictureName));
      break;
  }
  emit PictureShown();
}

void PalettePanel::ShowEntry(int entry) {
  if (m_group == nullptr || entry < 0) {
    m_entry->clear();
    return;
  }
  m_entry->setText(FromBytes(hueward::EntryText(*m_group, entry)));
}

void PalettePanel::OpenFile(const QModelIndex& index) const {
  if (index.isValid()) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(PathBytes(m_names.Name(index.row())).c_str())));
  }
}

void PalettePanel::CopySelectedNames() const {
  QModelIndexList rows = m_files->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QString text;
  for (const QModelIndex& row : rows) text += FromBytes(m_names.Name(row.row())) + QLatin1Char('\n');
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void PalettePanel::SavePalette() {
  if (m_group == nullptr) return;
  const std::vector<std::string_view> files = hueward::SplitFiles(m_group->m_files);
  QString suggested = files.empty() ? QStringLiteral("palette") : FromBytes(files.front());
  if (suggested.endsWith(QStringLiteral(".gif"), Qt::CaseInsensitive)) suggested.chop(4);
  const std::optional<QString> path = m_dialogs.ChoosePalettePath(m_folder, suggested + QStringLiteral(".gpl"));
  if (!path) return;
  const std::string target = QFile::encodeName(*path).toStdString();
  const std::string text = hueward::GimpPalette(*m_group);
  bool written = false;
  RunOffThread([&] { written = hueward::WriteWholeFile(target, text); });
  if (!written) m_dialogs.Warn(QStringLiteral("Failed to write palette \"%1\".").arg(*path));
}

QString PalettePanel::ColoursText() const { return m_colours->text(); }
QString PalettePanel::FileCountText() const { return m_count->text(); }
QString PalettePanel::EntryText() const { return m_entry->text(); }
QString PalettePanel::PictureNote() const { return m_picture->text(); }
bool PalettePanel::HasPicture() const { return !m_picture->pixmap().isNull(); }
QPixmap PalettePanel::ShownPicture() const { return m_picture->pixmap(); }
