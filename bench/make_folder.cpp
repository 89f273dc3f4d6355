// Makes a folder of generated GIF files for the benchmarks, the same for the
// same arguments:
//   make_folder DIR FILES PALETTES [SEED] [UPPER_PERCENT] [BAD_PERCENT] [OTHER_FILES]
// Palettes are grey ramps that differ only in their last two entries, so that
// comparing them byte by byte has to walk nearly all of them, with colour
// tables of every size. OTHER_FILES adds that many non-GIF entries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> MakeGif(std::uint32_t palette, bool bad) {
  if (bad) {
    const std::string text = "not a picture, only a name that ends in .gif\n";
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }
  const unsigned sizeField = palette % 8;
  const unsigned colours = 2u << sizeField;
  std::vector<std::uint8_t> bytes = {'G', 'I', 'F', '8', '9', 'a', 16, 0, 16, 0,
                                     static_cast<std::uint8_t>(0xF0 | sizeField), 0, 0};
  for (unsigned i = 0; i + 2 < colours; ++i) {
    const auto grey = static_cast<std::uint8_t>(i * 255 / colours);
    bytes.insert(bytes.end(), {grey, grey, grey});
  }
  bytes.insert(bytes.end(), {0xFF, static_cast<std::uint8_t>(palette >> 16),
                             static_cast<std::uint8_t>(palette >> 8)});
  bytes.insert(bytes.end(), {static_cast<std::uint8_t>(palette), 0xAB, 0xCD});
  // An image descriptor, a one-block image and the trailer.
  const std::uint8_t rest[] = {0x2c, 0, 0, 0, 0, 16, 0, 16, 0, 0, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
  bytes.insert(bytes.end(), std::begin(rest), std::end(rest));
  return bytes;
}

bool WriteFile(int folder, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const int file = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0) return false;
  const bool ok = write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: make_folder DIR FILES PALETTES [SEED] [UPPER_PERCENT] [BAD_PERCENT] "
                 "[OTHER_FILES]\n");
    return 2;
  }
  const std::string path = argv[1];
  const unsigned long files = std::strtoul(argv[2], nullptr, 10);
  const unsigned long palettes = std::max(1ul, std::strtoul(argv[3], nullptr, 10));
  const unsigned long seed = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 1;
  const unsigned long upperPercent = argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 10;
  const unsigned long badPercent = argc > 6 ? std::strtoul(argv[6], nullptr, 10) : 1;
  const unsigned long others = argc > 7 ? std::strtoul(argv[7], nullptr, 10) : 0;

  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    std::perror(path.c_str());
    return 1;
  }
  const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    std::perror(path.c_str());
    return 1;
  }
  std::mt19937_64 random(seed);
  char name[64];
  for (unsigned long f = 0; f < files; ++f) {
    // Every palette is used at least once when there are enough files.
    const auto palette = static_cast<std::uint32_t>(f < palettes ? f : random() % palettes);
    const bool upper = random() % 100 < upperPercent;
    const bool bad = random() % 100 < badPercent;
    std::snprintf(name, sizeof name, "img%07lu.%s", f, upper ? "GIF" : "gif");
    if (!WriteFile(folder, name, MakeGif(palette, bad))) {
      std::perror(name);
      return 1;
    }
  }
  const std::vector<std::uint8_t> other = {'o', 't', 'h', 'e', 'r', '\n'};
  for (unsigned long o = 0; o < others; ++o) {
    std::snprintf(name, sizeof name, "other%07lu.txt", o);
    if (!WriteFile(folder, name, other)) {
      std::perror(name);
      return 1;
    }
  }
  close(folder);
  return 0;
}
