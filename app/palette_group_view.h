// The list of palette groups. It behaves as a list, not a grid: the keys move
// between rows, Tab leaves it, and nothing a person does to choose a row
// scrolls the file names out of view. The Files column is wider than the
// view, and a table would scroll to show the end of the chosen cell.
#pragma once

#include <QTableView>

class PaletteGroupView final : public QTableView {
  Q_OBJECT

 public:
  explicit PaletteGroupView(QWidget* parent = nullptr);

  // Scrolls rows into view only; the horizontal scroll bar is the person's.
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
};
