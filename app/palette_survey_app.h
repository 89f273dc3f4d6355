// The application: one dialog, shown modally; the program ends when it closes.
#pragma once

#include <QApplication>

class CPaletteSurveyApp : public QApplication {
 public:
  CPaletteSurveyApp(int& argc, char** argv);
  // Shows the main dialog until it is closed. Returns false: there is no
  // event loop to run after it.
  bool InitInstance();
};
