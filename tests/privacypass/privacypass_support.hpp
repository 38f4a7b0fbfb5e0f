// SPDX-License-Identifier: Apache-2.0
// What the privacypass suites, benchmarks and fuzzers add to the shared test
// support: owners for the module's objects, its keys from the fixed key
// files, and one whole issuance.
#ifndef PRIVACYPASS_TEST_SUPPORT_HPP
#define PRIVACYPASS_TEST_SUPPORT_HPP

#include <memory>
#include <string>

#include "privacypass.h"
#include "support.hpp"
#include "support/bytes.hpp"

namespace privacypass_test {

using blindrsa_test::collect;
using test_support::bytes;

template <auto Free>
struct free_with {
    template <typename T>
    void operator()(T *p) const {
        Free(p);
    }
};
using key_ptr = std::unique_ptr<privacypass_key, free_with<privacypass_key_free>>;
using client_ptr = std::unique_ptr<privacypass_client, free_with<privacypass_client_free>>;
using state_ptr =
    std::unique_ptr<privacypass_client_state, free_with<privacypass_client_state_free>>;
using issuer_ptr = std::unique_ptr<privacypass_issuer, free_with<privacypass_issuer_free>>;
using origin_ptr = std::unique_ptr<privacypass_origin, free_with<privacypass_origin_free>>;
using header_ptr = std::unique_ptr<privacypass_header, free_with<privacypass_header_free>>;

// The key in |in| for |mode|; aborts the test program when it does not read.
key_ptr read_key(const bytes &in, int mode);

// A fixed key of tests/data/keys ("rsa-2048", "pbrsa-2048") for |mode|, read
// once per process and never released; |public_only| gives its public part.
const privacypass_key *fixed_key(const std::string &name, int mode, bool public_only = false);

// The encoded TokenChallenge of these fields.
bytes challenge_of(unsigned type, const std::string &issuer, const bytes &context,
                   const std::string &origin_info);

// An Extensions list of one extension of |type| holding |data|.
bytes one_extension(unsigned type, const bytes &data);

// The bytes of one issuance.
struct run_bytes {
    bytes challenge, extensions, request, saved, response, token;
};

// One issuance of |type| between a client on |public_key| and an issuer on
// |private_key|, for |challenge| (and |extensions| under 0xDA7A); every step
// must succeed.
run_bytes issuance(const privacypass_key *private_key, const privacypass_key *public_key, int type,
                   const bytes &challenge, const bytes &extensions);

// The extensions argument of the C calls: none under 0x0002.
inline const unsigned char *extensions_arg(int type, const bytes &extensions) {
    static const unsigned char empty[1] = {0};
    if (type != PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA)
        return nullptr;
    return extensions.empty() ? empty : extensions.data();
}

} // namespace privacypass_test

#endif
