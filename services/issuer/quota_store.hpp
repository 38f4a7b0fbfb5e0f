// SPDX-License-Identifier: Apache-2.0
// The quota book an issuer counts in: its own memory, or the shared counts
// of a PostgreSQL store (--quota-store, store_quota.h) that every issuer of
// a fleet counts in, so that an attester's quota holds across all of them.
// The shared book keeps a pool of connections, one per worker at most,
// opened as workers need them; rows of windows that ended are swept at most
// once a minute. A store that cannot be reached makes take() unavailable
// (503), never taken.
#ifndef CHAUM_ISSUER_QUOTA_STORE_HPP
#define CHAUM_ISSUER_QUOTA_STORE_HPP

#include <memory>
#include <string>

#include "quota.hpp"

namespace chaum_issuer {

// make_quota_book gives a memory_quota for an empty |location|, else the
// shared book of the store there, its first connection opened now. nullptr
// with |why| when it cannot be opened, or in a build without the store.
std::unique_ptr<quota_book> make_quota_book(const std::string &location, std::string &why);

} // namespace chaum_issuer

#endif
