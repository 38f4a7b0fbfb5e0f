// SPDX-License-Identifier: Apache-2.0
// The PostgreSQL back end of a build without libpq.
#include "store_impl.hpp"
#include "tessera_impl.hpp"

namespace chaum_store_impl {

int open_postgresql(const location &, int, std::unique_ptr<backend> &) {
    set_detail("this build has no PostgreSQL back end (CHAUM_STORE_POSTGRESQL=OFF)");
    return TESSERA_FAIL(CHAUM_STORE_ERR_UNSUPPORTED);
}

// Without libpq to read a URL, the two parameters that hold a password.
url_secrets read_url_secrets(const std::string &) {
    url_secrets out;
    out.secret = {"password", "sslpassword"};
    return out;
}

} // namespace chaum_store_impl
