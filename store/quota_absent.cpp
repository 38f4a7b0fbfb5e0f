// SPDX-License-Identifier: Apache-2.0
// The shared quota of a build without libpq.
#include "quota_impl.hpp"
#include "tessera_impl.hpp"

namespace chaum_store_impl {

int open_quota_postgresql(const location &, int, std::unique_ptr<quota_backend> &) {
    set_detail("this build has no PostgreSQL back end (CHAUM_STORE_POSTGRESQL=OFF)");
    return TESSERA_FAIL(CHAUM_STORE_ERR_UNSUPPORTED);
}

} // namespace chaum_store_impl
