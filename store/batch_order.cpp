// SPDX-License-Identifier: Apache-2.0
// The order in which both back ends record a batch: the order of the bytes,
// as their indexes keep tokens, so that the inserts walk an index from one
// leaf to the next and concurrent batches take their locks in one order.
#include <algorithm>
#include <string_view>
#include <vector>

#include "store_impl.hpp"

namespace chaum_store_impl {

std::vector<std::size_t> sorted_order(const id_view *tokens, std::size_t count) {
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; i++)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [tokens](std::size_t a, std::size_t b) {
        return as_text(tokens[a]) < as_text(tokens[b]);
    });
    return order;
}

std::size_t first_copy(const id_view *tokens, const std::vector<std::size_t> &order,
                       std::string_view token) {
    const auto found = std::lower_bound(
        order.begin(), order.end(), token,
        [tokens](std::size_t i, std::string_view t) { return as_text(tokens[i]) < t; });
    if (found == order.end() || as_text(tokens[*found]) != token)
        return order.size();
    return *found;
}

} // namespace chaum_store_impl
