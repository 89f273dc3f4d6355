/*
 * Asks Windows for window and locale facts and settles for a plainer answer when a call fails,
 * such as 96 dots per inch or ungrouped digits.
 */
#include "win/window_basics.h"

#include "survey/platform/windows_paths.h"

UINT WindowDpi(HWND window) {
  // Windows 10's; looked up, so that the program still starts on Windows 8.
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpiForWindow != nullptr) {
    const UINT dpi = getDpiForWindow(window);
    if (dpi != 0) return dpi;
  }
  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

std::wstring WindowText(HWND window) {
  // The extra character is for the null GetWindowTextW writes. The length may be an overestimate,
  // so the text is cut to the count really copied, 0 for an empty title.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::string LocaleNumber(std::size_t number) {
  const std::wstring digits = std::to_wstring(number);
  wchar_t thousands[8] = L",";
  GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STHOUSAND, thousands, 8);
  wchar_t decimal[] = L".";
  // No decimals, groups of three: 20000 gives "20,000", or "20.000" where the locale's separator
  // is a point.
  NUMBERFMTW format{0, 0, 3, decimal, thousands, 1};
  wchar_t text[64];
  if (GetNumberFormatEx(LOCALE_NAME_USER_DEFAULT, 0, digits.c_str(), &format, text, 64) == 0) {
    return std::to_string(number);
  }
  return hueward::BytesFromWide(text);
}
