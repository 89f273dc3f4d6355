// Reading the starts of a folder's files on Windows: each entry opened by
// its full path with CreateFileW, read access and every kind of sharing.
#include <windows.h>

#include <string>

#include "survey/listing/gif_folder.h"
#include "survey/platform/windows_paths.h"

namespace hueward {

void GifFolder::ReadStarts(std::span<const StartRequest> requests) const {
  for (const StartRequest& request : requests) {
    *request.start = ReadStartOf(request.name, request.type,
                                 std::span<std::uint8_t, kMaxReadBytes>(request.buffer, kMaxReadBytes));
  }
}

StartOfFile GifFolder::ReadStartOf(std::string_view name, unsigned char type,
                                   std::span<std::uint8_t, kMaxReadBytes> buffer) const {
  StartOfFile result;
  if (type == kTypeFolder) return result;
  if (type == kTypeOnlineOnly) return {ReadStatus::kOnlineOnly, 0};
  const std::wstring path = m_folder + WideFromBytes(name);
  // Read access only, and every kind of sharing: a file another program
  // has open, even for writing or deleting, is still read; one it holds
  // without sharing fails to open.
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // The process's shortage, not the file's.
    const DWORD error = GetLastError();
    if (error == ERROR_TOO_MANY_OPEN_FILES || error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY ||
        error == ERROR_NO_SYSTEM_RESOURCES) {
      result.status = ReadStatus::kOutOfResources;
    }
    return result;
  }
  // Only files on a disk are read: what a link leads to may be a folder
  // (which CreateFileW opens only when asked to) or a device.
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information) &&
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    std::size_t length = 0;
    bool failed = false;
    // As on other systems: one read, a second only when the first ends
    // before the header's colour table.
    while (length < buffer.size()) {
      DWORD got = 0;
      if (!ReadFile(file, buffer.data() + length, static_cast<DWORD>(buffer.size() - length), &got,
                    nullptr)) {
        failed = true;
        break;
      }
      if (got == 0) break;
      length += got;
      if (HoldsHeaderAndTable(buffer.data(), length)) break;
    }
    if (!failed) result = {ReadStatus::kRead, length};
  }
  CloseHandle(file);
  return result;
}

}  // namespace hueward
