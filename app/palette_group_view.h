// The list of palette groups. It behaves as a list, not a grid: the keys move
// between rows, Tab leaves it, and nothing a person does to choose a row
// scrolls the file names out of view. The Files column is wider than the
// view, and a table would scroll to show the end of the chosen cell. The
// keyboard's row is framed whole, and the keyboard never arrives in the list
// without a selected row.
#pragma once

#include <QTableView>

class PaletteGroupView final : public QTableView {
  Q_OBJECT

 public:
  explicit PaletteGroupView(QWidget* parent = nullptr);

  // Scrolls rows into view only; the horizontal scroll bar is the person's.
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  // Where the keyboard's row is framed, in the viewport; empty when the list
  // has no current row or no focus.
  QRect CurrentRowFrame() const;

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void focusInEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
};
