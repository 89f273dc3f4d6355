#include "survey/platform/file_to_read.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "survey/platform/windows_paths.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace hueward {

#ifdef _WIN32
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
#else
int OpenFileToRead(const std::string& path) {
  // A link is followed, as the survey follows a link to a regular file; what
  // was opened is checked, since the entry may have been replaced since.
  const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat info;
  if (file >= 0 && (fstat(file, &info) != 0 || !S_ISREG(info.st_mode))) {
    close(file);
    errno = EINVAL;
    return -1;
  }
  return file;
}

void CloseFileToRead(int descriptor) {
  if (descriptor >= 0) close(descriptor);
}
#endif

}  // namespace hueward
