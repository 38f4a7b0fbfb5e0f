// SPDX-License-Identifier: Apache-2.0
// An installed spent-token store seen from C++ through find_package: a token
// redeemed twice in an SQLite store at the path given, accepted once.
#include <chaum/store.hpp>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc != 2)
        return EXIT_FAILURE;
    auto store = chaum::store::open(argv[1], chaum::open_mode::create);
    if (!store) {
        std::printf("cpp_store_consumer: open: %s\n", store.error().message);
        return EXIT_FAILURE;
    }
    const unsigned char key_id[] = {1, 2, 3};
    const unsigned char serial[] = {4, 5, 6, 7};
    auto first = store.value().redeem(key_id, serial);
    auto second = store.value().redeem(key_id, serial);
    const bool once = first && second && first.value() == chaum::redemption::accepted &&
                      second.value() == chaum::redemption::already_spent;
    std::printf("cpp_store_consumer: %s\n", once ? "accepted once" : "FAILED");
    return once ? EXIT_SUCCESS : EXIT_FAILURE;
}
