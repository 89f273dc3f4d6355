/*
 * Builds GIF bytes in memory and gives tests a scratch folder on disk. SimpleGif goes through
 * GifStart for the header and colour table, then adds a one-pixel image; WriteText goes through
 * Write. The folder's making, removal, writing and reading exist twice, once on the Windows API
 * and once on POSIX calls and standard streams, and both versions share just m_path, which the
 * constructor sets. Failing to make the folder or to open a file for writing throws, while Read
 * gives an empty string for a file it cannot open and removal ignores errors.
 */
#include "tests/support/test_files.h"

#ifdef _WIN32
#include <windows.h>

#include "survey/platform/windows_paths.h"
#else
#include <stdlib.h>
#include <sys/stat.h>
#endif

#include "survey/groups/palette_group.h"

#include <fstream>
#include <string_view>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace hueward::testing {

// Cuts at each ", " and hands the pieces to AddFile in order. For "a.gif, b.gif" the separator is
// found at 5, so the first piece is characters 0 to 4 and the next starts at 7. The last piece has
// no separator after it and is added once the loop ends; an empty input therefore still makes one
// AddFile call, with an empty name.
std::string FileList(const std::string& joined) {
  std::string files;
  std::size_t start = 0;
  for (std::size_t at = joined.find(", "); at != std::string::npos; at = joined.find(", ", start)) {
    AddFile(files, std::string_view(joined).substr(start, at - start));
    start = at + 2;
  }
  AddFile(files, std::string_view(joined).substr(start));
  return files;
}

// Sizes are stored low byte first, so a width of 300 becomes 2c 01. With a six-byte signature the
// colour table starts at byte 13. The packed byte is not checked against the table's length, which
// lets a test announce a table it does not supply in full.
Bytes GifStart(const std::string& signature, std::uint16_t width, std::uint16_t height, std::uint8_t packed,
               const Bytes& colourTable) {
  Bytes bytes(signature.begin(), signature.end());
  bytes.push_back(static_cast<std::uint8_t>(width & 0xff));
  bytes.push_back(static_cast<std::uint8_t>(width >> 8));
  bytes.push_back(static_cast<std::uint8_t>(height & 0xff));
  bytes.push_back(static_cast<std::uint8_t>(height >> 8));
  bytes.push_back(packed);
  bytes.push_back(0);  // background colour index
  bytes.push_back(0);  // pixel aspect ratio
  bytes.insert(bytes.end(), colourTable.begin(), colourTable.end());
  return bytes;
}

Bytes SimpleGif(std::uint8_t sizeField, const Bytes& firstEntries) {
  // The table holds 2 << sizeField entries of three bytes: a sizeField of 1 gives 4 colours and 12
  // bytes. sizeField must be 0 to 7, and firstEntries must be no longer than the table it is
  // copied into.
  Bytes table(3u * (2u << sizeField), 0);
  std::copy(firstEntries.begin(), firstEntries.end(), table.begin());
  // Bit 0x80 announces the global table, and the low three bits carry its size field.
  Bytes bytes = GifStart("GIF89a", 1, 1, static_cast<std::uint8_t>(0x80 | sizeField), table);
  // Image descriptor, a one-pixel LZW image and the trailer, so that the file
  // is a real GIF for any tool that looks further.
  const Bytes rest = {0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  return bytes;
}

#ifdef _WIN32
namespace {

// Removes a folder and all it holds, read-only files among them.
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // Every folder lists itself and its parent; following either would take the recursion out of
      // the tree or round it without end.
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      // DeleteFileW refuses a read-only file, so the attribute is cleared first.
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(search, &found));
    // The search handle is closed before the folder is removed, since an open one can hold the
    // folder in place.
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

TempFolder::TempFolder() {
  wchar_t base[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, base);
  // GetTempPathW returns 0 on failure, and the size it needs when the buffer is too small.
  if (length == 0 || length > MAX_PATH) throw std::runtime_error("no temporary folder");
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::wstring path = std::wstring(base) + L"hueward-test-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(attempt);
    if (CreateDirectoryW(path.c_str(), nullptr)) {
      m_path = BytesFromWide(path);
      return;
    }
    // Another attempt helps only when the name is taken; any other error would come back each
    // time, so it ends the loop and throws below.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempFolder::~TempFolder() { RemoveTree(LongPath(m_path)); }

void TempFolder::Write(const std::string& name, const Bytes& bytes) const {
  const HANDLE file = CreateFileW(LongPath(PathOf(name)).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + PathOf(name));
  DWORD written = 0;
  // An empty file needs no WriteFile call, since CREATE_ALWAYS has already made it with no bytes.
  // A write of fewer bytes than asked counts as a failure.
  const bool ok =
      bytes.empty() || (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                        written == bytes.size());
  // Closed before the throw below, so that a failed write does not leak the handle.
  CloseHandle(file);
  if (!ok) throw std::runtime_error("cannot write " + PathOf(name));
}

std::string TempFolder::Read(const std::string& name) const {
  const HANDLE file = CreateFileW(LongPath(PathOf(name)).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::string text;
  if (file == INVALID_HANDLE_VALUE) return text;
  char block[4096];
  // At the end of the file ReadFile succeeds with got at 0, which ends the loop; a read error ends
  // it too, keeping the text read so far.
  for (DWORD got = 0; ReadFile(file, block, sizeof block, &got, nullptr) && got > 0;) text.append(block, got);
  CloseHandle(file);
  return text;
}
#else
TempFolder::TempFolder() {
  // mkdtemp replaces the six X's in place, so it needs a string of its own to change; m_path then
  // takes the finished name.
  std::string pattern = (std::filesystem::temp_directory_path() / "hueward-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Give back any permission a test took away, so that removal succeeds.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           m_path, std::filesystem::directory_options::skip_permission_denied, ignored)) {
    // chmod follows links, so a linked folder is passed over to leave its target's permissions
    // alone. The iterator enters a folder on its next step, after this chmod has opened it.
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
      chmod(entry.path().c_str(), 0700);
    }
  }
  // The iterator does not visit the top folder itself.
  chmod(m_path.c_str(), 0700);
  std::filesystem::remove_all(m_path, ignored);
}

void TempFolder::Write(const std::string& name, const Bytes& bytes) const {
  std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A stream that could not be opened stays failed through the write, so this check covers both.
  if (!out) throw std::runtime_error("cannot write " + PathOf(name));
}

std::string TempFolder::Read(const std::string& name) const {
  std::ifstream in(PathOf(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#endif

void TempFolder::WriteText(const std::string& name, const std::string& text) const {
  Write(name, Bytes(text.begin(), text.end()));
}

}  // namespace hueward::testing
