// The palette panel beside the list: the selected group's palette as a grid
// of swatches (padding hatched), its colour count and number of files, the
// entry under the mouse or the keyboard focus in hex, the group's files one
// per line, a picture of its first file, and "Save palette...". A window of
// its own class, placed by dialog 102 as control 1006.
#pragma once

#include <windows.h>

#include <string>

#include "survey/groups/palette_group.h"
#include "win/survey_dialogs.h"

class CPalettePanel {
 public:
  static constexpr const wchar_t* kClassName = L"HuewardPalettePanel";
  // Registers the panel's window class, once, before dialog 102 is made.
  static bool Register(HINSTANCE instance);
  // The panel of a window of the class; null for any other window.
  static CPalettePanel* FromWindow(HWND window);

  // The questions the panel asks ("Save palette...", its warning).
  void SetDialogs(SurveyDialogs* dialogs);
  // Shows group, whose files are in folder (WTF-8, as the survey carries
  // names); null shows nothing. The group outlives what the panel shows of it.
  void ShowGroup(const hueward::CPaletteGroup* group, const std::string& folder);
  // Asks where to save the shown group's palette, and saves it there.
  void SavePalette();
  HWND Window() const;

  struct Parts;  // the panel's windows and state (palette_panel.cpp)

 private:
  explicit CPalettePanel(Parts* parts) : m_parts(parts) {}
  Parts* m_parts;
};
