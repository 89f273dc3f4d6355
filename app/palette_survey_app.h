// The application: one dialog, shown modally; the program ends when it closes.
#pragma once

#include <QApplication>
#include <QTemporaryDir>

class CPaletteSurveyApp : public QApplication {
 public:
  CPaletteSurveyApp(int& argc, char** argv);
  // Shows the main dialog until it is closed, surveying startFolder at once
  // when one is given. Returns false: there is no event loop to run after it.
  bool InitInstance(const QString& startFolder = {});

 private:
  // Where Qt's own settings go while the program runs, removed when it ends:
  // the program keeps no state between runs, yet the file dialogs write
  // their history to the user's settings whenever they close.
  QTemporaryDir m_settings;
};
