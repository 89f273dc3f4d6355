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
    // Rich text, so that the tooltip wraps instead of running off the screen.
    return QStringLiteral("<qt>") +
           DisplayStart(hueward::JoinedFiles(group.m_files, kToolTipTextBytes + 1), kToolTipTextBytes).toHtmlEscaped() +
           QStringLiteral("</qt>");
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
