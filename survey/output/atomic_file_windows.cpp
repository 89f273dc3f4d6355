// Writing a file whole or not at all on Windows: a temporary file with a
// name beside the target, flushed, then put in the target's place.
#include <windows.h>

#include <functional>
#include <string>

#include "survey/output/atomic_file.h"
#include "survey/platform/windows_paths.h"

namespace hueward {
namespace {

constexpr std::wstring_view kTemporaryPrefix = L".hueward-report-";

std::wstring ParentFolder(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::wstring(L".") : path.substr(0, separator);
}

std::wstring RandomSuffix() {
  // Unique enough; CREATE_NEW decides anyway.
  static LONG made = 0;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const unsigned long long seed =
      (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
      static_cast<unsigned long long>(now.QuadPart) ^
      static_cast<unsigned long long>(InterlockedIncrement(&made)) * 0x9E3779B97F4A7C15ull;
  static constexpr wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::wstring suffix;
  for (unsigned long long rest = seed; suffix.size() < 10; rest /= 36) suffix += kLetters[rest % 36];
  return suffix;
}

// A file marked so is deleted once its last handle closes, also when the
// process is ended part way: an unfinished report leaves nothing behind.
bool MarkForDeletion(HANDLE file, bool deleted) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool WriteAll(HANDLE file, const char* bytes, std::size_t size) {
  while (size > 0) {
    const DWORD part = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(file, bytes, part, &done, nullptr) || done == 0) return false;
    bytes += done;
    size -= done;
  }
  return true;
}

// What the temporary file is made with: out of sight in a folder's
// listing, and kept in the cache until flushed. Neither is the report's.
constexpr DWORD kTemporaryAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY;

// The attributes a file can be given; the others (compressed, encrypted,
// sparse) are the file system's. Read-only is refused before.
constexpr DWORD kGivenAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                   FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                                   FILE_ATTRIBUTE_TEMPORARY;

// Times of zero are left as they are; no attributes at all is said with
// FILE_ATTRIBUTE_NORMAL, as zero would leave them too.
bool GiveAttributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// How long a file another program holds is tried again, and how often: a
// virus scanner or an indexer lets go within it.
constexpr ULONGLONG kPatienceMilliseconds = 1000;
constexpr DWORD kPauseMilliseconds = 50;

// Failures that another program holding a file for a while without sharing
// it can cause: a virus scanner, an indexer, a spreadsheet that shows the
// report. ERROR_ACCESS_DENIED is among them (a file whose deletion is
// pending gives it), although a folder that forbids deleting gives it for
// good.
bool HeldForNow(DWORD error) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_ACCESS_DENIED:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
      return true;
    default:
      return false;
  }
}

// Makes step until it succeeds, fails otherwise than by a hold, or the
// patience is spent.
template <typename Step>
bool Patiently(Step step) {
  const ULONGLONG deadline = GetTickCount64() + kPatienceMilliseconds;
  while (!step()) {
    if (!HeldForNow(GetLastError()) || GetTickCount64() >= deadline) return false;
    Sleep(kPauseMilliseconds);
  }
  return true;
}

enum class Replacement {
  kMade,        // the report is in the target's place
  kRefused,     // the old report is kept and the new one is not to be written
  kImpossible,  // not by renaming: the bytes are to be written in place
};

// ReplaceFileW with a backup name, so that the old report never loses its
// name: without one, ReplaceFileW may have deleted the old file when it
// fails to move the new one in (ERROR_UNABLE_TO_MOVE_REPLACEMENT); with
// one, a failure leaves the old file under its own name or the backup's
// (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2), from where it is given its name
// back. A target held by another program is tried again for about a
// second, then refused rather than written into under that program; only
// where access is still denied, as a folder that forbids deleting denies
// it, are the bytes written in place.
Replacement ReplaceKeepingTheOld(
    const std::wstring& target, const std::wstring& temporary,
    const std::function<bool(const wchar_t*, const wchar_t*, const wchar_t*)>& beforeForTesting) {
  const std::wstring backup = ParentFolder(target) + L"\\" + std::wstring(kTemporaryPrefix) + RandomSuffix();
  const ULONGLONG deadline = GetTickCount64() + kPatienceMilliseconds;
  for (;;) {
    if ((!beforeForTesting || beforeForTesting(target.c_str(), temporary.c_str(), backup.c_str())) &&
        ReplaceFileW(target.c_str(), temporary.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS,
                     nullptr, nullptr)) {
      Patiently([&] { return DeleteFileW(backup.c_str()) != 0; });
      return Replacement::kMade;
    }
    const DWORD error = GetLastError();
    const auto restore = [&] {
      return MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    };
    if (!Exists(target) && Exists(backup) && !Patiently(restore)) {
      // Kept under the backup's name, then, rather than under none.
      return Replacement::kRefused;
    }
    if (!HeldForNow(error)) return Replacement::kImpossible;
    if (GetTickCount64() >= deadline) {
      return error == ERROR_ACCESS_DENIED ? Replacement::kImpossible : Replacement::kRefused;
    }
    Sleep(kPauseMilliseconds);
  }
}

}  // namespace

std::function<bool(const wchar_t*, const wchar_t*, const wchar_t*)> AtomicFile::s_beforeReplaceForTesting;

