// Small pieces every window of the dialog uses: its scale, its text, a
// number as the person's locale writes it, a COM object's lifetime.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

// The window's dots per inch (96 at 100 %): per monitor on Windows 10, the
// screen's before.
UINT WindowDpi(HWND window);

std::wstring WindowText(HWND window);

// "20,000", grouped as the person's locale groups digits.
std::string LocaleNumber(std::size_t number);

// Releases a COM interface when it goes.
template <typename Interface>
class ComPointer {
 public:
  ComPointer() = default;
  ComPointer(const ComPointer&) = delete;
  ComPointer& operator=(const ComPointer&) = delete;
  ~ComPointer() {
    if (m_pointer != nullptr) m_pointer->Release();
  }
  Interface** Out() { return &m_pointer; }
  Interface* operator->() const { return m_pointer; }
  Interface* Get() const { return m_pointer; }

 private:
  Interface* m_pointer = nullptr;
};
