// SPDX-License-Identifier: Apache-2.0
// The order in which both back ends record a batch: the order of the bytes,
// as their indexes keep tokens, so that the inserts walk an index from one
// leaf to the next and concurrent batches take their locks in one order.
#include <algorithm>
#include <compare>
#include <cstdint>
#include <string_view>
#include <vector>

#include "store_impl.hpp"

namespace chaum_store_impl {

namespace {

constexpr std::size_t prefix_len = sizeof(std::uint64_t);

// A token's first eight bytes as a big-endian number, zeros after a shorter
// one: numbers in order are tokens in order, and only equal numbers need the
// bytes compared, which random tokens almost never have.
struct sort_key {
    std::uint64_t prefix;
    std::size_t index;
};

std::uint64_t prefix_of(id_view token) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < prefix_len; i++)
        prefix = (prefix << 8) | (i < token.len ? token.data[i] : 0);
    return prefix;
}

} // namespace

std::vector<std::size_t> sorted_order(const id_view *tokens, std::size_t count) {
    std::vector<sort_key> keys(count);
    for (std::size_t i = 0; i < count; i++)
        keys[i] = {prefix_of(tokens[i]), i};
    std::sort(keys.begin(), keys.end(), [tokens](const sort_key &a, const sort_key &b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        const auto order = as_text(tokens[a.index]) <=> as_text(tokens[b.index]);
        return order != 0 ? order < 0 : a.index < b.index;
    });
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; i++)
        order[i] = keys[i].index;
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
