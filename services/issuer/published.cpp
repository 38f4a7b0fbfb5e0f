// SPDX-License-Identifier: Apache-2.0
// One load of everything the issuer reads from files.
#include "published.hpp"

namespace chaum_issuer {

// Builds the bundle of keys, attesters, policy and directory that requests are answered from,
// stopping at the first part that fails, so a caller gets a complete bundle or nullptr. The keys
// come first because the policy check and the directory both read them.
std::shared_ptr<const published> load_published(const issuer_options &options,
                                                chaum_service::metrics::counter_family &issued,
                                                std::string &why) {
    auto next = std::make_shared<published>();
    next->keys = load_key_set(options.keys, issued, why);
    if (next->keys == nullptr) {
        why = "keys not loaded: " + why;
        return nullptr;
    }
    // An empty path leaves attesters null, and answer_token_request then asks for no attestation.
    if (!options.attesters_file.empty()) {
        next->attesters = load_attesters(options.attesters_file, why);
        if (next->attesters == nullptr) {
            why = "attesters not loaded: " + why;
            return nullptr;
        }
    }
    // A policy file takes precedence: when one is named, any_metadata is not looked at.
    if (!options.metadata_policy_file.empty()) {
        next->policy = load_metadata_policy(options.metadata_policy_file, why);
        if (next->policy == nullptr) {
            why = "metadata policy not loaded: " + why;
            return nullptr;
        }
    } else if (!options.any_metadata &&
               next->keys->serves(PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA)) {
        why = "keys of token type 0xDA7A need --metadata-policy FILE to say which extensions "
              "are signed, or --any-metadata to sign whatever clients propose";
        return nullptr;
    }
    next->directory = make_directory(*next->keys, options.request_uri);
    return next;
}

} // namespace chaum_issuer
