// SPDX-License-Identifier: Apache-2.0
// The issuer's keys: every key file of --key and --key-dir, read and checked
// as one set, which a reload replaces whole or not at all. Workers sign on
// copies of their own (signer.hpp), made from the PEM text kept here; keys of
// the RSA types and of the VOPRF types 0x0001 and 0x0005 beside each other.
#ifndef CHAUM_ISSUER_KEY_SET_HPP
#define CHAUM_ISSUER_KEY_SET_HPP

#include <chaum/privacypass.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/key_file.hpp"
#include "common/metrics.hpp"

namespace chaum_issuer {

struct issuer_key {
    chaum_service::key_file file;
    chaum::privacypass::key_id id{};
    std::string id_hex;
    // The directory's token-key: base64url of the RSASSA-PSS
    // SubjectPublicKeyInfo, or under 0x0001 and 0x0005 of
    // SerializeElement(pkI).
    std::string token_key;
    // Tokens issued on this key, in chaum_issuer_tokens_issued_total.
    chaum_service::metrics::counter *issued = nullptr;
};

struct key_set {
    std::vector<issuer_key> keys;
    // Whether any key is of |type|.
    bool serves(std::uint16_t type) const;
    // The key of |type| whose token key id ends in |truncated_id|, or
    // nullptr.
    const issuer_key *find(std::uint16_t type, unsigned char truncated_id) const;
};

// Where the keys come from.
struct key_sources {
    std::vector<std::string> files;
    std::vector<std::string> folders;
};

// load_key_set reads every key of |sources|: each must be a private key, of
// 2048 bits under the RSA types, and no two keys of one token type may share
// a truncated key id. Their
// counters come from |issued| (labels key and type). nullptr with |why|
// naming the file and the problem; also for no key at all.
std::shared_ptr<const key_set> load_key_set(const key_sources &sources,
                                            chaum_service::metrics::counter_family &issued,
                                            std::string &why);

} // namespace chaum_issuer

#endif
