// Arbitrary tables of counts: the fast sort must give exactly the exchange
// procedure's order, ties included.
#include <cstdlib>
#include <vector>

#include "survey/groups/palette_group.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 512) return 0;
  // Few distinct counts, so that ties are the rule.
  std::vector<std::uint32_t> counts(data, data + size);
  for (auto& count : counts) count %= 9;
  std::vector<std::uint32_t> literal(counts.size());
  for (std::uint32_t i = 0; i < literal.size(); ++i) literal[i] = i;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    for (std::size_t j = 0; j < literal.size(); ++j) {
      if (counts[literal[i]] < counts[literal[j]]) std::swap(literal[i], literal[j]);
    }
  }
  if (hueward::ExchangeSortOrder(counts) != literal) std::abort();
  return 0;
}
