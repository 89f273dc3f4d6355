// The floor the survey is held against: the least work that can answer the
// question, with nothing of the tool's own code.
//   floor read DIR    list, keep .gif names, open each, one read of 781 bytes, close
//   floor group DIR   the same, and group the zero-padded palettes in a hash table
// Prints the number of files read and of groups, so that runs can be checked.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using Palette = std::array<std::uint8_t, 768>;

struct PaletteHash {
  std::size_t operator()(const Palette& palette) const {
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(palette.data()), palette.size()));
  }
};

bool IsGifName(const char* name) {
  const std::size_t length = std::strlen(name);
  return length >= 4 && strcasecmp(name + length - 4, ".gif") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: floor read|group DIR\n");
    return 2;
  }
  const bool group = std::strcmp(argv[1], "group") == 0;
  DIR* folder = opendir(argv[2]);
  if (folder == nullptr) return 1;
  const int descriptor = dirfd(folder);
  std::vector<std::string> names;
  while (const dirent* entry = readdir(folder)) {
    if (IsGifName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  std::unordered_map<Palette, std::vector<std::uint32_t>, PaletteHash> groups;
  std::uint8_t buffer[781];
  std::size_t read = 0;
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    const int file = openat(descriptor, names[i].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) continue;
    const ssize_t got = ::read(file, buffer, sizeof buffer);
    close(file);
    if (got < 13) continue;
    ++read;
    if (group) {
      Palette palette{};
      const std::size_t wanted = 3u * (2u << (buffer[10] & 7));
      const std::size_t have = std::min<std::size_t>(wanted, static_cast<std::size_t>(got) - 13);
      std::memcpy(palette.data(), buffer + 13, have);
      groups[palette].push_back(i);
    }
  }
  closedir(folder);
  std::printf("%zu files, %zu groups\n", read, groups.size());
  return 0;
}
