// Writing the report on Windows: a temporary file with a name beside the
// target, flushed, then put in the target's place.
#include <windows.h>

#include <string>

#include "survey/report.h"
#include "survey/windows_paths.h"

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

}  // namespace

bool ReportFile::OpenTarget(const std::string& path) {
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
                                      CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr);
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

void ReportFile::Abandon() {
  if (m_handle != nullptr) CloseHandle(m_handle);
  m_handle = nullptr;
  if (!m_temporary.empty()) DeleteFileW(WideFromBytes(m_temporary).c_str());
  m_temporary.clear();
  m_pending.clear();
}

void ReportFile::Flush() {
  if (!m_failed && m_handle != nullptr && !WriteAll(m_handle, m_pending.data(), m_pending.size())) {
    m_failed = true;
  }
  m_pending.clear();
}

bool ReportFile::HasFile() const { return m_handle != nullptr; }

bool ReportFile::SyncFile() { return FlushFileBuffers(m_handle) != 0; }

bool ReportFile::WritePendingInPlace() { return WriteInPlace(nullptr); }

bool ReportFile::PutInPlace() {
  const std::wstring temporary = WideFromBytes(m_temporary);
  const std::wstring target = WideFromBytes(m_target);
  // Whole now: kept when closed. Where it cannot be kept, its bytes are
  // copied into the target from the handle still open.
  if (!MarkForDeletion(m_handle, false)) {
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
  bool placed = false;
  if (m_targetExists) {
    placed = ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                          nullptr, nullptr) != 0;
  } else {
    placed = MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
  }
  if (placed) {
    m_temporary.clear();
    return true;
  }
  // A folder that forbids it, another volume: the bytes go into the file as
  // it is.
  const HANDLE from = CreateFileW(temporary.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (from == INVALID_HANDLE_VALUE) return false;
  const bool ok = WriteInPlace(from);
  CloseHandle(from);
  return ok;
}

bool ReportFile::WriteInPlace(void* from) {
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
