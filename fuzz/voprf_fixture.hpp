// SPDX-License-Identifier: Apache-2.0
// What the voprf harnesses share: a context per suite and mode, the fixed
// runs they finalize, and the check every call's result passes.
#ifndef VOPRF_FUZZ_FIXTURE_HPP
#define VOPRF_FUZZ_FIXTURE_HPP

#include <iterator>

#include "harness.hpp"
#include "voprf.h"
#include "voprf_support.hpp"

namespace voprf_fuzz {

using voprf_test::bytes;

inline constexpr std::size_t suite_count = std::size(voprf_test::all_suites);
inline constexpr std::size_t mode_count = std::size(voprf_test::all_modes);

// The runs the response harness answers: a batch of two in VOPRF and POPRF.
inline constexpr std::size_t run_batch = 2;

struct fixture {
    voprf_test::ctx_ptr ctx[suite_count][mode_count];
    voprf_test::state_ptr state[suite_count][mode_count];

    fixture() {
        for (std::size_t s = 0; s < suite_count; s++) {
            for (std::size_t m = 0; m < mode_count; m++) {
                ctx[s][m] =
                    voprf_test::make_ctx(voprf_test::all_suites[s], voprf_test::all_modes[m]);
                const voprf_test::run_bytes &r = run(s, m);
                voprf_state *loaded = nullptr;
                FUZZ_CHECK(
                    voprf_state_load(ctx[s][m].get(), r.saved.data(), r.saved.size(), &loaded) > 0);
                state[s][m].reset(loaded);
            }
        }
    }
    static const voprf_test::run_bytes &run(std::size_t s, std::size_t m) {
        return voprf_test::fixed_run(voprf_test::all_suites[s], voprf_test::all_modes[m],
                                     run_batch);
    }
};

// Made once per process and kept.
inline fixture &fixed() {
    static fixture *f = new fixture;
    return *f;
}

// A negative result, and only a negative result, leaves a failure site on
// this thread; the next call starts afresh.
inline void check_site(int rc) {
    FUZZ_CHECK((rc < 0) == (tessera_thread_error(nullptr, nullptr) == 1));
    tessera_clear_thread_error();
}

} // namespace voprf_fuzz

#endif
