// Every modal question the command asks, behind one small interface, so that
// tests can answer them from a script and the program from real dialogs.
#pragma once

#include <QString>
#include <optional>

#include "policy/survey_texts.h"

class QMessageBox;
class QWidget;

class SurveyDialogs {
 public:
  virtual ~SurveyDialogs() = default;
  // The folder to survey, starting in startFolder (empty: where the platform
  // starts); empty when the person cancels.
  virtual std::optional<QString> ChooseFolder(const QString& startFolder) = 0;
  // Where to save the report, starting in startFolder; empty when cancelled.
  virtual std::optional<QString> ChooseReportPath(const QString& startFolder) = 0;
  // Where to save a group's palette, starting in startFolder with the name
  // suggested; empty when cancelled.
  virtual std::optional<QString> ChoosePalettePath(const QString& startFolder, const QString& suggested) = 0;
  // Shows a warning and returns once it has been dismissed.
  virtual void Warn(const QString& text) = 0;
  // Warns about one file of a survey, offering not to warn about the rest;
  // true when the person took the offer.
  virtual bool WarnAboutFile(const QString& text) = 0;
  // Shows the help text.
  virtual void Inform(const QString& title, const QString& text) = 0;
  // Closes the warning or help box that is open, as if answered: the
  // window is closing.
  virtual void DismissOpen() {}
};

using hueward::kSilenceSurveyText;

// The real ones: QFileDialog and QMessageBox, owned by parent. They are the
// widget dialogs, which keep their history in the user's Qt settings: the
// application points those settings at a folder of its own (see
// CPaletteSurveyApp), so that nothing of a run is kept.
class QtSurveyDialogs final : public SurveyDialogs {
 public:
  explicit QtSurveyDialogs(QWidget* parent) : m_parent(parent) {}
  std::optional<QString> ChooseFolder(const QString& startFolder) override;
  std::optional<QString> ChooseReportPath(const QString& startFolder) override;
  std::optional<QString> ChoosePalettePath(const QString& startFolder, const QString& suggested) override;
  void Warn(const QString& text) override;
  bool WarnAboutFile(const QString& text) override;
  void Inform(const QString& title, const QString& text) override;
  void DismissOpen() override;

 private:
  // Shows box, known as the open one while it is, so that the window's
  // closing can dismiss it.
  void ShowBox(QMessageBox& box);

  QWidget* m_parent;
  QMessageBox* m_open = nullptr;
};
