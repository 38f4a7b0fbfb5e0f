// SPDX-License-Identifier: Apache-2.0
// What a load or reload of the keys publishes at once, for handlers to read:
// the key set and the directory made of it.
#ifndef CHAUM_ISSUER_PUBLISHED_HPP
#define CHAUM_ISSUER_PUBLISHED_HPP

#include <memory>

#include "common/snapshot.hpp"
#include "directory.hpp"
#include "key_set.hpp"

namespace chaum_issuer {

struct published {
    std::shared_ptr<const key_set> keys;
    directory_document directory;
};

using published_snapshot = chaum_service::snapshot<published>;

} // namespace chaum_issuer

#endif
