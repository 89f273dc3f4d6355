#include "app/palette_group_model.h"

void PaletteGroupModel::SetGroups(hueward::CPaletteGroupTable groups) {
  beginResetModel();
  m_groups = std::move(groups);
  endResetModel();
}

int PaletteGroupModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_groups.size());
}

int PaletteGroupModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QString DisplayStart(const std::string& bytes, qsizetype limit) {
  if (static_cast<qsizetype>(bytes.size()) <= limit) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }
  qsizetype cut = limit;
  // Step back over UTF-8 continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(bytes[static_cast<std::size_t>(cut)]) & 0xC0) == 0x80) {
    --cut;
  }
  return QString::fromUtf8(bytes.data(), cut) + QStringLiteral("…");
}

QString ToolTipText(const QString& names) {
  // A run of this many characters without a space (a long name) may break
  // anywhere, so that the tip wraps within the screen.
  constexpr qsizetype kLongestRun = 40;
  QString broken;
  broken.reserve(names.size() + names.size() / kLongestRun + 1);
  qsizetype run = 0;
  for (const QChar c : names) {
    run = c.isSpace() ? 0 : run + 1;
    if (run > kLongestRun && !c.isLowSurrogate()) {
      broken += QChar(0x200B);  // zero width space: a place to break the line
      run = 1;
    }
    broken += c;
  }
  // Rich text wraps; pre-wrap keeps the names' own spaces as they are.
  return QStringLiteral("<qt><p style='white-space:pre-wrap'>") + broken.toHtmlEscaped() +
         QStringLiteral("</p></qt>");
}

QVariant PaletteGroupModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const hueward::CPaletteGroup& group = m_groups[static_cast<std::size_t>(index.row())];
  if (role == Qt::DisplayRole) {
    // The count as "%i" gives; the same digits as the report below 2^31.
    if (index.column() == kCountColumn) return QString::number(static_cast<int>(group.m_count));
    return DisplayStart(hueward::JoinedFiles(group.m_files, kCellTextBytes + 1), kCellTextBytes);
  }
  if (role == Qt::ToolTipRole && index.column() == kFilesColumn &&
      static_cast<qsizetype>(hueward::JoinedFiles(group.m_files, kCellTextBytes + 1).size()) > kCellTextBytes) {
    return ToolTipText(
        DisplayStart(hueward::JoinedFiles(group.m_files, kToolTipTextBytes + 1), kToolTipTextBytes));
  }
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

QVariant PaletteGroupModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole) {
    return section == kCountColumn ? QStringLiteral("Count") : QStringLiteral("Files");
  }
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}
