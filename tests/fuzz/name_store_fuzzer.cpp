// Arbitrary names, as a listing might meet them: the folder keeps every one
// whole and gives them back in the folder search's order, checked against a
// plain std::sort with that order written out here, through Name, TakeNames
// and TakeNamesInParts.
//
// The input is a byte of choices (TakeNames of half the names, the parts
// for TakeNamesInParts), then the names, each ended by a zero byte (which no
// name can hold). The sort in parts on several threads, from 65,536 names,
// is not reached here: so many names take seconds each under the sanitizers.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "survey/listing/gif_folder.h"

namespace {

unsigned char Folded(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

// The folder search's order: byte by byte with ASCII a-z taken as A-Z, a name
// before every longer one it begins; names equal so by their raw bytes.
bool SearchOrder(const std::string& a, const std::string& b) {
  const auto foldedLess = [](char x, char y) { return Folded(x) < Folded(y); };
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), foldedLess)) return true;
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), foldedLess)) return false;
  return a < b;
}

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using hueward::GifFolder;
  if (size == 0) return 0;
  const std::uint8_t choices = data[0];
  std::vector<std::string> names;
  std::string name;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      names.push_back(name);
      name.clear();
    } else if (name.size() < hueward::kLongestName) {
      name += static_cast<char>(data[i]);
    }
  }
  if (!name.empty()) names.push_back(name);
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end(), SearchOrder);

  // Name and NameSize, every entry, in no particular order; then TakeNames,
  // perhaps of only the first few.
  const std::unique_ptr<GifFolder> folder = GifFolder::FromNamesForTesting(names);
  Check(folder->size() == names.size() && folder->EntriesMet() == names.size());
  GifFolder::NameBuffer buffer;
  for (std::size_t step = 0; step < expected.size(); ++step) {
    const std::size_t entry = (step * 7919) % expected.size();
    Check(folder->Name(entry, buffer) == expected[entry]);
    Check(folder->NameSize(entry) == expected[entry].size());
    Check(buffer[expected[entry].size()] == '\0');
  }
  const std::size_t taken = (choices & 0x40) != 0 ? expected.size() / 2 : expected.size() + 1;
  std::size_t next = 0;
  folder->TakeNames(taken, [&](std::size_t entry, std::string_view kept) {
    Check(entry == next && entry < expected.size() && kept == expected[entry]);
    ++next;
  });
  Check(next == std::min(taken, expected.size()));

  // TakeNamesInParts on a folder of its own: each part its own entries, in
  // order, on a thread of its own.
  const std::unique_ptr<GifFolder> inParts = GifFolder::FromNamesForTesting(names);
  const std::size_t parts = 1 + (choices & 0x0F);
  std::vector<std::string> seen(expected.size());
  std::vector<std::size_t> nextOfPart(parts);
  for (std::size_t p = 0; p < parts; ++p) nextOfPart[p] = GifFolder::NamesPartBegin(expected.size(), parts, p);
  Check(GifFolder::NamesPartBegin(expected.size(), parts, parts) == expected.size());
  inParts->TakeNamesInParts(expected.size(), parts, [&](std::size_t part, std::size_t entry, std::string_view kept) {
    Check(part < parts && entry == nextOfPart[part]++);
    Check(entry < GifFolder::NamesPartBegin(expected.size(), parts, part + 1));
    seen[entry] = kept;
  });
  for (std::size_t p = 0; p < parts; ++p) {
    Check(nextOfPart[p] == GifFolder::NamesPartBegin(expected.size(), parts, p + 1));
  }
  Check(seen == expected);
  return 0;
}
