// Small fixtures for the tests: GIF starts built from commented bytes, and
// folders made in a temporary directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hueward::testing {

using Bytes = std::vector<std::uint8_t>;

// The first bytes of a GIF: signature, screen size, packed byte, two unused
// bytes, then the colour table as given (it may be cut short, or longer).
Bytes GifStart(const std::string& signature, std::uint16_t width, std::uint16_t height,
               std::uint8_t packed, const Bytes& colourTable);

// A whole-looking GIF89a of 1 x 1 with a colour table of 2^(sizeField+1)
// entries whose first entries are those given and the rest zero.
Bytes SimpleGif(std::uint8_t sizeField, const Bytes& firstEntries);

// A group's m_files from its names as a report line lists them
// ("a.gif, b.gif"), for names that hold no ", ".
std::string FileList(const std::string& joined);

#ifdef _WIN32
inline constexpr const char* kSeparator = "\\";
#else
inline constexpr const char* kSeparator = "/";
#endif

// A temporary folder, removed with everything in it when the object goes.
class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::string& path() const { return m_path; }
  // The path the survey itself joins for an entry of the folder.
  std::string PathOf(const std::string& name) const { return m_path + kSeparator + name; }
  void Write(const std::string& name, const Bytes& bytes) const;
  void WriteText(const std::string& name, const std::string& text) const;
  std::string Read(const std::string& name) const;

 private:
  std::string m_path;
};

}  // namespace hueward::testing
