// SPDX-License-Identifier: Apache-2.0
// The issuer keys an origin accepts tokens of, from --issuer-key files and
// from the issuer's directory (the publicly verifiable types), and from
// --issuer-private-key files (0x0001 and 0x0005, whose tokens only the
// issuer's private key verifies): each its token type, mode, not-before and
// token key encoding, whose SHA-256 is the token key id a token names. A
// token of any key of the set is accepted; challenges name, per token type,
// the key whose not-before passed last.
#ifndef CHAUM_ORIGIN_ISSUER_KEYS_HPP
#define CHAUM_ORIGIN_ISSUER_KEYS_HPP

#include <chaum/privacypass.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "key_counters.hpp"

namespace chaum_origin {

struct accepted_key {
    std::uint16_t type = PRIVACYPASS_TOKEN_TYPE_BLIND_RSA;
    chaum::privacypass::mode mode = chaum::privacypass::mode::pss;
    std::int64_t not_before = 0;
    // The RSASSA-PSS SubjectPublicKeyInfo in DER, or SerializeElement(pkI).
    chaum::bytes token_key;
    // SerializeScalar(skI) under 0x0001 and 0x0005, else empty.
    chaum::secret_bytes private_scalar;
    chaum::privacypass::key_id id{};
    std::string id_hex;
    // Its series in chaum_origin_tokens_total, given by the key book to the
    // keys it publishes.
    std::shared_ptr<key_counters> counts;
};

struct issuer_keys {
    std::vector<accepted_key> keys;

    // find gives the key of token key id |id| (PRIVACYPASS_NID bytes), or
    // nullptr.
    const accepted_key *find(const unsigned char *id) const;
    // challenging gives the key of |type| to name in challenges at Unix time
    // |now|: the one whose not-before passed last, or before any has, the
    // one whose comes first; nullptr when no key is of |type|.
    const accepted_key *challenging(std::uint16_t type, std::int64_t now) const;
    // types gives the token types of the keys, each once.
    std::vector<std::uint16_t> types() const;
};

// key_of reads the token key in |in| (any form privacypass_key_read takes)
// for |type| and |mode|; nullopt with |why| when it does not read.
std::optional<accepted_key> key_of(chaum::byte_view in, std::uint16_t type,
                                   chaum::privacypass::mode mode, std::int64_t not_before,
                                   std::string &why);

// read_key_files reads every key file of |paths| (common/key_file.hpp), each
// a public key of 0x0002 or 0xDA7A; nullopt with |why| naming the first that
// does not read, holds a private key, or is of a privately verifiable type.
std::optional<std::vector<accepted_key>> read_key_files(const std::vector<std::string> &paths,
                                                        std::string &why);

// read_private_key_files reads every key file of |paths|, each a private
// key of 0x0001 or 0x0005 checked as a private key file is (owner, mode);
// nullopt with |why| naming the first that does not read, holds a public
// key, or is of a publicly verifiable type.
std::optional<std::vector<accepted_key>>
read_private_key_files(const std::vector<std::string> &paths, std::string &why);

// parse_directory reads the token keys of an issuer directory document,
// those of types 0x0002 and 0xDA7A, under |mode|. Entries of other types
// are skipped, as RFC 9578 has clients do; so are keys that do not read,
// each named in |skipped|. nullopt with |why| for a document that is no
// directory, or has no key left.
std::optional<std::vector<accepted_key>> parse_directory(std::string_view document,
                                                         chaum::privacypass::mode mode,
                                                         std::vector<std::string> &skipped,
                                                         std::string &why);

} // namespace chaum_origin

#endif
