#include "app/palette_group_view.h"

#include <QFocusEvent>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace {

// No cell draws a focus outline of its own: the view frames the whole row.
class RowFocusDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->state &= ~QStyle::State_HasFocus;
  }
};

constexpr int kFrameWidth = 2;

}  // namespace

PaletteGroupView::PaletteGroupView(QWidget* parent) : QTableView(parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTabKeyNavigation(false);
  setShowGrid(false);
  setWordWrap(false);
  setItemDelegate(new RowFocusDelegate(this));
  verticalHeader()->hide();
  // Fixed row heights: the view never measures a row to lay out the list.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setStretchLastSection(false);
  // A selected row would draw the headings bold, and "Count" in bold does
  // not fit its 40 pixels.
  horizontalHeader()->setHighlightSections(false);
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

void PaletteGroupView::focusInEvent(QFocusEvent* event) {
  // The view makes the first row current, unselected, as the focus arrives;
  // the row the keyboard is on is the one the panel shows, so it is selected.
  QTableView::focusInEvent(event);
  if (selectionModel() && !selectionModel()->hasSelection() && currentIndex().isValid()) {
    selectionModel()->select(currentIndex(), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  viewport()->update();
}

QRect PaletteGroupView::CurrentRowFrame() const {
  const QModelIndex current = currentIndex();
  if (!current.isValid() || !hasFocus()) return {};
  const int top = rowViewportPosition(current.row());
  return QRect(0, top, viewport()->width(), rowHeight(current.row()));
}

void PaletteGroupView::paintEvent(QPaintEvent* event) {
  QTableView::paintEvent(event);
  const QRect frame = CurrentRowFrame();
  if (frame.isEmpty()) return;
  // Across the whole visible row, in the text's colour: seen on a selected
  // row and on one that is not.
  QPainter painter(viewport());
  QPen pen(palette().color(QPalette::Active, QPalette::Text), kFrameWidth);
  pen.setJoinStyle(Qt::MiterJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(frame.adjusted(kFrameWidth / 2, kFrameWidth / 2, -kFrameWidth / 2, -kFrameWidth / 2));
}

void PaletteGroupView::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  viewport()->update();
}

void PaletteGroupView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  // The frame leaves one whole row for another.
  viewport()->update();
}
