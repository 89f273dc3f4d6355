// The application: one modal dialog, ending when it closes.
#pragma once

#include <string>

class CPaletteSurveyApp {
 public:
  // Runs the dialog, surveying startFolder at once when one is given;
  // returns FALSE, the program then ending.
  bool InitInstance(const std::wstring& startFolder);
};
