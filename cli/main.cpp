#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cli/survey_command.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <optional>

#include "cli/console_output.h"
#include "survey/platform/windows_paths.h"

namespace {

// A standard stream that is a console is written as characters, so that
// names show right whatever the console's code page; a file or a pipe gets
// the report's exact bytes.
struct StandardStream {
  StandardStream(DWORD which, std::ostream& bytes) : handle(GetStdHandle(which)), stream(&bytes) {
    if (!hueward::cli::IsConsole(handle)) return;
    console.emplace([handle = handle](std::u16string_view text) { return hueward::cli::WriteToConsole(handle, text); });
    characters.emplace(&*console);
    stream = &*characters;
  }
  bool IsConsole() const { return console.has_value(); }

  HANDLE handle;
  std::optional<hueward::cli::ConsoleBuffer> console;
  std::optional<std::ostream> characters;
  std::ostream* stream;
};

}  // namespace

// Arguments arrive as UTF-16 and go on as the WTF-8 bytes the survey
// carries every name in.
int wmain(int argc, wchar_t** argv) {
  // The report's lines end in CR LF already: standard output must write
  // them as they are, not add a CR of its own.
  _setmode(_fileno(stdout), _O_BINARY);
  std::ios::sync_with_stdio(false);
  StandardStream out(STD_OUTPUT_HANDLE, std::cout);
  StandardStream err(STD_ERROR_HANDLE, std::cerr);
  const auto run = [&]() -> int {
    std::vector<std::string> arguments;
    try {
      for (int i = 1; i < argc; ++i) arguments.push_back(hueward::BytesFromWide(argv[i]));
      return hueward::cli::RunSurveyTool(arguments, *out.stream, *err.stream,
                                         out.IsConsole() ? hueward::cli::Output::kConsole
                                                         : hueward::cli::Output::kBytes);
    } catch (const std::bad_alloc&) {
      *err.stream << "hueward-survey: out of memory\n";
      return static_cast<int>(hueward::cli::ExitStatus::kOutOfResources);
    }
  };
  const int status = run();
  err.stream->flush();
  return status;
}
#else
int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return hueward::cli::RunSurveyTool(arguments, std::cout, std::cerr);
  } catch (const std::bad_alloc&) {
    std::cerr << "hueward-survey: out of memory\n";
    return static_cast<int>(hueward::cli::ExitStatus::kOutOfResources);
  }
}
#endif
