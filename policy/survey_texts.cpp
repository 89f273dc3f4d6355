/*
 * Builds the survey's sentences from counts and paths, choosing singular or plural itself and
 * leaving the digits of other counts to the caller's NumberText, so that the wording stays the
 * same whatever the locale.
 */
#include "policy/survey_texts.h"

namespace hueward {

std::string PlainNumber(std::size_t number) { return std::to_string(number); }

std::string UnwarnedFilesText(std::size_t files, const NumberText& number) {
  return files == 1 ? "1 more file could not be used." : number(files) + " more files could not be used.";
}

std::string TotalsText(const CPaletteGroupTable& groups, std::size_t unusable, const NumberText& number) {
  std::size_t files = 0;
  // Files are summed over the groups, so unusable ones are not among them and are told apart: "2
  // palettes in 12 GIF files; 3 files could not be used".
  for (const CPaletteGroup& group : groups) files += group.m_count;
  std::string text = groups.size() == 1 ? "1 palette" : number(groups.size()) + " palettes";
  text += files == 1 ? " in 1 GIF file" : " in " + number(files) + " GIF files";
  if (unusable > 0) {
    text += unusable == 1 ? "; 1 file could not be used" : "; " + number(unusable) + " files could not be used";
  }
  return text;
}

std::string ProgressText(std::size_t read, std::size_t total, const NumberText& number) {
  // While listing, how long that takes is not known: the entries so far.
  if (total == 0) return read == 0 ? "Listing the folder..." : "Listing the folder... " + number(read) + " entries";
  return "Read " + number(read) + " of " + number(total) + " entries";
}

std::string ReportSavedText(const std::string& path) { return "Report saved to \"" + path + "\"."; }
std::string PaletteSavedText(const std::string& path) { return "Palette saved to \"" + path + "\"."; }
std::string NoOpenerText(const std::string& path) {
  return "No program is set to open \"" + path + "\".";
}

std::string HelpText() {
  // HUEWARD_VERSION must be a string literal, as it is joined to its neighbours at compile time.
  return "GIF Hueward " HUEWARD_VERSION
         "\n\n"
         "Open a folder to see how many distinct global colour tables its GIF images use and which "
         "images share each one. The groups are listed fewest files first and can be saved as a "
         "comma-separated report. Ctrl+C copies the selected rows as report lines.";
}

}  // namespace hueward
