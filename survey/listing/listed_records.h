// The listing's record of an entry, as the listing keeps what it finds and
// as a ListingWatcher is told of it: [length][type][name], the name's length
// in a NameLength, the type the listing gave the entry (the d_type on POSIX,
// kTypeFile, kTypeFolder or kTypeOnlineOnly on Windows), then the name's
// bytes. The names
// kept in name order start their records the same way: [size][type].
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

#include "survey/platform/mapped_memory.h"

namespace hueward {

#ifdef _WIN32
// 255 UTF-16 units, each at most three bytes once turned into bytes.
inline constexpr std::size_t kLongestName = 765;
using NameLength = std::uint16_t;
// What the listing keeps as an entry's type (POSIX keeps the d_type).
inline constexpr unsigned char kTypeFile = 1;
inline constexpr unsigned char kTypeFolder = 2;
// A file a sync client keeps online only (its attributes say recall on
// data access, or offline): opening it to read would download it.
inline constexpr unsigned char kTypeOnlineOnly = 3;
#else
inline constexpr std::size_t kLongestName = 255;
using NameLength = std::uint8_t;
#endif

// One listed entry.
struct ListedEntry {
  std::string_view name;
  unsigned char type;
};

// Records one after another, and what reads and writes them.
class ListedRecords {
 public:
  static constexpr std::size_t kSizeBytes = sizeof(NameLength);
  static constexpr std::size_t kHeader = kSizeBytes + 1;

  static std::size_t SizeAt(const char* at) {
    NameLength size;
    std::memcpy(&size, at, sizeof size);
    return size;
  }
  static void PutSize(char* at, std::size_t size) {
    const auto narrowed = static_cast<NameLength>(size);
    std::memcpy(at, &narrowed, sizeof narrowed);
  }
  // The name of the record at offset of records.
  static std::string_view NameAt(const char* records, std::size_t offset) {
    return {records + offset + kHeader, SizeAt(records + offset)};
  }
  // Adds a record at the end of records, written in place: the vector's
  // growth leaves new bytes as they are, where an insert of the record
  // cost a listing a tenth of its time.
  static void Put(PagedVector<char>& records, std::string_view name, unsigned char type) {
    const std::size_t length = name.size() < kLongestName ? name.size() : kLongestName;
    const std::size_t at = records.size();
    records.resize(at + kHeader + length);
    char* record = records.data() + at;
    PutSize(record, length);
    record[kSizeBytes] = static_cast<char>(type);
    std::memcpy(record + kHeader, name.data(), length);
  }

  explicit ListedRecords(std::string_view bytes) : m_bytes(bytes) {}
  std::string_view bytes() const { return m_bytes; }

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ListedEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = ListedEntry;

    explicit iterator(const char* at) : m_at(at) {}
    ListedEntry operator*() const { return {NameAt(m_at, 0), static_cast<unsigned char>(m_at[kSizeBytes])}; }
    iterator& operator++() {
      m_at += kHeader + SizeAt(m_at);
      return *this;
    }
    bool operator==(const iterator& other) const { return m_at == other.m_at; }
    // Where the record begins, among the records' bytes.
    const char* at() const { return m_at; }

   private:
    const char* m_at;
  };
  iterator begin() const { return iterator(m_bytes.data()); }
  iterator end() const { return iterator(m_bytes.data() + m_bytes.size()); }

 private:
  std::string_view m_bytes;
};

}  // namespace hueward
