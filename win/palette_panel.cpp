// Placeholder until the panel lands.
#include "win/palette_panel.h"
struct CPalettePanel::Parts {};
bool CPalettePanel::Register(HINSTANCE) { return true; }
CPalettePanel* CPalettePanel::FromWindow(HWND) { return nullptr; }
void CPalettePanel::SetDialogs(SurveyDialogs*) {}
void CPalettePanel::ShowGroup(const hueward::CPaletteGroup*, const std::string&) {}
void CPalettePanel::SavePalette() {}
HWND CPalettePanel::Window() const { return nullptr; }
