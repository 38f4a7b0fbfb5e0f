// SPDX-License-Identifier: Apache-2.0
// What a load or reload publishes at once, for handlers to read: the key
// set and the directory made of it, the attesters trusted and the metadata
// policy. A reload replaces all of them or none.
#ifndef CHAUM_ISSUER_PUBLISHED_HPP
#define CHAUM_ISSUER_PUBLISHED_HPP

#include <memory>
#include <string>

#include "attesters.hpp"
#include "common/metrics.hpp"
#include "common/snapshot.hpp"
#include "directory.hpp"
#include "key_set.hpp"
#include "metadata_policy.hpp"
#include "options.hpp"

namespace chaum_issuer {

struct published {
    std::shared_ptr<const key_set> keys;
    directory_document directory;
    // nullptr: open issuance, anyone gets tokens.
    std::shared_ptr<const attester_set> attesters;
    // nullptr: any extensions are signed (--any-metadata), or no 0xDA7A key.
    std::shared_ptr<const metadata_policy> policy;
};

using published_snapshot = chaum_service::snapshot<published>;

// load_published reads the keys, the attester file and the policy file of
// |options|; the keys' counters come from |issued|. nullptr with |why| for
// the first that does not load, and for 0xDA7A keys without a policy or
// --any-metadata.
std::shared_ptr<const published> load_published(const issuer_options &options,
                                                chaum_service::metrics::counter_family &issued,
                                                std::string &why);

} // namespace chaum_issuer

#endif
