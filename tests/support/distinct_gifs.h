// The large folder of the dialog's stress cases: 100,000 GIFs, each with a
// palette of its own. CTest writes it once for every case (write_distinct_gifs)
// and names it in HUEWARD_STRESS_FOLDER; a case run by hand writes its own.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace hueward::testing {

inline constexpr int kDistinctGifs = 100000;

// Writes frame000000.gif ... into folder, which exists; false when a file
// could not be written.
inline bool WriteDistinctGifs(const std::string& folder, int files = kDistinctGifs) {
  const int handle = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (handle < 0) return false;
  // 4 colours; the last entry tells the files apart.
  std::uint8_t gif[13 + 12] = {'G', 'I', 'F', '8', '9', 'a', 8, 0, 8, 0, 0x81, 0, 0};
  char name[32];
  bool written = true;
  for (int i = 0; i < files && written; ++i) {
    gif[13 + 9] = static_cast<std::uint8_t>(i);
    gif[13 + 10] = static_cast<std::uint8_t>(i >> 8);
    gif[13 + 11] = static_cast<std::uint8_t>(i >> 16);
    std::snprintf(name, sizeof name, "frame%06d.gif", i);
    const int file = openat(handle, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    written = file >= 0 && write(file, gif, sizeof gif) == static_cast<ssize_t>(sizeof gif);
    if (file >= 0) close(file);
  }
  close(handle);
  return written;
}

}  // namespace hueward::testing
