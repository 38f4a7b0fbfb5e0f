// SPDX-License-Identifier: Apache-2.0
// What the voprf suites, benchmarks and fuzzers add to the shared test
// support: owners of the module's objects, its known-answer files read into
// cases, and one whole run per suite and mode.
#ifndef VOPRF_TEST_SUPPORT_HPP
#define VOPRF_TEST_SUPPORT_HPP

#include <memory>
#include <string>
#include <vector>

#include "support/bytes.hpp"
#include "voprf.h"
#include "voprf_impl.hpp"

namespace voprf_test {

using test_support::bytes;

struct ctx_free {
    void operator()(voprf_ctx *p) const noexcept {
        voprf_free(p);
    }
};
struct key_free {
    void operator()(voprf_key *p) const noexcept {
        voprf_key_free(p);
    }
};
struct state_free {
    void operator()(voprf_state *p) const noexcept {
        voprf_state_free(p);
    }
};
using ctx_ptr = std::unique_ptr<voprf_ctx, ctx_free>;
using key_ptr = std::unique_ptr<voprf_key, key_free>;
using state_ptr = std::unique_ptr<voprf_state, state_free>;

inline constexpr int all_suites[] = {VOPRF_SUITE_P256_SHA256, VOPRF_SUITE_P384_SHA384,
                                     VOPRF_SUITE_P521_SHA512, VOPRF_SUITE_RISTRETTO255_SHA512};
inline constexpr int all_modes[] = {VOPRF_MODE_OPRF, VOPRF_MODE_VOPRF, VOPRF_MODE_POPRF};

// A context of |suite| in |mode|; aborts when it cannot be made.
ctx_ptr make_ctx(int suite, int mode);

// The bytes a call under the output-buffer convention writes, with its
// result in *rc; the C buffer is released.
template <class Call>
bytes collect(int *rc, Call &&call) {
    unsigned char *buf = nullptr;
    int len = 0;
    *rc = call(&buf, &len);
    bytes out;
    if (*rc > 0)
        out.assign(buf, buf + *rc);
    OPENSSL_free(buf);
    return out;
}

// One vector of a suite's file in one mode: a batch of one or two.
struct kat_vector {
    std::vector<bytes> inputs, blinds, blinded, evaluated, outputs;
    bytes info, proof, nonce;
};

// One suite's vectors in one mode, with the key they use.
struct kat_mode {
    int suite = 0;
    int mode = 0;
    std::string name; // "P384-SHA384 mode 1"
    bytes seed, key_info, sk, pk;
    std::vector<kat_vector> vectors;
};

// Every suite's vectors in every mode, read once per process.
const std::vector<kat_mode> &known_answers();

// The scalars of |values| as the seam's draws.
std::vector<voprf_internal::scalar> scalars_of(const std::vector<bytes> &values);

// The request, response, saved state and outputs of one run, with the
// fixed draws of a vector, made once per process for each suite and mode:
// a batch of |count| inputs on the key derived from the vectors' seed.
struct run_bytes {
    int suite = 0, mode = 0;
    bytes sk, pk, info, request, response, saved, outputs;
    std::vector<bytes> inputs;
};
const run_bytes &fixed_run(int suite, int mode, std::size_t count);

// The key of a fixed run, read from its bytes.
key_ptr read_private(voprf_ctx *ctx, const bytes &sk);
key_ptr read_public(voprf_ctx *ctx, const bytes &pk);

// voprf_blind of |inputs|, its request in *request.
int blind(voprf_ctx *ctx, const voprf_key *key, const std::vector<bytes> &inputs, const bytes &info,
          state_ptr *state, bytes *request);

} // namespace voprf_test

#endif
