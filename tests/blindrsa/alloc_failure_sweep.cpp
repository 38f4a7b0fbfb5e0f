// SPDX-License-Identifier: Apache-2.0
// Fails the first, second, third, ... allocation of each blindrsa operation,
// and of whole protocol runs, until a run makes no more allocations than the
// one that would fail. Every injected failure must come back as a negative
// code of a failed resource (out of memory, a failed arithmetic or random
// call) with a failure site recorded on the thread, nothing may be left in
// an output slot, and every allocation must be released again. Draws are
// fixed through the test seam, so that every run allocates alike. The
// allocator is installed in main(), before the process's first allocation
// through the dependency.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include "blindrsa_impl.hpp"
#include "support.hpp"
#include "support/alloc_tracker.hpp"
#include "support/sweep.hpp"

namespace {

using blindrsa_test::bytes;
using test_support::arm;
using test_support::disarm;
using test_support::fired_site;

long total_points = 0;
long absorbed = 0;

// The codes an injected failure may come back as. A failed allocation inside
// the dependency's export of a key's numbers can hand out a wrong CRT number
// without an error; the check of every signature then refuses it.
bool is_resource_failure(int rc) {
    return rc == TESSERA_ERR_NOMEM || rc == TESSERA_ERR_MATH || rc == TESSERA_ERR_RNG ||
           rc == BLINDRSA_ERR_SIGNING_FAILURE;
}

constexpr int plain = BLINDRSA_RSABSSA_SHA384_PSS_RANDOMIZED;
constexpr int partial = BLINDRSA_RSAPBSSA_SHA384_PSS_RANDOMIZED;
const bytes msg = {'s', 'w', 'e', 'e', 'p'};
const bytes info = {'e', 'p', 'o', 'c', 'h'};

EVP_PKEY *issuer_key() {
    return blindrsa_test::fixed_key("pbrsa-1024");
}

// The fixed draws of every run.
struct draw_values {
    unsigned char prefix[BLINDRSA_PREFIX_LEN];
    unsigned char salt[BLINDRSA_SALT_LEN];
    blindrsa_test::bn_ptr r;
    blindrsa_internal::fixed_draws draws{};
};

const blindrsa_internal::fixed_draws *fixed_draws() {
    static draw_values *values = [] {
        auto *made = new draw_values;
        std::fill(std::begin(made->prefix), std::end(made->prefix), 0x11);
        std::fill(std::begin(made->salt), std::end(made->salt), 0x22);
        made->r =
            blindrsa_test::bn_from_hex("5f3a9c0e7b2d41c8e96a0b7d3f1e2c4a5b6d7e8f9a0b1c2d3e4f"
                                       "506172839405a6b7c8d9eaf0b1c2d3e4f5061728394a5b6c7d8e9f");
        made->draws = {made->prefix, made->salt, made->r.get()};
        return made;
    }();
    return &values->draws;
}

// The public key and the messages of one fixed run per variant.
struct fixture {
    blindrsa_test::pkey_ptr public_key;
    blindrsa_test::run_bytes run[2];
};
const fixture &fx();

int variant_index(int variant) {
    return variant == partial ? 1 : 0;
}

const bytes &info_of(int variant) {
    static const bytes none;
    return variant == partial ? info : none;
}

// Objects and buffers of one run; released whatever the run did to them.
struct scene {
    blindrsa_ctx *ctx[3] = {nullptr, nullptr, nullptr};
    blindrsa_state *state[2] = {nullptr, nullptr};
    unsigned char *out[4] = {nullptr, nullptr, nullptr, nullptr};
    int out_len[4] = {0, 0, 0, 0};
    EVP_PKEY *key = nullptr;

