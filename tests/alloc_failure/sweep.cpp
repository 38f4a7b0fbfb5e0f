// SPDX-License-Identifier: Apache-2.0
// Fails the first, second, third, ... allocation of each operation, of a whole
// protocol run on a fixed key and of whole self-test runs, until a run makes
// no more allocations than the one that would fail. Every injected failure
// must come back as a negative code of a failed resource (out of memory, a
// failed arithmetic or random call) with a recorded location; the objects
// must still be releasable, and every allocation of the run must be released
// again. The allocator is installed in main(), before the process's first
// allocation through the dependency.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include "chaum.h"
#include "rsa_private.hpp"
#include "support/alloc_tracker.hpp"
#include "support/numbers.hpp"
#include "support/output.hpp"
#include "support/protocol_fixture.hpp"
#include "support/record.hpp"
#include "support/sweep.hpp"

namespace {

using namespace test_support;

constexpr int fixed_bits = 768;
constexpr int selftest_bits = CHAUM_MIN_TEST_BITS;
// Keys whose CRT halves run at once on AVX-512 IFMA.
constexpr int both_halves_bits = 2048;

long total_points = 0;

// The codes an injected allocation failure may come back as.
bool is_resource_failure(int rc) {
    return rc == TESSERA_ERR_NOMEM || rc == TESSERA_ERR_MATH || rc == TESSERA_ERR_RNG;
}

const protocol_fixture &fx() {
    return fixture(fixed_bits);
}

RSA *duplicate_key(const RSA *of = fx().key) {
    RSA *key = RSAPrivateKey_dup(of);
    if (key == nullptr)
        std::abort();
    return key;
}

// Objects and buffers of one run; released whatever the run did to them. Each
// run has its own copy of the fixed key: the dependency caches forms of a
// key's numbers on it for its public-key operations, and what one run fills
// in must not spare the next run that allocation.
struct scene {
    RSA *key = duplicate_key();
    chaum_ctx *obj[4] = {nullptr, nullptr, nullptr, nullptr};
    unsigned char *out[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    int out_len[6] = {0, 0, 0, 0, 0, 0};
    BIGNUM *number = nullptr;
    BIGNUM **vector = nullptr;
    int vector_count = 0;
    BN_CTX *bn_ctx = nullptr;

    scene() = default;
    scene(const scene &) = delete;
    scene &operator=(const scene &) = delete;
    // Works on a copy of |other| instead of the fixed key.
    void use_key(const RSA *other) {
        RSA_free(key);
        key = duplicate_key(other);
    }
    ~scene() {
        for (chaum_ctx *o : obj) {
            unsigned char *serial = o != nullptr ? o->serial : nullptr;
            chaum_free(o);
            OPENSSL_free(serial);
        }
        for (unsigned char *p : out)
            OPENSSL_free(p);
        BN_free(number);
        tessera_bn_vector_free(vector, vector_count);
        BN_CTX_free(bn_ctx);
        RSA_free(key);
    }
};

chaum_ctx *new_object(RSA *key) {
    chaum_ctx *obj = nullptr;
    if (chaum_new(&obj, key) != 1)
        std::abort();
    return obj;
}

chaum_ctx *loaded_object(RSA *key, const bytes &state) {
    chaum_ctx *obj = new_object(key);
    if (chaum_load(obj, state.data(), static_cast<int>(state.size())) !=
        static_cast<int>(state.size()))
        std::abort();
    return obj;
}

using setup_fn = std::function<void(scene &)>;
using op_fn = std::function<int(scene &)>;
using success_fn = std::function<void(scene &, int)>;

// Runs |op| once per allocation it makes, failing that allocation, then once
// without a failure, which |on_success| judges. After each failure
// |after_failure|, when given, runs on the same objects with nothing failing.
// Returns the number of allocation points failed.
long sweep(const setup_fn &setup, const op_fn &op, const success_fn &on_success,
           const setup_fn &after_failure = {}) {
    const auto attempt = [&](long n) {
        bool fired = false;
        {
            ERR_clear_error();
            scene s;
            setup(s);
            clear_location();
            arm(n);
            const int rc = op(s);
            fired = disarm();
            if (fired) {
                EXPECT_TRUE(is_resource_failure(rc))
                    << "allocation " << n << " failed at " << fired_site() << ", result " << rc;
                EXPECT_TRUE(tessera_err_file != nullptr && tessera_err_line > 0)
                    << "allocation " << n << " failed at " << fired_site()
                    << " without a recorded location";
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

// |op| with the verbose trace on, its output thrown away.
op_fn traced(op_fn op) {
    return [op](scene &s) {
        quiet_stdout quiet;
        tessera_verbose = 1;
        const int rc = op(s);
        tessera_verbose = 0;
        return rc;
    };
}

void expect_positive(scene &, int rc) {
    EXPECT_GT(rc, 0);
}

// The protocol of the self-test on the fixed key, every party on its own
// object, passing only bytes.
int protocol_run(scene &s) {
    RSA *key = s.key;
    int rc = 0;
    chaum_ctx **o = s.obj;
    if ((rc = chaum_new(&o[0], key)) <= 0 || (rc = chaum_new(&o[1], key)) <= 0)
        return rc;
    if ((rc = chaum_request(o[1], nullptr, 0, &s.out[0], &s.out_len[0])) <= 0 ||
        (rc = chaum_save(o[1], &s.out[1], &s.out_len[1])) <= 0 ||
        (rc = chaum_sign(o[0], s.out[0], static_cast<uint32_t>(s.out_len[0]), &s.out[2],
                         &s.out_len[2])) <= 0)
        return rc;
    if ((rc = chaum_new(&o[2], key)) <= 0 || (rc = chaum_load(o[2], s.out[1], s.out_len[1])) <= 0 ||
        (rc = chaum_unblind(o[2], s.out[2], static_cast<uint32_t>(s.out_len[2]))) <= 0 ||
        (rc = chaum_verify(o[2], nullptr, 0)) <= 0 ||
        (rc = chaum_save(o[2], &s.out[3], &s.out_len[3])) <= 0)
        return rc;
    if ((rc = chaum_new(&o[3], key)) <= 0 || (rc = chaum_load(o[3], s.out[3], s.out_len[3])) <= 0 ||
        (rc = chaum_verify(o[3], nullptr, 0)) <= 0 ||
        (rc = chaum_show(o[3], &s.out[4], &s.out_len[4])) <= 0)
        return rc;
    return chaum_verify(o[0], s.out[4], static_cast<uint32_t>(s.out_len[4]));
}

// Leaves the dependency's "no inverse" error in the thread's queue, as an
// earlier failed call of the caller's might.
void leave_no_inverse_error() {
    const bn_ctx_ptr ctx = new_bn_ctx();
    const bn_ptr four = bn_word(4);
    if (BN_mod_inverse(new_bn().get(), four.get(), four.get(), ctx.get()) != nullptr)
        std::abort();
}

// Everything the dependency sets up once per process or once per key, done
// before any allocation is counted.
void warm_up() {
    for (int bits : {selftest_bits, fixed_bits, both_halves_bits})
        (void)fixture(bits);
    scene s;
    if (protocol_run(s) <= 0 || chaum_test(selftest_bits) <= 0)
        std::abort();
    {
        quiet_stdout quiet;
        tessera_verbose = 1;
        scene verbose;
        if (protocol_run(verbose) <= 0)
            std::abort();
        tessera_verbose = 0;
    }
    // The thread's error queue is made on the first error.
    leave_no_inverse_error();
    ERR_clear_error();
    clear_location();
}

void no_setup(scene &) {}

TEST(AllocationFailure, CreatingObjects) {
    EXPECT_GT(sweep(
                  no_setup, [](scene &s) { return chaum_new(&s.obj[0], s.key); },
                  [](scene &s, int rc) {
                      EXPECT_EQ(rc, 1);
                      EXPECT_EQ(s.obj[0]->state, CHAUM_READY);
                  }),
              0);
}

TEST(AllocationFailure, Requesting) {
    const setup_fn fresh = [](scene &s) { s.obj[0] = new_object(s.key); };
    EXPECT_GT(
        sweep(
            fresh,
            [](scene &s) { return chaum_request(s.obj[0], nullptr, 0, &s.out[0], &s.out_len[0]); },
            expect_positive),
        0);
    EXPECT_GT(sweep(
                  fresh,
                  [](scene &s) {
                      const bytes &serial = fx().serial;
                      return chaum_request(s.obj[0], serial.data(), static_cast<int>(serial.size()),
                                           nullptr, nullptr);
                  },
                  expect_positive),
              0);
}

// A request redraws its blinding factor only when it has no inverse; an old
// error of that kind in the queue must not turn a failed allocation into a
// redraw.
TEST(AllocationFailure, RequestingWithAnOldErrorQueued) {
    EXPECT_GT(sweep(
                  [](scene &s) {
                      s.obj[0] = new_object(s.key);
                      leave_no_inverse_error();
                  },
                  [](scene &s) { return chaum_request(s.obj[0], nullptr, 0, nullptr, nullptr); },
                  expect_positive),
              0);
}

TEST(AllocationFailure, SavingAndLoading) {
    for (const bytes *state : {&fx().requested_state, &fx().holder_state}) {
        EXPECT_GT(
            sweep([state](scene &s) { s.obj[0] = loaded_object(s.key, *state); },
                  [](scene &s) { return chaum_save(s.obj[0], &s.out[0], &s.out_len[0]); },
                  [state](scene &s, int rc) { EXPECT_EQ(bytes(s.out[0], s.out[0] + rc), *state); }),
            0);
        EXPECT_GT(sweep([](scene &s) { s.obj[0] = new_object(s.key); },
                        [state](scene &s) {
                            return chaum_load(s.obj[0], state->data(),
                                              static_cast<int>(state->size()));
                        },
                        expect_positive),
                  0);
    }
    // Into an object that already holds numbers and a serial, reading reuses
    // them.
    sweep([](scene &s) { s.obj[0] = loaded_object(s.key, fx().requested_state); },
          [](scene &s) {
              return chaum_load(s.obj[0], fx().holder_state.data(),
                                static_cast<int>(fx().holder_state.size()));
          },
          expect_positive);
}

TEST(AllocationFailure, UnblindingShowing) {
    EXPECT_GT(sweep([](scene &s) { s.obj[0] = loaded_object(s.key, fx().requested_state); },
                    [](scene &s) {
                        return chaum_unblind(s.obj[0], fx().signature.data(),
                                             static_cast<uint32_t>(fx().signature.size()));
                    },
                    expect_positive),
              0);
    EXPECT_GT(
        sweep([](scene &s) { s.obj[0] = loaded_object(s.key, fx().holder_state); },
              [](scene &s) { return chaum_show(s.obj[0], &s.out[0], &s.out_len[0]); },
              [](scene &s, int rc) { EXPECT_EQ(bytes(s.out[0], s.out[0] + rc), fx().credential); }),
        0);
}

TEST(AllocationFailure, Verifying) {
    const op_fn holder_check = [](scene &s) { return chaum_verify(s.obj[0], nullptr, 0); };
    const op_fn verifier_check = [](scene &s) {
        return chaum_verify(s.obj[0], fx().credential.data(),
                            static_cast<uint32_t>(fx().credential.size()));
    };
    const setup_fn holder = [](scene &s) { s.obj[0] = loaded_object(s.key, fx().holder_state); };
    const setup_fn verifier = [](scene &s) { s.obj[0] = new_object(s.key); };
    EXPECT_GT(sweep(holder, holder_check, expect_positive), 0);
    EXPECT_GT(sweep(verifier, verifier_check,
                    [](scene &s, int rc) {
                        EXPECT_EQ(rc, static_cast<int>(fx().credential.size()));
                        ASSERT_NE(s.obj[0]->serial, nullptr);
                        EXPECT_EQ(bytes(s.obj[0]->serial, s.obj[0]->serial + s.obj[0]->serial_len),
                                  fx().serial);
                    }),
              0);
    EXPECT_GT(sweep(holder, traced(holder_check), expect_positive), 0);
}

TEST(AllocationFailure, CoreReaders) {
    const bytes &number = fx().request;
    EXPECT_GT(sweep(
                  no_setup, [&](scene &s) { return tessera_read_bn(number.data(), &s.number); },
                  expect_positive),
              0);
    const bytes blob = {0, 0, 0, 3, 'a', 'b', 'c'};
    EXPECT_GT(
        sweep(
            no_setup,
            [&](scene &s) { return tessera_read_blob(blob.data(), &s.out[0], &s.out_len[0]); },
            expect_positive),
        0);
    bytes vector = {0, 2};
    vector.insert(vector.end(), fx().request.begin(), fx().request.end());
    vector.insert(vector.end(), fx().signature.begin(), fx().signature.end());
    EXPECT_GT(sweep(
                  no_setup,
                  [&](scene &s) {
                      return tessera_read_bn_vector(vector.data(), &s.vector, &s.vector_count, 1);
                  },
                  expect_positive),
              0);
    const bytes bits = {0, 9, 0xB1, 0x80};
    EXPECT_GT(
        sweep(
            no_setup,
            [&](scene &s) { return tessera_read_bits(bits.data(), &s.out[0], &s.out_len[0], 2); },
            expect_positive),
        0);
}

TEST(AllocationFailure, CoreNumbers) {
    EXPECT_GT(sweep(
                  no_setup,
                  [](scene &s) {
                      s.vector_count = 3;
                      s.vector = tessera_bn_vector_new(s.vector_count);
                      return s.vector != nullptr ? TESSERA_OK : TESSERA_ERR_NOMEM;
                  },
                  expect_positive),
              0);
    const setup_fn with_number = [](scene &s) {
        s.number = BN_new();
        s.bn_ctx = BN_CTX_new();
        if (s.number == nullptr || s.bn_ctx == nullptr)
            std::abort();
    };
    sweep(
        with_number, [](scene &s) { return tessera_random_below(s.number, 1, RSA_get0_n(s.key)); },
        expect_positive);
    EXPECT_GT(sweep(
                  with_number,
                  [](scene &s) {
                      const bytes data = {'x', 'y'};
                      return tessera_hash_to_zn(s.number, RSA_get0_n(s.key), nullptr, data.data(),
                                                static_cast<int>(data.size()), RSA_get0_n(s.key),
                                                s.bn_ctx);
                  },
                  expect_positive),
              0);
}

// Signs the request of |f| on |issuer|. Returns the result, with *right set
// when it is the right signature.
int sign_request(chaum_ctx *issuer, const protocol_fixture &f, bool *right) {
    unsigned char *out = nullptr;
    int len = 0;
    const int rc =
        chaum_sign(issuer, f.request.data(), static_cast<uint32_t>(f.request.size()), &out, &len);
    *right = rc > 0 && bytes(out, out + len) == f.signature;
    OPENSSL_free(out);
    return rc;
}

// Signing on a fresh object (its signing state and blinding made on the
// way), after one signature (the factors squared) and after as many as one
// pair of factors serves (fresh ones drawn), on the fixed key and on a
// 2048-bit one, whose halves run at once on AVX-512 IFMA. A failure may leave
// the factors half moved on; every signature after it on the same object
// must be right all the same, through the next renewal.
TEST(AllocationFailure, SigningFreshCachedAndRenewing) {
    for (int bits : {fixed_bits, both_halves_bits}) {
        const protocol_fixture &f = fixture(bits);
        const op_fn sign = [&f](scene &s) {
            return chaum_sign(s.obj[0], f.request.data(), static_cast<uint32_t>(f.request.size()),
                              &s.out[0], &s.out_len[0]);
        };
        const success_fn right = [&f](scene &s, int rc) {
            EXPECT_EQ(bytes(s.out[0], s.out[0] + rc), f.signature);
        };
        const setup_fn right_after = [&f](scene &s) {
            for (int i = 0; i <= tessera::blinding_renewal; i++) {
                bool ok = false;
                EXPECT_GT(sign_request(s.obj[0], f, &ok), 0) << "signature " << i;
                EXPECT_TRUE(ok) << "signature " << i;
            }
        };
        for (int earlier : {0, 1, tessera::blinding_renewal}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(earlier) +
                         " earlier signatures");
            const long points = sweep(
                [&f, earlier](scene &s) {
                    s.use_key(f.key);
                    s.obj[0] = new_object(s.key);
                    for (int i = 0; i < earlier; i++) {
                        bool ok = false;
                        if (sign_request(s.obj[0], f, &ok) <= 0 || !ok)
                            std::abort();
                    }
                },
                sign, right, right_after);
            EXPECT_GT(points, 0);
        }
    }
}

TEST(AllocationFailure, WholeProtocolOnFixedKey) {
    EXPECT_GT(
        sweep(no_setup, protocol_run,
              [](scene &, int rc) { EXPECT_EQ(rc, static_cast<int>(fx().credential.size())); }),
        0);
}

TEST(AllocationFailure, WholeProtocolTraced) {
    EXPECT_GT(sweep(no_setup, traced(protocol_run), expect_positive), 0);
}

TEST(AllocationFailure, WholeSelfTest) {
    EXPECT_GT(sweep(
                  no_setup, [](scene &) { return chaum_test(selftest_bits); }, expect_positive),
              0);
}

} // namespace

int main(int argc, char **argv) {
    if (!alloc_tracker::install()) {
        std::fprintf(stderr, "the dependency allocated before main\n");
        return 1;
    }
    warm_up();
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::printf("allocation points failed: %ld\n", total_points);
    return status;
}
