// The listing on Windows: FindFirstFileExW over the folder, given as a full
// path of the "\\?\" form, which takes no length limit and no device names.
#include <windows.h>

#include <string>
#include <utility>

#include "survey/listing/gif_folder.h"
#include "survey/platform/windows_paths.h"

// What Windows gives a file a sync client has not downloaded yet;
// mingw-w64's headers do not all have it.
#ifndef FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS
#define FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS 0x00400000
#endif

namespace hueward {
namespace {

ListedAttributesForTesting::Change g_changeListedAttributes;

// The type kept for an entry, from the attributes its listing gave: an
// online-only file is known without a call of its own, and is never opened.
unsigned char ListedType(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return kTypeFolder;
  if ((attributes & (FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS | FILE_ATTRIBUTE_OFFLINE)) != 0) return kTypeOnlineOnly;
  return kTypeFile;
}

}  // namespace

ListedAttributesForTesting::ListedAttributesForTesting(Change change) {
  g_changeListedAttributes = std::move(change);
}
ListedAttributesForTesting::~ListedAttributesForTesting() { g_changeListedAttributes = nullptr; }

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
    if (!MatchesGifPattern(name)) continue;
    DWORD attributes = found.dwFileAttributes;
    if (g_changeListedAttributes) attributes = g_changeListedAttributes(name, attributes);
    if (!KeepListed(listed, count, name, ListedType(attributes))) {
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
