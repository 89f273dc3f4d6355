/*
 * Bridges the survey's byte names and the system's wide strings, and builds full paths in the
 * prefixed form on top of that conversion. Failure is told by an empty string.
 */
#include "survey/platform/windows_paths.h"

#include <windows.h>

#include "survey/platform/wide_names.h"

namespace hueward {

std::wstring WideFromBytes(std::string_view bytes) {
  const std::u16string wide = Utf16FromWtf8(bytes);
  return std::wstring(wide.begin(), wide.end());
}

std::string BytesFromWide(std::wstring_view wide) {
  return Wtf8FromUtf16(std::u16string(wide.begin(), wide.end()));
}

bool IsDevicePath(std::wstring_view path) { return path.substr(0, 4) == L"\\\\.\\"; }

std::wstring LongPath(const std::string& path) {
  const std::wstring given = WideFromBytes(path);
  if (given.empty()) return {};
  // Asked with no buffer, the system returns the size including the ending zero; the second call
  // returns the length without it, so a result not below the size means the path no longer fits.
  DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
  if (size == 0 || size >= full.size()) return {};
  full.resize(size);
  // Tested before the plain double backslash, with which both of these forms also begin.
  if (full.rfind(L"\\\\?\\", 0) == 0 || IsDevicePath(full)) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace hueward