    scene() = default;
    scene(const scene &) = delete;
    scene &operator=(const scene &) = delete;
    ~scene() {
        for (blindrsa_ctx *c : ctx)
            blindrsa_free(c);
        for (blindrsa_state *s : state)
            blindrsa_state_free(s);
        for (unsigned char *p : out)
            OPENSSL_free(p);
        EVP_PKEY_free(key);
    }
};

blindrsa_ctx *new_ctx(EVP_PKEY *key, int variant) {
    blindrsa_ctx *ctx = nullptr;
    if (blindrsa_new(&ctx, key, variant) != TESSERA_OK)
        std::abort();
    blindrsa_internal::set_fixed_draws(ctx, fixed_draws());
    return ctx;
}

blindrsa_state *loaded_state(blindrsa_ctx *ctx, int variant) {
    const bytes &saved = fx().run[variant_index(variant)].saved;
    blindrsa_state *state = nullptr;
    if (blindrsa_state_load(ctx, saved.data(), saved.size(), &state) <= 0)
        std::abort();
    return state;
}

using setup_fn = std::function<void(scene &)>;
using op_fn = std::function<int(scene &)>;
using success_fn = std::function<void(scene &, int)>;

// Runs |op| once per allocation it makes, failing that allocation, then once
// without a failure, which |on_success| judges. After each failure
// |after_failure|, when given, runs on the same objects with nothing failing.
// Returns the number of allocation points failed.
long sweep(const setup_fn &setup, const op_fn &op, const success_fn &on_success,
           bool one_operation = true, const setup_fn &after_failure = {}) {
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
                // The dependency absorbed the failure (a cache it could not
                // fill); the result must be right all the same.
                absorbed++;
                on_success(s, rc);
            } else if (fired) {
                EXPECT_TRUE(is_resource_failure(rc))
                    << "allocation " << n << " failed at " << fired_site() << ", result " << rc;
                EXPECT_EQ(tessera_thread_error(nullptr, nullptr), 1)
                    << "allocation " << n << " failed at " << fired_site()
                    << " without a recorded site";
                for (unsigned char *p : s.out)
                    EXPECT_TRUE(!one_operation || p == nullptr)
                        << "output left after allocation " << n << " failed at " << fired_site();
                if (after_failure) {
                    SCOPED_TRACE("after allocation " + std::to_string(n) + " failed at " +
                                 fired_site());
                    after_failure(s);
                }
            } else {
                on_success(s, rc);
            }
        }
        return fired;
    };
    return test_support::sweep_points(attempt, &total_points);
}

void expect_positive(scene &, int rc) {
    EXPECT_GT(rc, 0);
}

// The client's and the issuer's calls of one run on fresh contexts: the
// derived keys are made on the way.
int protocol(scene &s, int variant, EVP_PKEY *public_key) {
    const bytes &i = info_of(variant);
    int rc = blindrsa_new(&s.ctx[0], public_key, variant);
    if (rc <= 0 || (rc = blindrsa_new(&s.ctx[1], issuer_key(), variant)) <= 0)
        return rc;
    blindrsa_internal::set_fixed_draws(s.ctx[0], fixed_draws());
    if ((rc = blindrsa_prepare(s.ctx[0], msg.data(), msg.size(), &s.out[0], &s.out_len[0])) <= 0 ||
        (rc = blindrsa_blind(s.ctx[0], s.out[0], static_cast<size_t>(s.out_len[0]), i.data(),
                             i.size(), &s.state[0], &s.out[1], &s.out_len[1])) <= 0 ||
        (rc = blindrsa_state_save(s.state[0], &s.out[2], &s.out_len[2])) <= 0 ||
        (rc = blindrsa_state_load(s.ctx[0], s.out[2], static_cast<size_t>(s.out_len[2]),
                                  &s.state[1])) <= 0)
        return rc;
    unsigned char *blind_sig = nullptr;
    rc = blindrsa_blind_sign(s.ctx[1], s.out[1], static_cast<size_t>(s.out_len[1]), i.data(),
                             i.size(), &blind_sig, nullptr);
    if (rc <= 0)
        return rc;
    const bytes signature(blind_sig, blind_sig + rc);
    OPENSSL_free(blind_sig);
    if ((rc = blindrsa_finalize(s.ctx[0], s.state[1], signature.data(), signature.size(), &s.out[3],
                                &s.out_len[3])) <= 0)
        return rc;
    return blindrsa_verify(s.ctx[0], s.out[0], static_cast<size_t>(s.out_len[0]), i.data(),
                           i.size(), s.out[3], static_cast<size_t>(s.out_len[3]));
}

