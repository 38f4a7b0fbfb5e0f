// SPDX-License-Identifier: Apache-2.0
/* An installed spent-token store seen from C11 through pkg-config: a token
 * redeemed twice in an SQLite store at the path given, accepted once. */
#include <chaum/store.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    static const unsigned char key_id[CHAUM_STORE_MAX_KEY_ID_LEN] = {1, 2, 3};
    static const unsigned char serial[] = "a serial of twenty bytes";
    chaum_store *store = NULL;
    if (argc != 2) {
        fputs("usage: c_store_consumer STORE\n", stderr);
        return 2;
    }
    int rc = chaum_store_open(&store, argv[1], CHAUM_STORE_OPEN_CREATE);
    if (rc != 1) {
        printf("c_store_pkgconfig: open: %s (%s)\n", chaum_store_error_message(rc),
               chaum_store_detail());
        return 1;
    }
    const int first =
        chaum_store_redeem(store, key_id, sizeof key_id, serial, strlen((const char *)serial));
    const int second =
        chaum_store_redeem(store, key_id, sizeof key_id, serial, strlen((const char *)serial));
    chaum_store_close(store);
    printf("c_store_pkgconfig: %s, then %s\n", chaum_store_error_message(first),
           chaum_store_error_message(second));
    return first == 1 && second == 0 ? 0 : 1;
}
