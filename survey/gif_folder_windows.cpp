// The listing and the reads on Windows: FindFirstFileExW over the folder,
// and each entry opened by a full path of the "\\?\" form, which takes no
// length limit and no device names.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "survey/gif_folder.h"
#include "survey/windows_paths.h"

namespace hueward {
namespace {

// What the listing keeps as an entry's type.
constexpr unsigned char kTypeFile = 1;
constexpr unsigned char kTypeFolder = 2;

}  // namespace

std::unique_ptr<GifFolder> GifFolder::Open(const std::string& path, const ListingOperation& keepListing,
                                           ListingWatcher* watcher, ListingProblem* problem) {
  ListingProblem ignored;
  ListingProblem& told = problem != nullptr ? *problem : ignored;
  told = ListingProblem::kCannotOpen;
  if (path.empty()) return nullptr;
  std::wstring folder = LongPath(path);
  if (folder.empty() || IsDevicePath(folder)) return nullptr;
  if (folder.back() != L'\\') folder += L'\\';
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return nullptr;
  std::unique_ptr<GifFolder> made(new GifFolder(watcher));
  made->m_folder = std::move(folder);
  told = ListingProblem::kNone;
  if (!made->List(keepListing)) return nullptr;
  if (made->m_cutShort) told = ListingProblem::kCutShort;
  return made;
}

GifFolder::~GifFolder() {
  if (m_watcher != nullptr) m_watcher->FolderGone();
}

bool GifFolder::List(const ListingOperation& keepListing) {
  PagedVector<char> listed;
  std::size_t count = 0;
  // Every entry, and the name itself decides: a pattern of "*.gif" would
  // also match "x.gifx" through its short 8.3 name.
  const std::wstring pattern = m_folder + L"*";
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    // A drive root with nothing in it has not even "." to list.
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    Arrange(listed, 0);
    return true;
  }
  bool full = false;
  do {
    const std::wstring_view wide(found.cFileName);
    if (wide == L"." || wide == L"..") continue;
    if (++m_entriesMet % kListingBatch == 0 && keepListing && !keepListing(m_entriesMet)) {
      FindClose(search);
      return false;
    }
    const std::string name = BytesFromWide(wide);
    const unsigned char type =
        (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kTypeFolder : kTypeFile;
    if (MatchesGifPattern(name) && !KeepListed(listed, count, name, type)) {
      full = true;
      break;
    }
  } while (FindNextFileW(search, &found));
  // A listing that fails part way (a failing disk or share) keeps what came
  // before and says so.
  if (!full && GetLastError() != ERROR_NO_MORE_FILES) m_cutShort = true;
  FindClose(search);
  Arrange(listed, count);
  return true;
}

int OpenFileToRead(const std::string& path) {
  const HANDLE file = CreateFileW(LongPath(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
  if (descriptor < 0) CloseHandle(file);
  return descriptor;
}

void CloseFileToRead(int descriptor) {
  if (descriptor >= 0) _close(descriptor);
}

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