const fixture &fx() {
    static fixture *f = [] {
        auto *made = new fixture;
        made->public_key = blindrsa_test::public_part(issuer_key());
        for (int variant : {plain, partial}) {
            scene s;
            if (protocol(s, variant, made->public_key.get()) != 1)
                std::abort();
            blindrsa_test::run_bytes &run = made->run[variant_index(variant)];
            run.prepared.assign(s.out[0], s.out[0] + s.out_len[0]);
            run.blinded.assign(s.out[1], s.out[1] + s.out_len[1]);
            run.saved.assign(s.out[2], s.out[2] + s.out_len[2]);
            run.sig.assign(s.out[3], s.out[3] + s.out_len[3]);
            blindrsa_ctx *issuer = nullptr;
            if (blindrsa_new(&issuer, issuer_key(), variant) != TESSERA_OK)
                std::abort();
            int rc = 0;
            run.blind_sig = blindrsa_test::collect(&rc, [&](unsigned char **buf, int *len) {
                return blindrsa_blind_sign(issuer, run.blinded.data(), run.blinded.size(),
                                           info_of(variant).data(), info_of(variant).size(), buf,
                                           len);
            });
            blindrsa_free(issuer);
        }
        return made;
    }();
    return *f;
}

void no_setup(scene &) {}

TEST(AllocationFailure, CreatingContexts) {
    for (int variant : {plain, partial}) {
        for (EVP_PKEY *key : {issuer_key(), fx().public_key.get()}) {
            EXPECT_GT(sweep(
                          no_setup, [=](scene &s) { return blindrsa_new(&s.ctx[0], key, variant); },
                          expect_positive),
                      0);
        }
    }
}

TEST(AllocationFailure, PreparingAndBlinding) {
    for (int variant : {plain, partial}) {
        const bytes &prepared = fx().run[variant_index(variant)].prepared;
        const bytes &i = info_of(variant);
        const setup_fn fresh = [variant](scene &s) {
            s.ctx[0] = new_ctx(fx().public_key.get(), variant);
        };
        sweep(
            fresh,
            [](scene &s) {
                return blindrsa_prepare(s.ctx[0], msg.data(), msg.size(), &s.out[0], &s.out_len[0]);
            },
            [&](scene &s, int rc) { EXPECT_EQ(bytes(s.out[0], s.out[0] + rc), prepared); });
        EXPECT_GT(sweep(
                      fresh,
                      [&](scene &s) {
                          return blindrsa_blind(s.ctx[0], prepared.data(), prepared.size(),
                                                i.data(), i.size(), &s.state[0], &s.out[0],
                                                &s.out_len[0]);
                      },
                      [&](scene &s, int rc) {
                          EXPECT_EQ(bytes(s.out[0], s.out[0] + rc),
                                    fx().run[variant_index(variant)].blinded);
                      }),
                  0);
    }
}

// Signs |times| on the scene's first context; every signature must succeed.
void sign_times(scene &s, const blindrsa_test::run_bytes &run, const bytes &i, int times) {
    for (int t = 0; t < times; t++) {
        unsigned char *out = nullptr;
        if (blindrsa_blind_sign(s.ctx[0], run.blinded.data(), run.blinded.size(), i.data(),
                                i.size(), &out, nullptr) <= 0)
            std::abort();
        OPENSSL_free(out);
    }
}

