// Placeholder until the panel lands.
#include "win/palette_panel.h"
struct CPalettePanel::Parts {};
bool CPalettePanel::Register(HINSTANCE instance) {
  WNDCLASSEXW c{}; c.cbSize = sizeof c; c.lpfnWndProc = DefWindowProcW; c.hInstance = instance; c.lpszClassName = kClassName;
  c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  return RegisterClassExW(&c) != 0;
}
CPalettePanel* CPalettePanel::FromWindow(HWND) { return nullptr; }
void CPalettePanel::SetDialogs(SurveyDialogs*) {}
void CPalettePanel::ShowGroup(const hueward::CPaletteGroup*, const std::string&) {}
void CPalettePanel::SavePalette() {}
HWND CPalettePanel::Window() const { return nullptr; }