bool AtomicFile::OpenTarget(const std::string& path) {
  const std::wstring target = LongPath(path);
  if (target.empty()) {
    m_failed = true;
    return false;
  }
  m_target = BytesFromWide(target);
  if (IsDevicePath(target)) {
    // NUL, a console, a port: written as the lines come.
    m_way = Way::kDirect;
    m_handle = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (m_handle == INVALID_HANDLE_VALUE) m_handle = nullptr;
    m_failed = m_handle == nullptr;
    return !m_failed;
  }
  const DWORD attributes = GetFileAttributesW(target.c_str());
  m_targetExists = attributes != INVALID_FILE_ATTRIBUTES;
  // A folder cannot be replaced; a file marked read-only is refused, as
  // writing it would be, although the folder would let it be replaced.
  if (m_targetExists && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    m_failed = true;
    return false;
  }
  bool replaceable = true;
  if (m_targetExists) {
    // Another name of the file would keep the old text.
    const HANDLE existing = CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION information;
    if (existing != INVALID_HANDLE_VALUE) {
      replaceable = !GetFileInformationByHandle(existing, &information) || information.nNumberOfLinks <= 1;
      CloseHandle(existing);
    }
  }
  if (replaceable) {
    const std::wstring folder = ParentFolder(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::wstring name = folder + L"\\" + std::wstring(kTemporaryPrefix) + RandomSuffix();
      const HANDLE made = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                      CREATE_NEW, kTemporaryAttributes, nullptr);
      if (made != INVALID_HANDLE_VALUE) {
        MarkForDeletion(made, true);
        m_handle = made;
        m_temporary = BytesFromWide(name);
        break;
      }
      if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
  }
  if (m_handle == nullptr) {
    // No file can be made beside it: the target itself, if there is one.
    m_way = Way::kInPlace;
    if (!m_targetExists) {
      m_failed = true;
      return false;
    }
  }
  return true;
}

void AtomicFile::Abandon() {
  if (m_handle != nullptr) CloseHandle(m_handle);
  m_handle = nullptr;
  if (!m_temporary.empty()) DeleteFileW(WideFromBytes(m_temporary).c_str());
  m_temporary.clear();
  m_pending.clear();
}

void AtomicFile::Flush() {
  if (!m_failed && m_handle != nullptr && !WriteAll(m_handle, m_pending.data(), m_pending.size())) {
    m_failed = true;
  }
  m_pending.clear();
}

bool AtomicFile::HasFile() const { return m_handle != nullptr; }

bool AtomicFile::SyncFile() { return FlushFileBuffers(m_handle) != 0; }

bool AtomicFile::WritePendingInPlace() { return WriteInPlace(nullptr); }

bool AtomicFile::PutInPlace() {
  const std::wstring temporary = WideFromBytes(m_temporary);
  const std::wstring target = WideFromBytes(m_target);
  // The report takes the attributes of the file it replaces, or those it
  // was made with less the temporary file's own: Windows' ReplaceFileW
  // passes the old file's on, Wine's does not, and a new file moved in
  // keeps what it has.
  const DWORD existing = GetFileAttributesW(target.c_str());
  m_targetExists = existing != INVALID_FILE_ATTRIBUTES;
  BY_HANDLE_FILE_INFORMATION made;
  const bool given =
      GetFileInformationByHandle(m_handle, &made) &&
      GiveAttributes(m_handle, (m_targetExists ? existing : made.dwFileAttributes & ~kTemporaryAttributes) &
                                   kGivenAttributes);
  // Whole now: kept when closed. Where it cannot be kept, its bytes are
  // copied into the target from the handle still open.
  if (!given || !MarkForDeletion(m_handle, false)) {
    LARGE_INTEGER start{};
    const bool ok = SetFilePointerEx(m_handle, start, nullptr, FILE_BEGIN) && WriteInPlace(m_handle);
    return ok;
  }
  // The temporary file is closed first: it cannot take the target's place
  // while open without sharing.
  CloseHandle(m_handle);
  m_handle = nullptr;
  // ReplaceFileW keeps what the target is: its attributes, security and
  // times of creation; a new file moves in with MoveFileExW.
  if (m_targetExists) {
    const Replacement replacement = ReplaceKeepingTheOld(target, temporary, s_beforeReplaceForTesting);
    if (replacement != Replacement::kImpossible) {
      if (replacement == Replacement::kMade) m_temporary.clear();
      return replacement == Replacement::kMade;
    }
  } else if (MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    m_temporary.clear();
    return true;
  }
  // A folder that lets the file be written but not renamed, a file system
  // without ReplaceFileW: the bytes go into the file as it is.
  const HANDLE from = CreateFileW(temporary.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (from == INVALID_HANDLE_VALUE) return false;
  const bool ok = WriteInPlace(from);
  CloseHandle(from);
  return ok;
}

bool AtomicFile::WriteInPlace(void* from) {
  const std::wstring path = WideFromBytes(m_target);
  const HANDLE target =
      CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  m_targetExists ? TRUNCATE_EXISTING : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (target == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  if (from == nullptr) {
    ok = WriteAll(target, m_pending.data(), m_pending.size());
  } else {
    // The finished temporary file, copied.
    char block[kBlockBytes];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(from, block, sizeof block, &got, nullptr)) {
        ok = false;
        break;
      }
      if (got == 0) break;
      if (!WriteAll(target, block, got)) {
        ok = false;
        break;
      }
    }
  }
  if (ok && !FlushFileBuffers(target)) ok = false;
  if (!CloseHandle(target)) ok = false;
  return ok;
}

}  // namespace hueward
