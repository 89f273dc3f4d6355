// Every modal question the command asks, behind one small interface, so that
// tests can answer them from a script and the program from real dialogs.
#pragma once

#include <QString>
#include <optional>

class QWidget;

class SurveyDialogs {
 public:
  virtual ~SurveyDialogs() = default;
  // The folder to survey; empty when the person cancels.
  virtual std::optional<QString> ChooseFolder() = 0;
  // Where to save the report, starting in startFolder; empty when cancelled.
  virtual std::optional<QString> ChooseReportPath(const QString& startFolder) = 0;
  // Shows a warning and returns once it has been dismissed.
  virtual void Warn(const QString& text) = 0;
  // Shows the help text.
  virtual void Inform(const QString& title, const QString& text) = 0;
};

// The real ones: QFileDialog and QMessageBox, owned by parent.
class QtSurveyDialogs final : public SurveyDialogs {
 public:
  explicit QtSurveyDialogs(QWidget* parent) : m_parent(parent) {}
  std::optional<QString> ChooseFolder() override;
  std::optional<QString> ChooseReportPath(const QString& startFolder) override;
  void Warn(const QString& text) override;
  void Inform(const QString& title, const QString& text) override;

 private:
  QWidget* m_parent;
};
