/*
 * The part of an atomic write that is the same on every system: text gathers in m_pending and
 * leaves in blocks, and Close finishes according to m_way.
 */
#include "survey/output/atomic_file.h"

#include <new>

namespace hueward {

AtomicFile::~AtomicFile() { Abandon(); }

bool AtomicFile::Open(const std::string& path) {
  Abandon();
  m_way = Way::kReplace;
  m_failed = path.empty();
  m_target = path;
  if (m_failed) return false;
  return OpenTarget(path);
}

bool AtomicFile::Close() {
  bool ok = false;
  if (m_failed) {
    ok = false;
  } else if (m_way == Way::kInPlace) {
    ok = WritePendingInPlace();
  } else if (HasFile()) {
    Flush();
    if (m_way == Way::kDirect) {
      ok = !m_failed;
    } else {
      // Flush tells of an error only through m_failed, and the bytes must be on disk before they
      // take the target's name.
      ok = !m_failed && SyncFile() && PutInPlace();
    }
  }
  Abandon();
  m_failed = false;
  return ok;
}

void AtomicFile::Write(std::string_view text) {
  m_pending += text;
  // In place, nothing is written until the file is whole.
  if (m_way != Way::kInPlace && m_pending.size() >= kBlockBytes) Flush();
}

bool WriteWholeFile(const std::string& path, std::string_view text) {
  try {
    AtomicFile file;
    // The result can be dropped: a failed open stays in m_failed, which makes Close return false.
    file.Open(path);
    file.Write(text);
    return file.Close();
  } catch (const std::bad_alloc&) {
    return false;  // the file abandoned, an earlier one kept
  }
}

}  // namespace hueward
