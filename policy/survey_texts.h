// The texts both dialogs show about a survey, written once: each front end
// gives its own way of writing a number (grouped as its locale groups digits).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "survey/groups/palette_group.h"

namespace hueward {

// A number as the front end writes it: "20,000" or "20.000".
using NumberText = std::function<std::string(std::size_t)>;
// Digits alone, for where no locale applies.
std::string PlainNumber(std::size_t number);

// "1 more file could not be used." / "N more files could not be used."
std::string UnwarnedFilesText(std::size_t files, const NumberText& number = PlainNumber);

// "N palettes in M GIF files", and "; K files could not be used" when any were.
std::string TotalsText(const CPaletteGroupTable& groups, std::size_t unusable, const NumberText& number = PlainNumber);

// The progress dialog's line: the folder still being listed (entries so far,
// 0 before the first), or entries read of the total.
std::string ProgressText(std::size_t read, std::size_t total, const NumberText& number = PlainNumber);

// What the window says once a file was written: "Report saved to
// "PATH".", "Palette saved to "PATH"."; and when no program opens a file.
std::string ReportSavedText(const std::string& path);
std::string PaletteSavedText(const std::string& path);
std::string NoOpenerText(const std::string& path);

// The help box.
inline constexpr const char* kHelpTitle = "About GIF Hueward";
std::string HelpText();

// The check box of a warning about a file; the ampersand marks its access
// key, D (Alt+D).
inline constexpr const char* kSilenceSurveyText = "&Don't warn about other files of this survey";

// A folder with more entries than this is one a save dialog would take
// seconds to show: the report is offered beside it instead.
inline constexpr std::size_t kLargeFolderEntries = 10000;

}  // namespace hueward
