// SPDX-License-Identifier: Apache-2.0
#include "support/store_names.hpp"

namespace test_support {

// Written out bit by bit, unlike the store's own.
std::string store_table_name(const bytes &key_id) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    std::string bits;
    for (unsigned char b : key_id)
        for (int i = 7; i >= 0; i--)
            bits += ((b >> i) & 1) != 0 ? '1' : '0';
    while (bits.size() % 5 != 0)
        bits += '0';
    std::string name = "spent_";
    for (std::size_t i = 0; i < bits.size(); i += 5)
        name += alphabet[std::stoi(bits.substr(i, 5), nullptr, 2)];
    return name;
}

} // namespace test_support
