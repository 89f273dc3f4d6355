// Writes the stress cases' folder, afresh, at the path given: CTest's setup
// of the cases that share it.
#include <filesystem>
#include <iostream>
#include <system_error>

#include "tests/support/distinct_gifs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: write_distinct_gifs FOLDER\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (!std::filesystem::create_directories(folder, error) || !hueward::testing::WriteDistinctGifs(folder.string())) {
    std::cerr << "write_distinct_gifs: cannot write " << folder << "\n";
    return 1;
  }
  return 0;
}
