// SPDX-License-Identifier: Apache-2.0
// What the blindrsa suites add to the shared test support: the module's keys
// (EVP_PKEY) from their numbers or from the fixed key files, owners for the
// module's objects, and one whole protocol run.
#ifndef BLINDRSA_TEST_SUPPORT_HPP
#define BLINDRSA_TEST_SUPPORT_HPP

#include <memory>
#include <string>
#include <vector>

#include <openssl/types.h>

#include "blindrsa.h"
#include "owners.hpp"
#include "support/bytes.hpp"
#include "support/numbers.hpp"

namespace blindrsa_test {

using tessera::bn_ptr;
using tessera::pkey_ptr;
using test_support::bytes;

struct ctx_free {
    void operator()(blindrsa_ctx *ctx) const {
        blindrsa_free(ctx);
    }
};
struct state_free {
    void operator()(blindrsa_state *state) const {
        blindrsa_state_free(state);
    }
};
using ctx_ptr = std::unique_ptr<blindrsa_ctx, ctx_free>;
using state_ptr = std::unique_ptr<blindrsa_state, state_free>;

// The number in hex text, with or without "0x".
bn_ptr bn_from_hex(const std::string &hex);
// The number as |width| big-endian bytes.
bytes bn_bytes(const BIGNUM *x, int width);

// A private key on the primes |p| and |q| with public exponent |e|.
pkey_ptr key_from_primes(const BIGNUM *p, const BIGNUM *q, const BIGNUM *e);
// The public part of |key|, as a key of its own.
pkey_ptr public_part(const EVP_PKEY *key);

// A fixed key of tests/data/keys, read once per process and never released:
// "rsa-2048", "pbrsa-1024", ...
EVP_PKEY *fixed_key(const std::string &name);

// The key of the partially blind draft's vectors (2048 bits, safe primes).
EVP_PKEY *draft_key();

// A context on |key| for |variant|; aborts the test program on failure.
ctx_ptr make_ctx(EVP_PKEY *key, int variant);

// Every variant, RSABSSA's then RSAPBSSA's.
extern const int all_variants[8];
bool is_partial(int variant);

// The outputs of one protocol run.
struct run_bytes {
    bytes prepared, blinded, blind_sig, sig, saved;
};

// One run of prepare, blind, blind_sign and finalize between a client on
// |public_key| and an issuer on |private_key|; every step must succeed.
run_bytes protocol_run(EVP_PKEY *private_key, EVP_PKEY *public_key, int variant, const bytes &msg,
                       const bytes &info);

// A C call under the output-buffer convention, its output as bytes; |rc| gets
// the result.
template <typename Call>
bytes collect(int *rc, Call &&call) {
    unsigned char *buf = nullptr;
    int len = 0;
    *rc = call(&buf, &len);
    bytes out;
    if (*rc > 0)
        out.assign(buf, buf + len);
    OPENSSL_free(buf);
    return out;
}

} // namespace blindrsa_test

#endif
