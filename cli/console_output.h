// Text for a Windows console, which shows characters, not bytes: the
// program's UTF-8 (WTF-8 for names that hold a lone surrogate) goes to it as
// UTF-16, whatever the console's code page. A file or a pipe gets the bytes
// as they are, and never passes through here.
#pragma once

#include <functional>
#include <streambuf>
#include <string>
#include <string_view>

namespace hueward::cli {

// A stream buffer that hands what is written to it on as UTF-16, a whole
// character at a time: a sequence cut between two writes waits for its end.
// A byte that starts no sequence, or one left unfinished at the end, is
// handed on as U+FFFD. Writes fail (the stream goes bad) once write has
// returned false.
class ConsoleBuffer : public std::streambuf {
 public:
  using Writer = std::function<bool(std::u16string_view text)>;

  explicit ConsoleBuffer(Writer write);
  ConsoleBuffer(const ConsoleBuffer&) = delete;
  ConsoleBuffer& operator=(const ConsoleBuffer&) = delete;
  // Hands on what is left, an unfinished sequence too.
  ~ConsoleBuffer() override;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize size) override;
  int sync() override;

 private:
  // Hands on the pending bytes, all of them or up to an unfinished
  // sequence at their end.
  bool HandOn(bool unfinishedToo);

  // Bytes are gathered up to about this many before they are handed on.
  static constexpr std::size_t kGathered = 4096;

  Writer m_write;
  std::string m_pending;
  bool m_failed = false;
};

#ifdef _WIN32
// Whether handle (a HANDLE) is a console's: GetConsoleMode succeeds only
// on one.
bool IsConsole(void* handle);

// Writes text to the console of handle with WriteConsoleW, in pieces that
// split no surrogate pair; false when the console took none of a piece.
bool WriteToConsole(void* handle, std::u16string_view text);
#endif

}  // namespace hueward::cli
