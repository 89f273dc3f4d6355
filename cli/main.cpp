#include <iostream>
#include <string>
#include <vector>

#include "cli/survey_command.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return hueward::cli::RunSurveyTool(arguments, std::cout, std::cerr);
}
