// SPDX-License-Identifier: Apache-2.0
// What the privacypass suites, benchmarks and fuzzers add to the shared test
// support: owners for the module's objects, its keys from the fixed key
// files, and one whole issuance.
#ifndef PRIVACYPASS_TEST_SUPPORT_HPP
#define PRIVACYPASS_TEST_SUPPORT_HPP

#include <memory>
#include <string>
#include <vector>

#include "privacypass.h"
#include "privacypass_impl.hpp"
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

// The VOPRF types, and the fixed key of each (tests/data/keys).
inline constexpr int voprf_types[] = {PRIVACYPASS_TOKEN_TYPE_VOPRF_P384,
                                      PRIVACYPASS_TOKEN_TYPE_VOPRF_RISTRETTO255};

// The key of |type| in |in| in |form| (privacypass_voprf_key_read); aborts
// when it does not read.
key_ptr read_voprf_key(int type, const bytes &in, int form);

// The fixed key of a VOPRF |type| (voprf-p384.pem, voprf-ristretto255.pem:
// the first test keys of RFC 9578 and of the batched-tokens draft), read
// once per process and never released; |public_only| gives its public part.
const privacypass_key *fixed_voprf_key(int type, bool public_only = false);

// The test seam's draws of a request of a VOPRF type: its nonces, back to
// back, and its blinds (serialized scalars), and for an issuer a proof
// nonce. Not copied: the draws point into it.
class oprf_draws {
  public:
    oprf_draws(const std::vector<bytes> &nonces, const std::vector<bytes> &blinds);
    oprf_draws(const oprf_draws &) = delete;
    oprf_draws &operator=(const oprf_draws &) = delete;
    // For privacypass_internal::set_fixed_draws of a client.
    const privacypass_internal::fixed_draws *client() const {
        return &client_;
    }
    // For privacypass_internal::set_fixed_draws of an issuer.
    const voprf_internal::fixed_draws *issuer() const {
        return &issuer_;
    }

  private:
    bytes nonces_;
    std::vector<voprf_internal::scalar> blinds_, proof_nonce_;
    voprf_internal::fixed_draws oprf_{}, issuer_{};
    privacypass_internal::fixed_draws client_{};
};

// The draws of one batch of |count| on a VOPRF |type|: nonces 0x11..., and
// blinds and the proof's nonce small scalars (7 + i), so that every run is
// alike.
const oprf_draws &fixed_oprf_draws(int type, std::size_t count);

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
// |private_key|, for |challenge| (and |extensions| under 0xDA7A), with the
// draws of a private type when given; every step must succeed.
run_bytes issuance(const privacypass_key *private_key, const privacypass_key *public_key, int type,
                   const bytes &challenge, const bytes &extensions,
                   const oprf_draws *draws = nullptr);

// The bytes of one amortized batch.
struct batch_bytes {
    bytes challenge, request, saved, response, tokens;
};

// One amortized issuance of |count| tokens of a VOPRF |type| on |key| (the
// issuer's private key; the client uses its public part) for |challenge|,
// with |draws| when given; every step must succeed.
batch_bytes batch_issuance(const privacypass_key *key, int type, const bytes &challenge,
                           std::size_t count, const oprf_draws *draws = nullptr);

// The extensions argument of the C calls: none under 0x0002.
inline const unsigned char *extensions_arg(int type, const bytes &extensions) {
    static const unsigned char empty[1] = {0};
    if (type != PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA)
        return nullptr;
    return extensions.empty() ? empty : extensions.data();
}

} // namespace privacypass_test

#endif
