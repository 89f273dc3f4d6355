/*
 * Turns the command line into a SurveyCommand and carries it out, ending in an exit status.
 * RunSurveyTool hands the arguments to ParseArguments and a command that parsed to
 * RunSurveyCommand. Parsing judges each value where it stands, but combinations of options only
 * after the last argument, so the order of options does not matter to those checks. The run
 * surveys the folder first, adds the deep survey if asked, and checks group numbers before it
 * opens any output, so a number past the last group leaves an earlier report untouched. Report
 * text goes to out or a file, everything else to err.
 */
#include "cli/survey_command.h"

#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "survey/deep/deep_survey.h"
#include "survey/deep/deep_texts.h"
#include "survey/folder_survey.h"
#include "survey/output/palette_formats.h"
#include "survey/output/report.h"
#include "survey/platform/version.h"

namespace hueward::cli {
namespace {

// Ends without a line break, which RunSurveyTool adds, while kHelp ends with its own because it is
// written as it stands. Both hold the same two synopsis lines, so a new option has to be entered
// in each.
constexpr const char* kUsage =
    "usage: hueward-survey [-q] [--deep] [--report FILE] [--bom] [--threads N] [--format csv|json | --palette N] FOLDER\n"
    "       hueward-survey [-q] [--threads N] --compare N M FOLDER";
constexpr const char* kStandardOutputName = "standard output";
// A plain literal: it can be written after an allocation has failed without building a string
// first.
constexpr const char* kOutOfMemory = "hueward-survey: out of memory";
constexpr const char* kTooManyOpenFiles = "hueward-survey: too many open files to read the folder";

constexpr const char* kHelp =
    "usage: hueward-survey [-q] [--deep] [--report FILE] [--bom] [--threads N] [--format csv|json | --palette N] FOLDER\n"
    "       hueward-survey [-q] [--threads N] --compare N M FOLDER\n"
    "\n"
    "Groups the GIF images of FOLDER by their global colour table and writes\n"
    "one line per palette, fewest files first: \"COUNT, NAME, NAME, ...\".\n"
    "\n"
    "  -q, --quiet    write no status line: only the warnings go to standard error\n"
    "  --deep         then read every GIF accepted whole: its frames, local tables,\n"
    "                 transparency, the entries its pixels use, its faults; write\n"
    "                 a summary to standard error, with the groups whose palettes\n"
    "                 could be one, and the findings into the json (\"deep\"); the\n"
    "                 csv report stays as it is\n"
    "  --report FILE  write the report to FILE (created or replaced) instead of\n"
    "                 standard output (- is standard output)\n"
    "  --bom          start the csv report with a UTF-8 byte-order mark, for\n"
    "                 programs that take text without one for the system's code\n"
    "                 page (not on a console, and not with json, gpl or --compare)\n"
    "  --threads N    read ahead with N threads (0: one file at a time);\n"
    "                 by default as many as suit the machine\n"
    "  --format F     csv (the report, the default) or json (the groups, their\n"
    "                 files, colour counts and palettes, the totals and the unusable\n"
    "                 files with their warnings; written also when no .gif entry is\n"
    "                 found; its \"version\" key counts changes of its layout)\n"
    "  --palette N    write palette N (1 first, in report order) as a GIMP\n"
    "                 palette instead (--format gpl)\n"
    "  --compare N M  write the entries in which the palettes of groups N and M\n"
    "                 differ instead, one a line: \"INDEX #rrggbb #rrggbb\", N's\n"
    "                 colour first, after a line that counts them\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Warnings, and (unless --quiet) the size and colour count of the last GIF\n"
    "accepted, go to standard error. Exit status: 0 surveyed, 1 no .gif entry\n"
    "found, 2 usage error (among them a group past the last, which is known only\n"
    "once the folder is surveyed), 3 report not written, 4 out of memory or too\n"
    "many open files (nothing written), 5 the folder could not be listed\n"
    "completely (the report is of what was listed).\n";

// A trailing separator is dropped, except from the root itself.
std::string WithoutTrailingSeparator(std::string folder) {
#ifdef _WIN32
  // Either slash; a drive's root ("C:\") keeps its own.
  const auto ends = [&] { return folder.back() == '/' || folder.back() == '\\'; };
  while (folder.size() > 1 && ends() && !(folder.size() == 3 && folder[1] == ':')) folder.pop_back();
#else
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
#endif
  // "gifs//" comes back as "gifs" and "/" as it was. The size test in each loop comes before
  // back(), so an empty name is returned unchanged instead of reading a character that is not
  // there.
  return folder;
}

// "--name VALUE" or "--name=VALUE".
bool IsOption(const std::string& argument, const std::string& name) {
  // The "=" belongs to the prefix compared, so "--formats" is not taken for "--format". Searching
  // backwards from position 0 can match only at the very start.
  return argument == name || argument.rfind(name + "=", 0) == 0;
}

// The option's value, after its "=" or as the next argument (then i moves
// past it); empty when there is none.
std::optional<std::string> OptionValue(const std::vector<std::string>& arguments, std::size_t& i,
                                       const std::string& name) {
  // Relies on IsOption having matched, so whatever is longer than name has "=" right after it.
  // "--format=csv" is cut at 8 + 1 = 9 and gives "csv"; "--format=" gives an empty string, which
  // is a value and not a missing one.
  if (arguments[i] != name) return arguments[i].substr(name.size() + 1);
  if (i + 1 == arguments.size()) return std::nullopt;
  // The next argument is taken whatever it looks like: "--format --quiet" yields the value
  // "--quiet", which the caller then refuses. As i is the caller's own loop index, the value is
  // not parsed again as an option.
  return arguments[++i];
}

// The option's value as a number of at most digits digits; empty otherwise.
std::optional<std::size_t> NumberValue(const std::vector<std::string>& arguments, std::size_t& i,
                                       const std::string& name, std::size_t digits) {
  const std::optional<std::string> value = OptionValue(arguments, i, name);
  // The length is checked before std::stoul runs, so with the limits used here (9 and 3 digits)
  // the number always fits and nothing is thrown. The digit test also refuses signs and leading
  // spaces, which std::stoul itself would accept.
  if (!value || value->empty() || value->size() > digits ||
      value->find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoul(*value);
}

// A group number, from 1, of at most nine digits; empty otherwise.
std::optional<std::size_t> GroupNumber(const std::string& text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const std::size_t number = std::stoul(text);
  // Groups are numbered from 1, so "0" names none. Leading zeros are harmless: "007" is group 7.
  if (number == 0) return std::nullopt;
  return number;
}

std::string Groups(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " group" : " groups");
}

}  // namespace

// Returns either a command with an empty error or no command and the reason. The first fault ends
// the parse. An option given twice keeps its last value.
ParseResult ParseArguments(const std::vector<std::string>& arguments) {
  SurveyCommand command;
  std::vector<std::string> operands;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" and an empty argument count as operands, and so does everything after "--", which
    // is how a folder whose name starts with a dash can be given.
    if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
      operands.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help" || argument == "-h") {
      // Returns at once, skipping the remaining arguments and the checks after the loop, so help
      // needs no folder. "--help --bogus" shows the help, while "--bogus --help" is refused at its
      // first argument.
      command.action = SurveyCommand::Action::kHelp;
      return {command, {}};
    } else if (argument == "--version") {
      command.action = SurveyCommand::Action::kVersion;
      return {command, {}};
    } else if (argument == "--quiet" || argument == "-q") {
      command.quiet = true;
    } else if (argument == "--bom") {
      command.byteOrderMark = true;
    } else if (argument == "--deep") {
      command.deep = true;
    } else if (argument == "--report") {
      if (i + 1 == arguments.size()) return {std::nullopt, "--report needs a file name"};
      command.reportPath = arguments[++i];
    } else if (argument.rfind("--report=", 0) == 0) {
      // 9 is the length of "--report=". An empty name can come from here or from the separate
      // argument above; both are caught after the loop.
      command.reportPath = argument.substr(9);
    } else if (IsOption(argument, "--format")) {
      const std::optional<std::string> value = OptionValue(arguments, i, "--format");
      if (!value) return {std::nullopt, "--format needs csv, json or gpl"};
      // Tells a "--format csv" that was typed from the default, which has the same format value;
      // the checks after the loop treat the two differently.
      command.formatGiven = true;
      if (*value == "csv") {
        command.format = SurveyCommand::Format::kCsv;
      } else if (*value == "json") {
        command.format = SurveyCommand::Format::kJson;
      } else if (*value == "gpl") {
        command.format = SurveyCommand::Format::kGpl;
      } else {
        return {std::nullopt, "--format takes csv, json or gpl"};
      }
    } else if (IsOption(argument, "--palette")) {
      const std::optional<std::size_t> number = NumberValue(arguments, i, "--palette", 9);
      // Zero is refused here because in the command a palette of 0 means that none was asked for.
      if (!number || *number == 0) return {std::nullopt, "--palette takes a group number from 1"};
      command.palette = *number;
    } else if (argument == "--compare") {
      // Two values, so no "--compare=": the second would have to follow anyway.
      if (arguments.size() - i < 3) return {std::nullopt, "--compare needs two group numbers"};
      // The check above leaves at least two arguments after i, so both indexes are in range.
      const std::optional<std::size_t> first = GroupNumber(arguments[i + 1]);
      const std::optional<std::size_t> second = GroupNumber(arguments[i + 2]);
      if (!first || !second) return {std::nullopt, "--compare takes two group numbers from 1"};
      // Compares the numbers, not their spelling, so "2" and "02" are the same group.
      if (*first == *second) return {std::nullopt, "--compare needs two different groups"};
      command.compare = {*first, *second};
      // Steps over both values; the loop's own increment then leaves the option itself behind.
      i += 2;
    } else if (argument.rfind("--compare=", 0) == 0) {
      return {std::nullopt, "--compare takes its two group numbers as two arguments: --compare N M"};
    } else if (IsOption(argument, "--threads")) {
      const std::optional<std::size_t> number = NumberValue(arguments, i, "--threads", 3);
      // Three digits let 65 to 999 through NumberValue, so the upper bound is tested here. Zero is
      // valid and differs from leaving the option out, which keeps threads empty.
      if (!number || *number > 64) return {std::nullopt, "--threads takes a number from 0 to 64"};
      command.threads = static_cast<unsigned>(*number);
    } else {
      return {std::nullopt, "unknown option " + argument};
    }
  }
  if (operands.size() != 1) {
    return {std::nullopt, operands.empty() ? "no folder given" : "more than one folder given"};
  }
  // The comparison is a text of its own on standard output: no report is
  // written beside it, and no other form of the survey.
  if (command.compare) {
    if (command.reportPath) return {std::nullopt, "--compare writes to standard output, not to a --report file"};
    if (command.palette != 0) return {std::nullopt, "--compare and --palette each choose what is written; give one"};
    if (command.formatGiven) return {std::nullopt, "--compare writes the differing entries, not a --format"};
  }
  // "--palette 3" alone still has the default csv here and is switched to gpl; with csv spelled
  // out it is refused. The switch has to come before the checks below: once they pass, the format
  // is gpl exactly when palette is not 0.
  if (command.palette != 0 && command.format == SurveyCommand::Format::kCsv) {
    if (command.formatGiven) return {std::nullopt, "--palette writes a GIMP palette, not csv"};
    command.format = SurveyCommand::Format::kGpl;
  }
  if (command.format == SurveyCommand::Format::kGpl && command.palette == 0) {
    return {std::nullopt, "--format gpl needs --palette N"};
  }
  if (command.format == SurveyCommand::Format::kJson && command.palette != 0) {
    return {std::nullopt, "--palette writes a GIMP palette, not json"};
  }
  // The mark tells programs that guess at a text's encoding that the csv
  // report is UTF-8. JSON is UTF-8 by definition and must not carry it
  // (RFC 8259), a GIMP palette must begin with its "GIMP Palette" line, and
  // the comparison names no file.
  // What the deep survey finds goes into the report's json or beside the
  // csv; a palette or a comparison has no room for it.
  if (command.deep) {
    // A comparison still has the csv format at this point, as --format and --palette were refused
    // beside it. The format tests would therefore let it through, and it needs a test of its own,
    // here and for --bom.
    if (command.compare) return {std::nullopt, "--deep adds to the report, not to a --compare"};
    if (command.format == SurveyCommand::Format::kGpl) return {std::nullopt, "--deep adds to the report, not to a GIMP palette"};
  }
  if (command.byteOrderMark) {
    if (command.compare) return {std::nullopt, "--bom marks the csv report, not a --compare"};
    if (command.format == SurveyCommand::Format::kJson) {
      return {std::nullopt, "--bom marks the csv report; JSON has no byte-order mark"};
    }
    if (command.format == SurveyCommand::Format::kGpl) {
      return {std::nullopt, "--bom marks the csv report, not a GIMP palette"};
    }
  }
  if (command.reportPath && command.reportPath->empty()) {
    return {std::nullopt, "--report needs a file name"};
  }
  // "-" is standard output, as with the GNU tools.
  if (command.reportPath == "-") command.reportPath.reset();
  command.folder = WithoutTrailingSeparator(operands.front());
  return {command, {}};
}

