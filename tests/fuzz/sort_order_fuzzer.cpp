// Arbitrary tables of counts: the fast sort must give exactly the exchange
// procedure's order, ties included.
#include <cstdlib>
#include <vector>

#include "survey/groups/palette_group.h"
#include "tests/support/literal_exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 512) return 0;
  // Few distinct counts, so that ties are the rule.
  std::vector<std::uint32_t> counts(data, data + size);
  for (auto& count : counts) count %= 9;
  if (hueward::ExchangeSortOrder(counts) != hueward::testing::LiteralExchangeOrder(counts)) std::abort();
  return 0;
}
