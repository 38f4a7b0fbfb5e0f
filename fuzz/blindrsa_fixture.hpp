// SPDX-License-Identifier: Apache-2.0
// What the blindrsa harnesses share: one fixed protocol run on the 1024-bit
// safe-prime test key under a partially blind variant, contexts on it, and
// the checks every call's result passes.
#ifndef BLINDRSA_FUZZ_FIXTURE_HPP
#define BLINDRSA_FUZZ_FIXTURE_HPP

#include "blindrsa.h"
#include "harness.hpp"
#include "support.hpp"

namespace blindrsa_fuzz {

using blindrsa_test::bytes;

inline constexpr int variant = BLINDRSA_RSAPBSSA_SHA384_PSS_RANDOMIZED;
inline const bytes info = {'e', 'p', 'o', 'c', 'h'};
inline const bytes msg = {'f', 'u', 'z', 'z'};

struct fixture {
    EVP_PKEY *key = blindrsa_test::fixed_key("pbrsa-1024");
    blindrsa_test::run_bytes run = blindrsa_test::protocol_run(key, key, variant, msg, info);
    blindrsa_test::ctx_ptr ctx = blindrsa_test::make_ctx(key, variant);
};

// Made once per process and kept: the harness's calls reuse its context.
inline fixture &fixed() {
    static fixture *f = new fixture;
    return *f;
}

// A negative result, and only a negative result, leaves a failure site on
// this thread.
inline void check_site(int rc) {
    FUZZ_CHECK((rc < 0) == (tessera_thread_error(nullptr, nullptr) == 1));
    tessera_clear_thread_error();
}

} // namespace blindrsa_fuzz

#endif
