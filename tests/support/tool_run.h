// hueward-survey run in-process, its output and exit status captured.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/survey_command.h"

namespace hueward::testing {

struct ToolRun {
  int exit;
  std::string out;
  std::string err;
};

inline ToolRun RunTool(const std::vector<std::string>& arguments) {
  std::ostringstream out;
  std::ostringstream err;
  const int exit = cli::RunSurveyTool(arguments, out, err);
  return {exit, out.str(), err.str()};
}

}  // namespace hueward::testing
