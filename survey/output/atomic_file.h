// Writing a file whole or not at all, on every system: the report, a
// palette and JSON all go through it.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#else
#include <functional>
#endif

#include <cstddef>
#include <string>
#include <string_view>

namespace hueward {

// A file written whole or not at all: the report, a palette, JSON. Text is
// gathered and written in blocks to a nameless temporary file beside the
// target, which replaces the target only once every byte is on disk: a
// failed write never costs the previous file, and one cut short by a signal
// leaves nothing behind. A full disk is such a failure. Replacing
// keeps what the file is: its mode, owner, group, ACL and extended
// attributes. Where a replacement could not keep them (the file has other
// hard links, its owner or attributes cannot be given to a new file), or
// cannot be made (the folder forbids new files, the target cannot be renamed
// over, as a bind mount), the finished bytes are written into the file in
// place, as long as the user may write it. A file the user may not write is
// refused, as truncating it would be. A target that is not a regular file
// (a device, a pipe), or that is reached through /proc (/dev/stdout,
// /dev/fd/N), is written directly: the process's own descriptor itself,
// another's appended to. On Windows the temporary file has
// a name from the start and takes the target's place with ReplaceFileW,
// which keeps the target's security, given a backup name that the old file
// takes its name back from if the new one cannot be moved in; a target
// another program holds is tried again for about a second. Until then the
// temporary file is marked to be deleted when closed, so that a process
// ended part way leaves nothing. A file marked read-only is refused.
class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Starts a file that will create or replace path. False when it cannot
  // be written there; the text is then written nowhere.
  bool Open(const std::string& path);
  void Write(std::string_view text);
  // Writes what is left, flushes it to disk and puts the file in place;
  // true only when all of that, and the open, succeeded. On failure nothing
  // is left behind and an earlier file at the path is untouched (unless it
  // was being written in place, where a failure part way is reported).
  bool Close();

 private:
  enum class Way {
    kReplace,  // a temporary file renamed over the target
    kInPlace,  // the finished bytes written into the target
    kDirect,   // a device or pipe, written as the text comes
  };

  // Text is written to the file in blocks of about this size.
  static constexpr std::size_t kBlockBytes = 64 * 1024;

  // What each system does its own way: the target opened (or refused) and
  // the temporary file made, whether there is a file being written, its
  // bytes to disk, the report put in the target's place, and the finished
  // report written into the target itself.
  bool OpenTarget(const std::string& path);
  bool HasFile() const;
  bool SyncFile();
  bool PutInPlace();
  bool WritePendingInPlace();
  void Flush();
  void Abandon();
#ifdef _WIN32
  bool WriteInPlace(void* from);

  void* m_handle = nullptr;  // a HANDLE, the file being written

  // For tests (AtomicReplacesForTesting): asked before each ReplaceFileW
  // with the names it is given; false fails that attempt with the error it
  // set, as if ReplaceFileW had.
  friend class AtomicReplacesForTesting;
  static std::function<bool(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup)>
      s_beforeReplaceForTesting;
#else
  // A target that cannot be replaced, only written: a device, a pipe, or
  // a descriptor reached through /proc.
  bool OpenDirectly(bool throughProcess);
  bool KeepWhatTheFileIs(const struct stat& existing);
  bool WriteInPlace(int from);

  int m_descriptor = -1;
#endif
  Way m_way = Way::kReplace;
  bool m_failed = false;
  bool m_targetExists = false;
  std::string m_pending;
  std::string m_target;
  std::string m_temporary;  // the temporary file's name, while it has one
};

// Writes text whole to path as an AtomicFile does; false when it did not
// reach its file (an earlier file is kept). Never throws: a text it has no
// memory for is not written.
bool WriteWholeFile(const std::string& path, std::string_view text);

}  // namespace hueward
