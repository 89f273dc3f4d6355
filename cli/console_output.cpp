#include "cli/console_output.h"

#include <cstdint>
#include <utility>

#include "survey/platform/wide_names.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace hueward::cli {
namespace {

// Where the UTF-8 sequences of text are whole: its size, or the start of a
// sequence at its end that lacks its last bytes.
std::size_t WholeSequences(std::string_view text) {
  // A sequence is at most four bytes: its lead is among the last three.
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto byte = static_cast<std::uint8_t>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation: the lead is further back
    const std::size_t length = (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 1;
    return length > back ? text.size() - back : text.size();
  }
  return text.size();
}

}  // namespace

ConsoleBuffer::ConsoleBuffer(Writer write) : m_write(std::move(write)) {}

ConsoleBuffer::~ConsoleBuffer() { HandOn(true); }

ConsoleBuffer::int_type ConsoleBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(c) : c;
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize ConsoleBuffer::xsputn(const char* text, std::streamsize size) {
  if (m_failed) return 0;
  m_pending.append(text, static_cast<std::size_t>(size));
  if (m_pending.size() >= kGathered && !HandOn(false)) return 0;
  return size;
}

int ConsoleBuffer::sync() { return HandOn(false) ? 0 : -1; }

bool ConsoleBuffer::HandOn(bool unfinishedToo) {
  if (m_failed) return false;
  const std::size_t whole = unfinishedToo ? m_pending.size() : WholeSequences(m_pending);
  if (whole == 0) return true;
  const std::u16string text = Utf16FromWtf8(std::string_view(m_pending).substr(0, whole));
  m_pending.erase(0, whole);
  m_failed = !m_write(text);
  return !m_failed;
}

#ifdef _WIN32
bool IsConsole(void* handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool WriteToConsole(void* handle, std::u16string_view text) {
  // Older consoles refuse one write of much more than this.
  constexpr std::size_t kPiece = 8192;
  while (!text.empty()) {
    std::size_t size = text.size() < kPiece ? text.size() : kPiece;
    if (size < text.size() && text[size - 1] >= 0xD800 && text[size - 1] <= 0xDBFF) --size;
    DWORD written = 0;
    if (WriteConsoleW(handle, text.data(), static_cast<DWORD>(size), &written, nullptr) == 0 || written == 0) {
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}
#endif

}  // namespace hueward::cli
