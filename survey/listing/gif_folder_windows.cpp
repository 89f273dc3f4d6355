// The listing on Windows: FindFirstFileExW over the folder, given as a full
// path of the "\\?\" form, which takes no length limit and no device names.
#include <windows.h>

#include <string>

#include "survey/listing/gif_folder.h"
#include "survey/platform/windows_paths.h"

namespace hueward {

std::unique_ptr<GifFolder> GifFolder::OpenOnThisSystem(const std::string& path, ListingWatcher* watcher,
                                                       ListingProblem&) {
  std::wstring folder = LongPath(path);
  if (folder.empty() || IsDevicePath(folder)) return nullptr;
  if (folder.back() != L'\\') folder += L'\\';
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return nullptr;
  std::unique_ptr<GifFolder> made(new GifFolder(watcher));
  made->m_folder = std::move(folder);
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

}  // namespace hueward
