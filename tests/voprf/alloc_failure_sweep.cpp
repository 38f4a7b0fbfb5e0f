// SPDX-License-Identifier: Apache-2.0
// Fails the first, second, third, ... allocation of each voprf operation in
// every suite (VOPRF and POPRF, batches of two), and of whole runs, until a
// run makes no more allocations than the one that would fail. Every injected
// failure must come back as a negative code of a failed resource with a
// failure site recorded on the thread, nothing may be left in an output
// slot, and every allocation must be released again. Draws are fixed through
// the test seam, so that every run allocates alike. The allocator is
// installed in main(), before the process's first allocation through the
// dependency; only the dependency's allocations are counted (Nettle's and
// libsodium's are their own; libdecaf makes none, and ristretto255's points
// and tables are the module's, in the dependency's memory).
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include "support/alloc_tracker.hpp"
#include "support/sweep.hpp"
#include "voprf_support.hpp"

namespace {

using test_support::arm;
using test_support::disarm;
using test_support::fired_site;
using voprf_test::bytes;

long total_points = 0;
long absorbed = 0;

bool is_resource_failure(int rc) {
    return rc == TESSERA_ERR_NOMEM || rc == TESSERA_ERR_MATH || rc == TESSERA_ERR_RNG;
}

constexpr std::size_t batch = 2;

// The draws of every run: the fixed run's blind for each input and a nonce.
struct draw_values {
    std::vector<voprf_internal::scalar> blinds, nonce;
    voprf_internal::fixed_draws draws{};
};

const voprf_internal::fixed_draws *draws_of(const voprf_test::run_bytes &r) {
    static auto *made = new std::vector<std::pair<const voprf_test::run_bytes *, draw_values *>>;
    for (const auto &m : *made)
        if (m.first == &r)
            return &m.second->draws;
    auto *values = new draw_values;
    values->blinds.resize(batch);
    values->nonce.resize(1);
    for (auto *s : {&values->blinds[0], &values->blinds[1], &values->nonce[0]})
        s->b[r.sk.size() - 1] = 7; // a small scalar in either byte order
    values->draws = {values->blinds.data(), batch, values->nonce.data()};
    made->emplace_back(&r, values);
    return &values->draws;
}

struct scene {
    voprf_ctx *ctx = nullptr;
    voprf_key *key = nullptr;
    voprf_key *public_key = nullptr;
    voprf_state *state = nullptr;
    unsigned char *out[4] = {nullptr, nullptr, nullptr, nullptr};
    int out_len[4] = {0, 0, 0, 0};

