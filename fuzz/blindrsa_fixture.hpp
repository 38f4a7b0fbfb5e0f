// What the blindrsa harnesses share: one fixed protocol run on the 1024-bit
// safe-prime test key under a partially blind variant, contexts on it, and
// the checks every call's result passes.
#ifndef BLINDRSA_FUZZ_FIXTURE_HPP
#define BLINDRSA_FUZZ_FIXTURE_HPP

#include <cstdio>
#include <cstdlib>

#include "blindrsa.h"
#include "support.hpp"

namespace blindrsa_fuzz {

using blindrsa_test::bytes;

[[noreturn]] inline void fail(const char *what, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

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
    const bool recorded = tessera_thread_error(nullptr, nullptr) == 1;
    if ((rc < 0) != recorded)
        fail("a failure site exactly for a negative result", __FILE__, __LINE__);
    tessera_clear_thread_error();
}

} // namespace blindrsa_fuzz

#define BLINDRSA_FUZZ_CHECK(cond)                                                                  \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::blindrsa_fuzz::fail(#cond, __FILE__, __LINE__);                                      \
    } while (0)

#endif
