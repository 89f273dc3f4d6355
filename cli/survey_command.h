// The command-line survey: arguments parsed into a struct, then a run that
// writes only to the streams it is given, so that tests need no process.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace hueward::cli {

enum class ExitStatus : int {
  kSurveyed = 0,      // the folder had matching entries, even if all were skipped
  kNoValidFiles = 1,  // "No valid files found."
  kUsage = 2,
  kReportFailed = 3,  // the report, the help or the version could not be written
  kOutOfResources = 4,  // out of memory, or too many open files: nothing written
  kListingCutShort = 5,  // the folder could not be listed completely: the report
                         // is of what was listed
};

struct SurveyCommand {
  enum class Action { kSurvey, kHelp, kVersion } action = Action::kSurvey;
  std::string folder;
  std::optional<std::string> reportPath;  // standard output when absent
  std::optional<unsigned> threads;        // read-ahead helpers; the survey's choice when absent
  enum class Format { kCsv, kJson, kGpl } format = Format::kCsv;
  bool formatGiven = false;               // --format was given
  std::size_t palette = 0;                // for kGpl: the group, 1 first, as in the report
  // --compare N M: the two groups, 1 first, as in the report, whose palettes'
  // differing entries are written instead of the report.
  std::optional<std::pair<std::size_t, std::size_t>> compare;
  bool quiet = false;                     // --quiet: warnings only, no status line
  bool byteOrderMark = false;             // --bom: the csv report starts with U+FEFF in UTF-8
  // --deep: every accepted file is read whole after the survey; its summary
  // goes to standard error and its findings into the json.
  bool deep = false;
};

// Where standard output goes, as far as the run must know it.
enum class Output {
  kBytes,    // a file, a pipe: the report's exact bytes
  kConsole,  // a console that shows characters: a byte-order mark is no character there
};

struct ParseResult {
  std::optional<SurveyCommand> command;
  std::string error;  // why the arguments were refused, when command is empty
};

ParseResult ParseArguments(const std::vector<std::string>& arguments);

// The line after every usage error, as the GNU tools write it.
inline constexpr const char* kTryHelp = "Try 'hueward-survey --help' for more information.";

// Runs a parsed command: the report goes to out (or to its file), warnings and
// the status line to err, each on a line of its own.
ExitStatus RunSurveyCommand(const SurveyCommand& command, std::ostream& out, std::ostream& err,
                            Output outIs = Output::kBytes);

// Parses and runs; what main does.
int RunSurveyTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                  Output outIs = Output::kBytes);

}  // namespace hueward::cli
