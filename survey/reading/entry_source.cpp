#include "survey/reading/entry_source.h"

#include <algorithm>

namespace hueward {
namespace {
// Entries read ahead at most past the one the survey is at (32 bytes
// each): enough for the helpers to read on for a good part of a second
// while the survey thread waits for a core, as it does on a busy machine;
// with 4,096 a million files took a fifth longer beside another load.
constexpr std::size_t kReadAheadWindow = 65536;
}  // namespace

EntrySource::EntrySource(const GifFolder& folder, PaletteInterner& palettes, unsigned threads,
                         HelperGrowth helpers, const ListingReads* readWhileListing)
    : m_folder(folder),
      m_palettes(palettes),
      m_threads(threads),
      m_helpers(helpers),
      m_readWhileListing(readWhileListing) {}

EntrySource::~EntrySource() { Stop(); }

void EntrySource::Stop() { m_ahead.reset(); }

void EntrySource::ReadAheadFrom(std::size_t first) {
  m_ahead.reset();
  m_readWhileListing = nullptr;
  m_ahead = std::make_unique<ReadAhead>(m_folder, m_palettes, m_threads, kReadAheadWindow, first, m_helpers);
  // Helpers the system will not start are done without.
  if (m_ahead->Begin() == 0) m_ahead.reset();
}

const EntryExamined& EntrySource::ReadHere(std::size_t entry) {
  if (entry >= m_hereEnd) {
    m_hereFirst = entry;
    m_hereEnd = std::min(m_folder.size(), entry + m_here.size());
    ExamineEntries(m_folder, entry, m_hereEnd - entry, m_here.data(), m_palettes, m_recent);
  }
  return m_here[entry - m_hereFirst];
}

const EntryExamined& EntrySource::Take(std::size_t entry) {
  // Read-ahead starts with the first entry taken, not before: a survey
  // given up before it reads nothing more.
  if (!m_started) {
    m_started = true;
    if (m_readWhileListing == nullptr && m_threads > 0) ReadAheadFrom(entry);
  }
  const EntryExamined& taken = m_readWhileListing != nullptr ? m_readWhileListing->At(entry)
                               : m_ahead != nullptr          ? m_ahead->Take(entry)
                                                             : ReadHere(entry);
  if (taken.kind != EntryExamined::Kind::kReadAgain) return taken;
  m_again = ExamineEntry(m_folder, entry, m_palettes, m_recent);
  return m_again;
}

void EntrySource::HeldAt(std::size_t entry) {
  if (m_ahead != nullptr || m_readWhileListing != nullptr) ReadAheadFrom(entry + 1);
  m_hereEnd = std::min(m_hereEnd, entry + 1);
}

}  // namespace hueward
