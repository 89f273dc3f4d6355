// Opening a file to read by its path's bytes, as the survey opens entries:
// read access only, never blocking on a pipe, never taking a terminal, and
// only a regular file once opened.
#pragma once

#include <string>

namespace hueward {

// A C runtime descriptor (for QFile::open, say), or -1; CloseFileToRead
// closes it.
int OpenFileToRead(const std::string& path);
void CloseFileToRead(int descriptor);

}  // namespace hueward