// Signing on a fresh context (the derived key and the blinding made on the
// way), with them cached by an earlier signature, and on the signature that
// renews the blinding's factors. A failure may leave a blinding half moved
// on; the signature after it on the same context must be right all the
// same.
TEST(AllocationFailure, SigningFreshCachedAndRenewing) {
    for (int variant : {plain, partial}) {
        const blindrsa_test::run_bytes &run = fx().run[variant_index(variant)];
        const bytes &i = info_of(variant);
        const op_fn sign = [&](scene &s) {
            return blindrsa_blind_sign(s.ctx[0], run.blinded.data(), run.blinded.size(), i.data(),
                                       i.size(), &s.out[0], &s.out_len[0]);
        };
        const success_fn right = [&](scene &s, int rc) {
            EXPECT_EQ(bytes(s.out[0], s.out[0] + rc), run.blind_sig);
        };
        const setup_fn right_again = [&](scene &s) {
            int rc = 0;
            EXPECT_EQ(blindrsa_test::collect(&rc,
                                             [&](unsigned char **buf, int *len) {
                                                 return blindrsa_blind_sign(
                                                     s.ctx[0], run.blinded.data(),
                                                     run.blinded.size(), i.data(), i.size(), buf,
                                                     len);
                                             }),
                      run.blind_sig);
        };
        for (int earlier : {0, 1, tessera::blinding_renewal}) {
            SCOPED_TRACE(std::to_string(earlier) + " earlier signatures");
            const long points = sweep(
                [&, variant, earlier](scene &s) {
                    s.ctx[0] = new_ctx(issuer_key(), variant);
                    sign_times(s, run, i, earlier);
                },
                sign, right, true, right_again);
            // Only a fresh context is sure to allocate.
            if (earlier == 0) {
                EXPECT_GT(points, 0);
            }
        }
    }
}

TEST(AllocationFailure, FinalizingVerifyingSavingLoading) {
    for (int variant : {plain, partial}) {
        const blindrsa_test::run_bytes &run = fx().run[variant_index(variant)];
        const bytes &i = info_of(variant);
        const setup_fn with_state = [variant](scene &s) {
            s.ctx[0] = new_ctx(fx().public_key.get(), variant);
            s.state[0] = loaded_state(s.ctx[0], variant);
        };
        EXPECT_GT(
            sweep(
                with_state,
                [&](scene &s) {
                    return blindrsa_finalize(s.ctx[0], s.state[0], run.blind_sig.data(),
                                             run.blind_sig.size(), &s.out[0], &s.out_len[0]);
                },
                [&](scene &s, int rc) { EXPECT_EQ(bytes(s.out[0], s.out[0] + rc), run.sig); }),
            0);
        EXPECT_GT(sweep([variant](scene &s) { s.ctx[0] = new_ctx(fx().public_key.get(), variant); },
                        [&](scene &s) {
                            return blindrsa_verify(s.ctx[0], run.prepared.data(),
                                                   run.prepared.size(), i.data(), i.size(),
                                                   run.sig.data(), run.sig.size());
                        },
                        [](scene &, int rc) { EXPECT_EQ(rc, 1); }),
                  0);
        EXPECT_GT(
            sweep(
                with_state,
                [](scene &s) { return blindrsa_state_save(s.state[0], &s.out[0], &s.out_len[0]); },
                [&](scene &s, int rc) { EXPECT_EQ(bytes(s.out[0], s.out[0] + rc), run.saved); }),
            0);
        EXPECT_GT(sweep([variant](scene &s) { s.ctx[0] = new_ctx(fx().public_key.get(), variant); },
                        [&](scene &s) {
                            return blindrsa_state_load(s.ctx[0], run.saved.data(), run.saved.size(),
                                                       &s.state[0]);
                        },
                        expect_positive),
                  0);
    }
}

TEST(AllocationFailure, WholeProtocols) {
    for (int variant : {plain, partial})
        EXPECT_GT(sweep(
                      no_setup,
                      [variant](scene &s) { return protocol(s, variant, fx().public_key.get()); },
                      [](scene &, int rc) { EXPECT_EQ(rc, 1); }, false),
                  0);
}

} // namespace

int main(int argc, char **argv) {
    if (!test_support::alloc_tracker::install()) {
        std::fprintf(stderr, "the dependency allocated before main\n");
        return 1;
    }
    test_support::prime_error_state();
    // Everything made once per process (keys, fetched methods, the error
    // queue) is made before any allocation is counted.
    (void)fx();
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::printf("allocation points failed: %ld, absorbed by the dependency with a right result: "
                "%ld\n",
                total_points, absorbed);
    return status;
}
