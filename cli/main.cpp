#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cli/survey_command.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "survey/platform/windows_paths.h"

// Arguments arrive as UTF-16 and go on as the WTF-8 bytes the survey
// carries every name in.
int wmain(int argc, wchar_t** argv) {
  // The report's lines end in CR LF already: standard output must write
  // them as they are, not add a CR of its own.
  _setmode(_fileno(stdout), _O_BINARY);
  std::ios::sync_with_stdio(false);
  std::vector<std::string> arguments;
  try {
    for (int i = 1; i < argc; ++i) arguments.push_back(hueward::BytesFromWide(argv[i]));
    return hueward::cli::RunSurveyTool(arguments, std::cout, std::cerr);
  } catch (const std::bad_alloc&) {
    std::cerr << "hueward-survey: out of memory\n";
    return static_cast<int>(hueward::cli::ExitStatus::kOutOfResources);
  }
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
