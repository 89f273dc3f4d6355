// What --version prints, for both programs, in the GNU style: the program
// and its version, the copyright line and the licence.
#pragma once

#include <string>
#include <string_view>

namespace hueward {

inline std::string VersionText(std::string_view program) {
  std::string text(program);
  text += " " HUEWARD_VERSION "\n"
          "Copyright (C) 2026 The GIF Hueward developers\n"
          "License MIT: <https://opensource.org/licenses/MIT>\n"
          "This is free software: you are free to change and redistribute it.\n"
          "There is NO WARRANTY, to the extent permitted by law.\n";
  return text;
}

}  // namespace hueward
