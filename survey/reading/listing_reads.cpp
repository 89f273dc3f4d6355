#include "survey/reading/listing_reads.h"

#include <array>
#include <cstring>
#include <new>
#include <span>

namespace hueward {

ListingReads::ListingReads(PaletteInterner& palettes, unsigned threads, HelperGrowth growth,
                           std::size_t mostEntries)
    : m_palettes(palettes), m_threadCount(threads), m_mostEntries(mostEntries), m_pool(growth, [this] { Work(); }) {
  // A batch is taken while it begins below mostEntries.
  m_batches.reserve(m_mostEntries / kWatchedBatch + 1);
}

ListingReads::~ListingReads() { EndHelpers(true); }

bool ListingReads::Listed(const GifFolder& folder, std::size_t first, ListedRecords records) {
  if (first >= m_mostEntries || m_threadCount == 0 || m_stopping) {
    EndHelpers(true);
    LetGo(m_batches);
    return false;
  }
  Batch batch;
  try {
    batch = {std::string(records.bytes()), std::make_unique<EntryExamined[]>(kWatchedBatch)};
  } catch (const std::bad_alloc&) {
    // The reads only speed the survey up: it reads ahead as usual instead.
    EndHelpers(true);
    LetGo(m_batches);
    return false;
  }
  bool startHelpers = false;
  {
    const std::lock_guard<std::mutex> held(m_lock);
    m_folder = &folder;
    m_batches.push_back(std::move(batch));
    startHelpers = !m_helpersStarted && !m_ending;
    m_helpersStarted = true;
  }
  m_listedMore.notify_one();
  // Helpers start with the first batch: a folder of a few entries is not
  // worth their starts.
  if (startHelpers) {
    m_pool.Add(m_threadCount);
  }
  return true;
}

bool ListingReads::WillList(std::size_t count) {
  // As a listing in one piece would find: too few entries to be worth the
  // helpers' starts, or more than are kept.
  if (count >= kWatchedBatch && count <= m_mostEntries) return true;
  EndHelpers(true);
  return false;
}

bool ListingReads::ListingEnded(std::size_t count) {
  {
    const std::lock_guard<std::mutex> held(m_lock);
    m_listingEnded = true;
  }
  m_listedMore.notify_all();
  if (m_batches.empty() || count > m_mostEntries || m_stopping) {
    EndHelpers(true);
    LetGo(m_batches);
    return false;
  }
  m_placeOf.resize(count);
  return true;
}

void ListingReads::Work() {
  try {
    PaletteInterner::Recent recent;
    while (ReadBatch(recent, true)) {
    }
  } catch (const std::bad_alloc&) {
    // A helper that cannot allocate ends the reads, as if they had met
    // their limit: the survey reads ahead as usual instead.
    {
      const std::lock_guard<std::mutex> held(m_lock);
      m_stopping = true;
    }
    m_readMore.notify_all();
    m_listedMore.notify_all();
  }
}

bool ListingReads::ReadBatch(PaletteInterner::Recent& recent, bool waitForMore,
                             const std::function<bool()>& keepGoing) {
  std::unique_lock<std::mutex> held(m_lock);
  while (!m_stopping && m_taken == m_batches.size() && !m_listingEnded && waitForMore)
    m_listedMore.wait(held);
  if (m_stopping || m_taken == m_batches.size()) return false;
  const std::size_t first = m_taken * kWatchedBatch;
  Batch& batch = m_batches[m_taken++];
  held.unlock();
  std::array<std::array<std::uint8_t, kMaxReadBytes>, kClaim> buffers;
  std::array<StartOfFile, kClaim> starts;
  std::array<GifFolder::NameBuffer, kClaim> names;
  std::array<GifFolder::StartRequest, kClaim> requests;
  const ListedRecords records(batch.records);
  ListedRecords::iterator at = records.begin();
  for (std::size_t entry = first; at != records.end();) {
    const HelperPool::Claim timed;
    std::size_t claimed = 0;
    for (; claimed < kClaim && at != records.end(); ++claimed, ++at) {
      const ListedEntry listed = *at;
      // Opened by a name ended by a zero byte.
      std::memcpy(names[claimed].data(), listed.name.data(), listed.name.size());
      names[claimed][listed.name.size()] = '\0';
      requests[claimed] = {std::string_view(names[claimed].data(), listed.name.size()), listed.type,
                           buffers[claimed].data(), &starts[claimed]};
    }
    if (m_stopping) return false;
    m_folder->ReadStarts(std::span<const GifFolder::StartRequest>(requests.data(), claimed));
    for (std::size_t i = 0; i < claimed; ++i, ++entry) {
      batch.results[entry - first] = JudgeStart(starts[i], buffers[i], m_palettes, recent);
    }
    m_entriesRead.fetch_add(claimed, std::memory_order_relaxed);
    if (keepGoing && !keepGoing()) {
      m_stopping = true;
      return false;
    }
    m_pool.ClaimRead(timed);
  }
  LetGo(batch.records);
  held.lock();
  ++m_read;
  held.unlock();
  m_readMore.notify_all();
  return true;
}

bool ListingReads::Finish(const std::function<bool()>& keepGoing) {
  // Told at once that the listing is over, if its reads go on: a claim can
  // take long.
  if (!m_stopping && keepGoing && !keepGoing()) m_stopping = true;
  PaletteInterner::Recent recent;
  while (ReadBatch(recent, false, keepGoing)) {
  }
  // The helpers' last batches, with the question still asked meanwhile.
  for (std::unique_lock<std::mutex> held(m_lock); !m_stopping && m_read < m_taken;) {
    m_readMore.wait_for(held, kPatience);
    if (!keepGoing) continue;
    held.unlock();
    if (!keepGoing()) m_stopping = true;
    held.lock();
  }
  EndHelpers(m_stopping);
  // The helpers are gone: nothing is read any more.
  // Places are made only once the listing ended with every entry wanted.
  const bool whole = !m_stopping && !m_placeOf.empty();
  if (!whole) LetGoOfResults();
  return whole;
}

void ListingReads::EndHelpers(bool atOnce) {
  {
    const std::lock_guard<std::mutex> held(m_lock);
    m_ending = true;
    if (atOnce) m_stopping = true;
  }
  m_listedMore.notify_all();
  m_pool.Join();
}

}  // namespace hueward
