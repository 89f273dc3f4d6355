// Where the survey takes each entry's outcome from, in name order. Which
// reader read it is the source's business: the reads made while the folder
// was listed, while they last; then read-ahead helpers; or, without them, a
// few entries at a time read on the survey thread itself.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "survey/groups/palette_interner.h"
#include "survey/listing/gif_folder.h"
#include "survey/reading/listing_reads.h"
#include "survey/reading/read_ahead.h"

namespace hueward {

class EntrySource {
 public:
  // Reads folder's entries with threads helpers (0: on this thread alone).
  // readWhileListing, when given, has read every entry (its At may be asked
  // for any) and must outlive the source.
  EntrySource(const GifFolder& folder, PaletteInterner& palettes, unsigned threads, HelperGrowth helpers,
              const ListingReads* readWhileListing);
  EntrySource(const EntrySource&) = delete;
  EntrySource& operator=(const EntrySource&) = delete;
  ~EntrySource();

  // What entry turned out to be; entries are taken in order, each once, and
  // what is given is valid until the next call. An entry a reader ran short
  // on is read again on this thread: kReadAgain still when this thread runs
  // short too (of descriptors; of memory it throws std::bad_alloc).
  const EntryExamined& Take(std::size_t entry);
  // A warning about entry held the survey (it waited on a person), which
  // may have outlasted changes to the files read past it: they are read
  // again, as reading one entry at a time would read them.
  void HeldAt(std::size_t entry);
  // Ends the helpers: nothing is read from the folder after this.
  void Stop();

 private:
  void ReadAheadFrom(std::size_t first);
  const EntryExamined& ReadHere(std::size_t entry);

  const GifFolder& m_folder;
  PaletteInterner& m_palettes;
  PaletteInterner::Recent m_recent;  // for the entries read on this thread
  const unsigned m_threads;
  const HelperGrowth m_helpers;
  const ListingReads* m_readWhileListing;  // null once a warning held the survey
  std::unique_ptr<ReadAhead> m_ahead;
  bool m_started = false;
  // Read on this thread, a few at once: entries m_hereFirst to m_hereEnd - 1.
  std::array<EntryExamined, GifFolder::kMostStartsAtOnce> m_here;
  std::size_t m_hereFirst = 0;
  std::size_t m_hereEnd = 0;
  EntryExamined m_again;
};

}  // namespace hueward
