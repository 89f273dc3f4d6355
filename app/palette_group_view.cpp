#include "app/palette_group_view.h"

#include <QHeaderView>
#include <QScrollBar>

PaletteGroupView::PaletteGroupView(QWidget* parent) : QTableView(parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTabKeyNavigation(false);
  setShowGrid(false);
  setWordWrap(false);
  verticalHeader()->hide();
  // Fixed row heights: the view never measures a row to lay out the list.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setStretchLastSection(false);
}

void PaletteGroupView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  QScrollBar* horizontal = horizontalScrollBar();
  const int kept = horizontal->value();
  QTableView::scrollTo(index, hint);
  horizontal->setValue(kept);
}

QModelIndex PaletteGroupView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  const QModelIndex current = currentIndex();
  const int column = current.isValid() ? current.column() : 0;
  switch (action) {
    // A row is the unit: left and right have no cell to go to.
    case MoveLeft:
    case MoveRight:
      return current;
    // Home and End go to the first and last row, as in any list.
    case MoveHome:
      return model() && model()->rowCount(rootIndex()) > 0 ? model()->index(0, column, rootIndex()) : current;
    case MoveEnd:
      return model() && model()->rowCount(rootIndex()) > 0
                 ? model()->index(model()->rowCount(rootIndex()) - 1, column, rootIndex())
                 : current;
    default:
      return QTableView::moveCursor(action, modifiers);
  }
}
