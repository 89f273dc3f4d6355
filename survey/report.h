// The report: the sorted groups as comma-separated text, one line a group,
// "COUNT, NAME, NAME, ..." ending in CR LF on every platform. Names are
// written byte for byte, with nothing quoted or escaped.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#else
#include <functional>
#endif

#include <cstddef>
#include <string>
#include <string_view>

#include "survey/palette_group.h"

namespace hueward {

// The name the report is offered under.
inline constexpr std::string_view kDefaultReportName = "Hueward Report.csv";

// Appends one group's line to out.
void AppendReportLine(const CPaletteGroup& group, std::string& out);

// The report file being written. Lines are gathered and written in blocks to
// a nameless temporary file beside the target, which replaces the target
// only once every byte is on disk: a failed report never costs the previous
// one, and a report cut short by a signal leaves nothing behind. Replacing
// keeps what the file is: its mode, owner, group, ACL and extended
// attributes. Where a replacement could not keep them (the file has other
// hard links, its owner or attributes cannot be given to a new file), or
// cannot be made at all (no temporary file can be made beside it, the target
// cannot be renamed over), the finished bytes are written into the file in
// place, as long as the user may write it. A file the user may not write is
// refused, as truncating it would be. A target that is not a regular file
// (a device, a pipe) is written directly. On Windows the temporary file has
// a name from the start and takes the target's place with ReplaceFileW,
// which keeps the target's attributes and security; until then it is marked
// to be deleted when closed, so that a process ended part way leaves
// nothing. A file marked read-only is refused.
class ReportFile {
 public:
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ~ReportFile();

  // Starts a report that will create or replace path. False when it cannot
  // be written there; the report is then written nowhere.
  bool Open(const std::string& path);
  void WriteLine(const CPaletteGroup& group);
  // Text of another form than report lines (a palette, JSON).
  void WriteText(std::string_view text);
  // Writes what is left, flushes it to disk and puts the report in place;
  // true only when all of that, and the open, succeeded. On failure nothing
  // is left behind and an earlier report at the path is untouched (unless it
  // was being written in place, where a failure part way is reported).
  bool Close();

 private:
  enum class Way {
    kReplace,  // a temporary file renamed over the target
    kInPlace,  // the finished bytes written into the target
    kDirect,   // a device or pipe, written as the lines come
  };

  // Lines are written to the file in blocks of about this size.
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

  // For tests (ReportReplacesForTesting): asked before each ReplaceFileW
  // with the names it is given; false fails that attempt with the error it
  // set, as if ReplaceFileW had.
  friend class ReportReplacesForTesting;
  static std::function<bool(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup)>
      s_beforeReplaceForTesting;
#else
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

// Writes one group's line to the report.
void WriteReportLine(ReportFile& report, const CPaletteGroup& group);

// The warning for a report that did not reach its file.
std::string ReportFailureText(const std::string& path);

}  // namespace hueward
