// The exchange procedure exactly as the tool has always sorted its groups, to
// check the fast sort against (CPaletteGroupTable::SortByCount,
// ExchangeSortOrder): both loops over the whole table, for every i, for every
// j, exchanging the two through a temporary when i's orders before j's. It is
// quadratic, and kept as plain as it was on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hueward::testing {

template <typename T, typename OrdersBefore>
void LiteralExchangeSort(std::vector<T>& items, OrdersBefore ordersBefore) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (std::size_t j = 0; j < items.size(); ++j) {
      if (ordersBefore(items[i], items[j])) {
        const T temporary = items[i];
        items[i] = items[j];
        items[j] = temporary;
      }
    }
  }
}

// The same procedure on positions, with count[i] < count[j] as the test: the
// permutation ExchangeSortOrder gives, result[k] being where in counts the
// element that ends at k was.
inline std::vector<std::uint32_t> LiteralExchangeOrder(const std::vector<std::uint32_t>& counts) {
  std::vector<std::uint32_t> order(counts.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  LiteralExchangeSort(order, [&](std::uint32_t a, std::uint32_t b) { return counts[a] < counts[b]; });
  return order;
}

}  // namespace hueward::testing
