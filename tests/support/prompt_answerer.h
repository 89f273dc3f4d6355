// Answers the program's real prompts (message boxes and file dialogs) the way
// a person does: some time after each appears, through the window system,
// and only the prompt on top. It records what it met, and each prompt that
// was covered when it came to be answered or did not close once answered;
// such a prompt is then closed by force, so that the test ends and fails.
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

namespace hueward::testing {

class PromptAnswerer {
 public:
  // answer gets each prompt once, paceMs after it appeared, and answers it
  // with keys or clicks.
  PromptAnswerer(int paceMs, std::function<void(QWidget* prompt)> answer)
      : m_paceMs(paceMs), m_answer(std::move(answer)) {
    QObject::connect(&m_poll, &QTimer::timeout, [this] { Poll(); });
    m_poll.start(10);
  }

  static bool IsPrompt(QWidget* widget) {
    return qobject_cast<QMessageBox*>(widget) || qobject_cast<QFileDialog*>(widget);
  }

  // The prompt a person would answer now: the modal one on top, or else the
  // message box that has the keys (the program's boxes do not block the
  // window, so that its close box works).
  static QWidget* TopPrompt() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    QWidget* active = QApplication::activeWindow();
    return IsPrompt(active) ? active : nullptr;
  }

  static std::string Describe(QWidget* prompt) {
    std::string text = prompt->windowTitle().toStdString();
    if (auto* box = qobject_cast<QMessageBox*>(prompt)) text += ": " + box->text().toStdString();
    return text;
  }

  std::vector<std::string> seen;
  std::vector<std::string> covered;
  std::vector<std::string> stuck;

 private:
  void Poll() {
    if (m_prompt && m_prompt->isVisible()) return;
    QWidget* top = TopPrompt();
    // A pointer that outlives its box, since the next box may take its place
    // in memory.
    if (!top || !IsPrompt(top) || top == m_last.data()) return;
    m_prompt = top;
    m_last = top;
    seen.push_back(Describe(top));
    QTimer::singleShot(m_paceMs, [this, prompt = m_prompt] { Answer(prompt); });
  }

  void Answer(QPointer<QWidget> prompt) {
    if (!prompt || !prompt->isVisible()) return;
    QWidget* top = TopPrompt();
    if (top != prompt.data()) covered.push_back(Describe(prompt) + " under " + (top ? Describe(top) : "nothing"));
    m_answer(prompt);
    QTimer::singleShot(2000, [this, prompt] {
      if (prompt && prompt->isVisible()) {
        stuck.push_back(Describe(prompt));
        if (auto* dialog = qobject_cast<QDialog*>(prompt.data())) dialog->done(QDialog::Rejected);
      }
    });
  }

  int m_paceMs;
  std::function<void(QWidget*)> m_answer;
  QPointer<QWidget> m_prompt;
  QPointer<QWidget> m_last;
  QTimer m_poll;
};

}  // namespace hueward::testing
