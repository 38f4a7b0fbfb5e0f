// The PostgreSQL back end of a build without libpq.
#include "store_impl.hpp"
#include "tessera_impl.hpp"

namespace chaum_store_impl {

int open_postgresql(const location &, std::unique_ptr<backend> &) {
    set_detail("this build has no PostgreSQL back end (CHAUM_STORE_POSTGRESQL=OFF)");
    return TESSERA_FAIL(CHAUM_STORE_ERR_UNSUPPORTED);
}

} // namespace chaum_store_impl