// Expects a command as ParseArguments leaves it: group numbers from 1, and a palette other than 0
// with the gpl format. The upper bounds are checked here, the lower ones are not.
ExitStatus RunSurveyCommand(const SurveyCommand& command, std::ostream& out, std::ostream& err, Output outIs) {
  if (command.action != SurveyCommand::Action::kSurvey) {
    out << (command.action == SurveyCommand::Action::kHelp ? std::string(kHelp) : VersionText("hueward-survey"));
    // A help text that went nowhere (a full disk, a closed output) is a
    // failure like a report that did.
    out.flush();
    // The flush has to come before this test, since text still in a buffer could fail after the
    // status had been chosen.
    if (out) return ExitStatus::kSurveyed;
    err << "hueward-survey: cannot write to " << kStandardOutputName << '\n';
    return ExitStatus::kReportFailed;
  }

  const bool json = !command.compare && command.format == SurveyCommand::Format::kJson;
  std::string status;
  const SurveyResult result = SurveyFolder(
      command.folder, status,
      [&](const std::string& text) {
        // Flushed line by line, so each warning shows when it is raised and not only when the
        // survey ends.
        err << text << '\n' << std::flush;
        return false;  // a line, which holds nothing up
      },
      {}, command.threads.value_or(kReadAheadAuto));
  if (result.m_failure != SurveyFailure::kNone) {
    err << (result.m_failure == SurveyFailure::kOutOfMemory ? kOutOfMemory : kTooManyOpenFiles) << '\n';
    return ExitStatus::kOutOfResources;
  }
  const ExitStatus surveyed = result.m_listedWhole ? ExitStatus::kSurveyed : ExitStatus::kListingCutShort;
  const auto writeStatus = [&] {
    // The status text is held back until the report has been dealt with. --quiet drops this line
    // only; the warnings have gone out by then.
    if (!status.empty() && !command.quiet) err << status << '\n';
  };
  // A usage error that only the survey could show: a group past the last.
  const auto usageError = [&](const std::string& text) {
    // Ends in kUsage even when the listing was cut short, so the wrong number takes precedence
    // over status 5.
    err << "hueward-survey: " << text << '\n' << kTryHelp << '\n';
    writeStatus();
    return ExitStatus::kUsage;
  };
  // A script reading JSON gets a document even of an empty folder, with the
  // status the report would have had.
  if (!result.m_foundAny && !json) return result.m_listedWhole ? ExitStatus::kNoValidFiles : surveyed;
  // The exit status once output succeeds. An empty folder listed whole gives 1 even though its
  // json is written; a listing cut short gives 5, whether or not it found anything.
  const ExitStatus done = !result.m_foundAny && result.m_listedWhole ? ExitStatus::kNoValidFiles : surveyed;

  std::optional<DeepSurveyResult> deep;
  if (command.deep) {
    // The summary alone needs no file's frames, tables or faults.
    const DeepKept kept = json ? DeepKept{} : DeepKept{0, 0, 0};
    // Works on the groups the survey has just formed, so it can only follow it. Its summary
    // reaches err before any of the report is written.
    deep = SurveyDeep(command.folder, result.m_groups, {}, command.threads.value_or(kReadAheadAuto), {}, kept);
    for (const std::string& line : DeepSummary(*deep)) err << line << '\n';
    err << std::flush;
  }

  std::string text;
  if (command.compare) {
    const auto [first, second] = *command.compare;
    // Picks the number to complain about, the first one if both are too high. With 5 groups, "7 9"
    // names 7 and "2 9" names 9; "2 3" picks 3, which passes the test below.
    const std::size_t missing = first > result.m_groups.size() ? first : second;
    if (missing > result.m_groups.size()) {
      return usageError("there is no group " + std::to_string(missing) + " to compare; the folder has " +
                        Groups(result.m_groups.size()));
    }
    text = PaletteDifferences(result.m_groups, first, second);
  } else if (json) {
    std::vector<UnusableFile> unusable;
    unusable.reserve(result.m_unusableEntries.size());
    for (const UnusableEntry& entry : result.m_unusableEntries) {
      // The entry keeps its bare name, while its warning is worded with the path that includes the
      // folder.
      unusable.push_back({entry.name, WarningText(entry.warning, JoinPath(command.folder, entry.name))});
    }
    text = JsonReport(command.folder, result.m_groups, unusable, deep ? &*deep : nullptr);
  } else if (command.format == SurveyCommand::Format::kGpl) {
    if (command.palette > result.m_groups.size()) {
      return usageError("there is no palette " + std::to_string(command.palette) + "; the folder has " +
                        std::to_string(result.m_groups.size()));
    }
    // Palette 1 is element 0. The subtraction cannot wrap, because parsing lets no gpl command
    // through with palette 0.
    text = GimpPalette(result.m_groups[command.palette - 1]);
  }
  // UTF-8's byte-order mark, U+FEFF. A console is given characters, among
  // which the mark is none.
  const bool marked = command.byteOrderMark && (command.reportPath || outIs == Output::kBytes);
  // A --report file gets the mark even when outIs says console, as outIs describes standard output
  // alone.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  bool written = true;
  // Json, a GIMP palette and a comparison are complete in text by now. The csv report is instead
  // made and written group by group, so it is never held whole in a string here.
  if (command.compare || command.format != SurveyCommand::Format::kCsv) {
    if (command.reportPath) {
      AtomicFile report;
      report.Open(*command.reportPath);
      report.Write(text);
      written = report.Close();
    } else {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      out.flush();
      written = static_cast<bool>(out);
    }
  } else if (command.reportPath) {
    AtomicFile report;
    report.Open(*command.reportPath);
    if (marked) report.Write(kByteOrderMark);
    for (const CPaletteGroup& group : result.m_groups) WriteReportLine(report, group);
    written = report.Close();
  } else {
    if (marked) out.write(kByteOrderMark.data(), static_cast<std::streamsize>(kByteOrderMark.size()));
    std::string line;
    for (const CPaletteGroup& group : result.m_groups) {
      // AppendReportLine adds to the string, so without this each line would repeat all the groups
      // before it.
      line.clear();
      AppendReportLine(group, line);
      out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
    out.flush();
    written = static_cast<bool>(out);
  }
  if (!written) {
    err << ReportFailureText(command.reportPath.value_or(kStandardOutputName)) << '\n';
  }
  writeStatus();
  // A failed write outranks the other outcomes: a listing cut short whose report could not be
  // written gives 3, not 5.
  return written ? done : ExitStatus::kReportFailed;
}

int RunSurveyTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, Output outIs) {
  try {
    const ParseResult parsed = ParseArguments(arguments);
    if (!parsed.command) {
      err << "hueward-survey: " << parsed.error << '\n' << kUsage << '\n' << kTryHelp << '\n';
      return static_cast<int>(ExitStatus::kUsage);
    }
    return static_cast<int>(RunSurveyCommand(*parsed.command, out, err, outIs));
  } catch (const std::bad_alloc&) {
    // Making the report's text, or the report itself, ran out: a report
    // being written is abandoned, and an earlier one kept.
    err << kOutOfMemory << '\n';
    // The same message and status as when the survey itself reports that memory ran out, so a
    // caller sees one result for both.
    return static_cast<int>(ExitStatus::kOutOfResources);
  }
}

}  // namespace hueward::cli
