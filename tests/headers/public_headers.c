/* SPDX-License-Identifier: Apache-2.0 */
/* Every public C header, together, in a C11 translation unit under the
 * project's warnings: what a C user includes must compile as C. Built, never
 * run. */
#include <chaum/blindrsa.h>
#include <chaum/chaum.h>
#include <chaum/privacypass.h>
#include <chaum/records.h>
#include <chaum/tessera.h>
#include <chaum/voprf.h>
#include <stddef.h>
#ifdef CHAUM_HEADERS_WITH_STORE
#include <chaum/store.h>
#include <chaum/store_quota.h>
#endif

/* One use of each header, so that the unit is not empty. */
size_t chaum_public_header_sizes(void);
size_t chaum_public_header_sizes(void) {
    size_t total = sizeof(chaum_ctx) + BLINDRSA_KEY_ID_LEN + PRIVACYPASS_NID +
                   CHAUM_RECORDS_KEY_ID_LEN + TESSERA_ERROR_COUNT + VOPRF_MAX_ELEMENT_LEN;
#ifdef CHAUM_HEADERS_WITH_STORE
    total += CHAUM_STORE_MAX_TOKEN_ID_LEN + sizeof(chaum_store_quota_counter);
#endif
    return total;
}
