#include "app/survey_dialogs.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>

#include "survey/output/report.h"

std::optional<QString> QtSurveyDialogs::ChooseFolder(const QString& startFolder) {
  QFileDialog dialog(m_parent, QStringLiteral("Choose a folder containing .gif files."), startFolder);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

namespace {

// A save dialog for one kind of file; an existing file is replaced without a
// question, as the report always was.
std::optional<QString> ChooseSavePath(QWidget* parent, const QString& title, const QString& startFolder,
                                      const QString& filter, const QString& suffix, const QString& name) {
  QFileDialog dialog(parent, title, startFolder, filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(suffix);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.selectFile(name);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

}  // namespace

std::optional<QString> QtSurveyDialogs::ChooseReportPath(const QString& startFolder) {
  return ChooseSavePath(m_parent, QStringLiteral("Save report..."), startFolder, QStringLiteral("CSV files (*.csv)"),
                        QStringLiteral("csv"),
                        QString::fromUtf8(hueward::kDefaultReportName.data(),
                                          static_cast<qsizetype>(hueward::kDefaultReportName.size())));
}

std::optional<QString> QtSurveyDialogs::ChoosePalettePath(const QString& startFolder, const QString& suggested) {
  return ChooseSavePath(m_parent, QStringLiteral("Save palette..."), startFolder,
                        QStringLiteral("GIMP palettes (*.gpl)"), QStringLiteral("gpl"), suggested);
}

void QtSurveyDialogs::ShowBox(QMessageBox& box) {
  // Not modal: Qt lets no close event through to a window a modal box
  // blocks, and the window's close box must end the program at any moment
  // (the command takes no other input while a box is open). The box stays
  // over the window, and has the keys.
  box.setWindowModality(Qt::NonModal);
  QEventLoop answered;
  QObject::connect(&box, &QDialog::finished, &answered, &QEventLoop::quit);
  QMessageBox* outer = m_open;
  m_open = &box;
  box.show();
  box.raise();
  box.activateWindow();
  answered.exec();
  m_open = outer;
}

void QtSurveyDialogs::DismissOpen() {
  if (m_open != nullptr) m_open->done(QMessageBox::Cancel);
}

void QtSurveyDialogs::Warn(const QString& text) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"), text, QMessageBox::Ok, m_parent);
  ShowBox(box);
}

bool QtSurveyDialogs::WarnAboutFile(const QString& text) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"), text, QMessageBox::Ok, m_parent);
  // The box owns the check box.
  box.setCheckBox(new QCheckBox(QString::fromUtf8(kSilenceSurveyText)));
  ShowBox(box);
  return box.checkBox()->isChecked();
}

void QtSurveyDialogs::Inform(const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, m_parent);
  ShowBox(box);
}