    scene() = default;
    scene(const scene &) = delete;
    scene &operator=(const scene &) = delete;
    ~scene() {
        voprf_state_free(state);
        voprf_key_free(key);
        voprf_key_free(public_key);
        voprf_free(ctx);
        for (unsigned char *p : out)
            OPENSSL_free(p);
    }
};

using setup_fn = std::function<void(scene &)>;
using op_fn = std::function<int(scene &)>;

long sweep(const setup_fn &setup, const op_fn &op, bool one_operation = true) {
    const auto attempt = [&](long n) {
        bool fired = false;
        {
            ERR_clear_error();
            scene s;
            setup(s);
            tessera_clear_thread_error();
            arm(n);
            const int rc = op(s);
            fired = disarm();
            if (fired && rc > 0) {
                absorbed++;
            } else if (fired) {
                EXPECT_TRUE(is_resource_failure(rc))
                    << "allocation " << n << " failed at " << fired_site() << ", result " << rc;
                EXPECT_EQ(tessera_thread_error(nullptr, nullptr), 1)
                    << "allocation " << n << " failed at " << fired_site()
                    << " without a recorded site";
                for (unsigned char *p : s.out)
                    EXPECT_TRUE(!one_operation || p == nullptr)
                        << "output left after allocation " << n << " failed at " << fired_site();
            } else {
                EXPECT_GT(rc, 0) << voprf_error_message(rc);
            }
        }
        return fired;
    };
    return test_support::sweep_points(attempt, &total_points);
}

const voprf_test::run_bytes &run_of(int suite, int mode) {
    return voprf_test::fixed_run(suite, mode, batch);
}

void with_ctx(scene &s, int suite, int mode) {
    if (voprf_new(&s.ctx, suite, mode) != 1)
        std::abort();
}

void with_keys(scene &s, int suite, int mode) {
    with_ctx(s, suite, mode);
    const voprf_test::run_bytes &r = run_of(suite, mode);
    if (voprf_key_read_private(s.ctx, r.sk.data(), r.sk.size(), &s.key) != 1 ||
        voprf_key_read_public(s.ctx, r.pk.data(), r.pk.size(), &s.public_key) != 1)
        std::abort();
    voprf_internal::set_fixed_draws(s.ctx, draws_of(r));
}

int blind_inputs(scene &s, const voprf_test::run_bytes &r) {
    std::vector<const unsigned char *> in;
    std::vector<std::size_t> lens;
    for (const bytes &b : r.inputs) {
        in.push_back(b.data());
        lens.push_back(b.size());
    }
    return voprf_blind(s.ctx, s.public_key, in.data(), lens.data(), in.size(), r.info.data(),
                       r.info.size(), &s.state, &s.out[0], &s.out_len[0]);
}

// A whole run on fresh objects: keys, blind, save and load, answer, finalize
// and the direct evaluation.
int whole_run(scene &s, int suite, int mode) {
    const voprf_test::run_bytes &r = run_of(suite, mode);
    int rc = voprf_new(&s.ctx, suite, mode);
    if (rc <= 0 || (rc = voprf_key_read_private(s.ctx, r.sk.data(), r.sk.size(), &s.key)) <= 0 ||
        (rc = voprf_key_read_public(s.ctx, r.pk.data(), r.pk.size(), &s.public_key)) <= 0)
        return rc;
    voprf_internal::set_fixed_draws(s.ctx, draws_of(r));
    voprf_state *loaded = nullptr;
    if ((rc = blind_inputs(s, r)) <= 0 ||
        (rc = voprf_state_save(s.state, &s.out[1], &s.out_len[1])) <= 0 ||
        (rc = voprf_state_load(s.ctx, s.out[1], static_cast<size_t>(s.out_len[1]), &loaded)) <= 0)
        return rc;
    voprf_state_free(s.state);
    s.state = loaded;
    if ((rc = voprf_blind_evaluate(s.ctx, s.key, s.out[0], static_cast<size_t>(s.out_len[0]),
                                   r.info.data(), r.info.size(), &s.out[2], &s.out_len[2])) <= 0 ||
        (rc = voprf_finalize(s.ctx, s.state, s.out[2], static_cast<size_t>(s.out_len[2]), &s.out[3],
                             &s.out_len[3])) <= 0)
        return rc;
    OPENSSL_free(s.out[3]);
    s.out[3] = nullptr;
    return voprf_evaluate(s.ctx, s.key, r.inputs[0].data(), r.inputs[0].size(), r.info.data(),
                          r.info.size(), &s.out[3], &s.out_len[3]);
}

struct suite_mode {
    int suite, mode;
};

std::vector<suite_mode> every_pair() {
    std::vector<suite_mode> all;
    for (int suite : voprf_test::all_suites)
        for (int mode : {VOPRF_MODE_VOPRF, VOPRF_MODE_POPRF})
            all.push_back({suite, mode});
    return all;
}

TEST(AllocationFailure, EachStep) {
    for (const suite_mode &p : every_pair()) {
        SCOPED_TRACE(std::string(voprf_suite_name(p.suite)) + " mode " + std::to_string(p.mode));
        const voprf_test::run_bytes &r = run_of(p.suite, p.mode);
        const setup_fn none = [](scene &) {};
        const setup_fn ctx = [&](scene &s) { with_ctx(s, p.suite, p.mode); };
        const setup_fn keys = [&](scene &s) { with_keys(s, p.suite, p.mode); };
        const setup_fn loaded = [&](scene &s) {
            with_keys(s, p.suite, p.mode);
            if (voprf_state_load(s.ctx, r.saved.data(), r.saved.size(), &s.state) <= 0)
                std::abort();
        };
        EXPECT_GT(sweep(none, [&](scene &s) { return voprf_new(&s.ctx, p.suite, p.mode); }), 0);
        sweep(ctx, [&](scene &s) {
            return voprf_key_read_private(s.ctx, r.sk.data(), r.sk.size(), &s.key);
        });
        sweep(ctx, [&](scene &s) {
            return voprf_key_read_public(s.ctx, r.pk.data(), r.pk.size(), &s.key);
        });
        sweep(ctx, [&](scene &s) {
            return voprf_key_derive(s.ctx, r.sk.data(), VOPRF_SEED_LEN, r.info.data(),
                                    r.info.size(), &s.key);
        });
        sweep(keys, [&](scene &s) { return blind_inputs(s, r); });
        sweep(keys, [&](scene &s) {
            return voprf_blind_evaluate(s.ctx, s.key, r.request.data(), r.request.size(),
                                        r.info.data(), r.info.size(), &s.out[0], &s.out_len[0]);
        });
        sweep(keys, [&](scene &s) {
            return voprf_state_load(s.ctx, r.saved.data(), r.saved.size(), &s.state);
        });
        sweep(loaded,
              [&](scene &s) { return voprf_state_save(s.state, &s.out[0], &s.out_len[0]); });
        sweep(loaded, [&](scene &s) {
            return voprf_finalize(s.ctx, s.state, r.response.data(), r.response.size(), &s.out[0],
                                  &s.out_len[0]);
        });
        sweep(keys, [&](scene &s) {
            return voprf_evaluate(s.ctx, s.key, r.inputs[0].data(), r.inputs[0].size(),
                                  r.info.data(), r.info.size(), &s.out[0], &s.out_len[0]);
        });
    }
}

TEST(AllocationFailure, WholeRuns) {
    for (const suite_mode &p : every_pair()) {
        SCOPED_TRACE(std::string(voprf_suite_name(p.suite)) + " mode " + std::to_string(p.mode));
        EXPECT_GT(
            sweep([](scene &) {}, [&](scene &s) { return whole_run(s, p.suite, p.mode); }, false),
            0);
    }
}

} // namespace

int main(int argc, char **argv) {
    if (!test_support::alloc_tracker::install()) {
        std::fprintf(stderr, "the dependency allocated before main\n");
        return 1;
    }
    test_support::prime_error_state();
    // Every slot of the thread's error ring keeps the buffer of the text its
    // last error carried; the curves' errors carry texts, so every slot gets
    // one up front.
    const std::string long_text(256, 'x');
    for (int i = 0; i < 2 * ERR_NUM_ERRORS; i++)
        ERR_raise_data(ERR_LIB_USER, 0, "%s", long_text.c_str());
    ERR_clear_error();
    // Everything made once per process (the runs, the fetched digests, the
    // error queue) is made before any allocation is counted.
    for (const suite_mode &p : every_pair()) {
        const voprf_test::run_bytes &r = run_of(p.suite, p.mode);
        (void)draws_of(r);
        scene s;
        if (whole_run(s, p.suite, p.mode) <= 0)
            std::abort();
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::printf("allocation points failed: %ld, absorbed by the dependency with a right result: "
                "%ld\n",
                total_points, absorbed);
    return status;
}
