/*
 * Turns the command line into either a message box with an exit status or at most one folder, and
 * hands that folder to the application object. Words are taken in order and the first one that
 * asks for text or is refused ends the program, so the application starts only once all of them
 * have passed.
 */
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "survey/platform/version.h"
#include "survey/platform/windows_paths.h"
#include "win/palette_survey_app.h"

namespace {

constexpr const wchar_t* kUsage =
    L"usage: hueward [FOLDER]\n\n"
    L"Shows how many distinct global colour tables (palettes) the GIF images of a folder use and which "
    L"images share each one, and saves them as a report. With FOLDER, surveys it at once, as if it had "
    L"been chosen.\n\n"
    L"  -h, --help     show this help\n"
    L"  --version      show the version";

// The program has no console: what the command line asks for is shown in a box.
int Tell(const std::wstring& text, UINT icon, int status) {
  MessageBoxW(nullptr, text.c_str(), L"GIF Hueward", MB_OK | icon);
  return status;
}

// A folder named relative to where the program was started, made whole.
std::wstring FullPath(const std::wstring& path) {
  // Called without a buffer, this returns the length including the closing null; the second call
  // returns it without, so the resize also trims that null.
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  full.resize(GetFullPathNameW(path.c_str(), size, full.data(), nullptr));
  return full;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> words;
  // Word 0 is the program itself. A failed split leaves arguments null and words empty, so the
  // program starts without a folder.
  for (int i = 1; arguments != nullptr && i < count; ++i) words.emplace_back(arguments[i]);
  LocalFree(arguments);

  std::wstring folder;
  for (const std::wstring& word : words) {
    if (word == L"-h" || word == L"--help" || word == L"/?") return Tell(kUsage, MB_ICONINFORMATION, 0);
    if (word == L"--version") {
      return Tell(hueward::WideFromBytes(hueward::VersionText("hueward")), MB_ICONINFORMATION, 0);
    }
    // A lone "-" has size 1 and is taken as a folder name.
    if (word.size() > 1 && word[0] == L'-') return Tell(L"Unknown option " + word + L"\n\n" + kUsage, MB_ICONERROR, 2);
    if (!folder.empty()) return Tell(std::wstring(L"One folder at most.\n\n") + kUsage, MB_ICONERROR, 2);
    folder = FullPath(word);
  }
  CPaletteSurveyApp app;
  app.InitInstance(folder);
  return 0;
}
