// The list's rows: a table model over the sorted palette groups, so that even
// a hundred thousand groups cost nothing until they are drawn.
#pragma once

#include <QAbstractTableModel>

#include "survey/groups/palette_group.h"

class PaletteGroupModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kCountColumn = 0, kFilesColumn = 1 };

  using QAbstractTableModel::QAbstractTableModel;

  // Shows these groups, in their order, in place of the rows before.
  void SetGroups(hueward::CPaletteGroupTable groups);
  void Clear() { SetGroups({}); }
  const hueward::CPaletteGroupTable& Groups() const { return m_groups; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  hueward::CPaletteGroupTable m_groups;
};

// How much of a group's names a Files cell and its tooltip show, so that a
// group of tens of thousands of files draws as fast as one of a single file.
// The whole list stays available by copying the row. The tooltip's part of
// it fits a screen of 960 x 540 logical pixels, wrapped.
inline constexpr qsizetype kCellTextBytes = 300;
inline constexpr qsizetype kToolTipTextBytes = 1200;

// names as a tooltip's rich text, that wraps even within a long name.
QString ToolTipText(const QString& names);

// The start of a byte string as display text, cut on a character boundary.
QString DisplayStart(const std::string& bytes, qsizetype limit);
