// Paths on Windows: the survey carries them as WTF-8 bytes, the system
// takes them as UTF-16, and full paths of the "\\?\" form take no length
// limit.
#pragma once

#include <string>
#include <string_view>

namespace hueward {

std::wstring WideFromBytes(std::string_view bytes);
std::string BytesFromWide(std::wstring_view wide);

// The full path of path in the "\\?\" form ("\\?\C:\dir\name",
// "\\?\UNC\server\share\name"), or a device's path ("\\.\NUL") as it
// stands; a relative path, forward slashes and a drive root each come out
// right. Empty when the system cannot make it full.
std::wstring LongPath(const std::string& path);

// Whether a path LongPath made names a device rather than a file.
bool IsDevicePath(std::wstring_view path);

}  // namespace hueward
