/*
 * Sets up the application's identity, icons and settings path, then runs the one dialog in its own
 * modal event loop.
 */
#include "app/palette_survey_app.h"

#include <QIcon>
#include <QSettings>
#include <QTimer>

#include "app/palette_survey_dlg.h"

CPaletteSurveyApp::CPaletteSurveyApp(int& argc, char** argv) : QApplication(argc, argv) {
  // The icons live in a static library, whose resources must be named here
  // or the linker may leave them out.
  Q_INIT_RESOURCE(hueward);
  // QSettings objects that already exist keep their old path, so this comes before any dialog is
  // built; without a temporary directory, Qt's default locations stay in use.
  if (m_settings.isValid()) {
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
      QSettings::setPath(format, QSettings::UserScope, m_settings.path());
    }
  }
  setApplicationName(QStringLiteral("GIF Hueward"));
  setApplicationVersion(QStringLiteral(HUEWARD_VERSION));
  setDesktopFileName(QStringLiteral("hueward"));
  QIcon icon;
  for (const int size : {16, 32, 48, 64, 128}) {
    icon.addFile(QStringLiteral(":/icons/hueward-%1.png").arg(size), QSize(size, size));
  }
  setWindowIcon(icon);
}

bool CPaletteSurveyApp::InitInstance(const QString& startFolder) {
  CPaletteSurveyDlg dialog;
  if (!startFolder.isEmpty()) {
    // Fires once exec() is handling events, so the dialog is already shown when the survey starts;
    // as the timer's context, a destroyed dialog cancels the call.
    QTimer::singleShot(0, &dialog, [&dialog, startFolder] { dialog.OpenFolder(startFolder); });
  }
  dialog.exec();
  return false;
}
