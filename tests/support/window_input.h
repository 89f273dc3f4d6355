// Keys and clicks as a person gives them: sent to the window system's window,
// so that they pass through the same modality checks as real input. A
// window blocked by a modal one drops them, exactly as it would a person's.
#pragma once

#include <QApplication>
#include <QString>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <functional>

namespace hueward::testing {

inline QWindow* WindowOf(QWidget* widget) { return widget->window()->windowHandle(); }

// A key pressed while widget's window has the focus.
inline void PressKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(WindowOf(widget), key, modifiers);
}

// Text typed into whatever has the focus in widget's window.
inline void TypeText(QWidget* widget, const QString& text) {
  for (const QChar c : text) QTest::keyClick(WindowOf(widget), c.toLatin1());
}

// A mouse click at pos in widget's own coordinates (its centre by default).
inline void ClickOn(QWidget* widget, Qt::MouseButton button = Qt::LeftButton, QPoint pos = {-1, -1}) {
  if (pos == QPoint(-1, -1)) pos = widget->rect().center();
  QTest::mouseClick(WindowOf(widget), button, Qt::NoModifier, widget->mapTo(widget->window(), pos));
}

// Runs the event loop until done() holds or timeoutMs passes; true if it held.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  return QTest::qWaitFor(done, timeoutMs);
}

}  // namespace hueward::testing
