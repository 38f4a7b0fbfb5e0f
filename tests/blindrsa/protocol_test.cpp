// SPDX-License-Identifier: Apache-2.0
// The protocol between separate parties on every variant, the saved client
// state, and what each step refuses: wrong sizes, numbers not below n, the
// wrong info, message or key, cut, extended and foreign saved states, the
// RFC's distinct blinding failures and a faulty private-key computation or
// blinding; and the issuer's blinding, which moves on with every signature
// and never shows in one.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include "blindrsa_impl.hpp"
#include "support.hpp"

namespace {

using namespace blindrsa_test;

const bytes message = {'t', 'o', 'k', 'e', 'n'};
const bytes epoch_a = {'e', 'p', 'o', 'c', 'h', '-', '1'};
const bytes epoch_b = {'e', 'p', 'o', 'c', 'h', '-', '2'};

// The issuer key of a variant: any RSA key for RSABSSA, safe primes for
// RSAPBSSA.
EVP_PKEY *issuer_key(int variant) {
    return is_partial(variant) ? fixed_key("pbrsa-1024") : fixed_key("rsa-1024");
}

bytes info_of(int variant) {
    return is_partial(variant) ? epoch_a : bytes{};
}

int verify(blindrsa_ctx *ctx, const bytes &input, const bytes &info, const bytes &sig) {
    return blindrsa_verify(ctx, input.data(), input.size(), info.data(), info.size(), sig.data(),
                           sig.size());
}

// The blind signature on |blinded| with the whole private exponent d =
// e^-1 mod (p - 1)(q - 1): no CRT, no blinding, separate arithmetic.
bytes whole_exponent_signature(const blindrsa_ctx *ctx, const BIGNUM *e, const bytes &blinded) {
    tessera::bn_ctx_ptr bn_ctx(BN_CTX_new());
    bn_ptr p1(BN_dup(ctx->p.get())), q1(BN_dup(ctx->q.get())), phi(BN_new()), d(BN_new()),
        s(BN_new());
    bn_ptr m(BN_bin2bn(blinded.data(), static_cast<int>(blinded.size()), nullptr));
    EXPECT_TRUE(BN_sub_word(p1.get(), 1) == 1 && BN_sub_word(q1.get(), 1) == 1 &&
                BN_mul(phi.get(), p1.get(), q1.get(), bn_ctx.get()) == 1 &&
                BN_mod_inverse(d.get(), e, phi.get(), bn_ctx.get()) != nullptr &&
                BN_mod_exp(s.get(), m.get(), d.get(), ctx->n.get(), bn_ctx.get()) == 1);
    return bn_bytes(s.get(), ctx->k);
}

// The blinding's current r^-1, out of its Montgomery form.
bytes blinding_inverse(const blindrsa_ctx *ctx, const tessera::blinding_factors &b) {
    bn_ptr x(BN_new());
    tessera::bn_ctx_ptr bn_ctx(BN_CTX_new());
    EXPECT_TRUE(b.ready() &&
                BN_from_montgomery(x.get(), b.r_inv.get(), ctx->mont_n.get(), bn_ctx.get()) == 1);
    return bn_bytes(x.get(), ctx->k);
}

bool is_square_of(const bytes &x, const bytes &y, const BIGNUM *n) {
    tessera::bn_ctx_ptr bn_ctx(BN_CTX_new());
    bn_ptr a = test_support::bn_from(x), b = test_support::bn_from(y), sq(BN_new());
    return BN_mod_sqr(sq.get(), b.get(), n, bn_ctx.get()) == 1 && BN_cmp(sq.get(), a.get()) == 0;
}

int sign(blindrsa_ctx *ctx, const bytes &blinded, const bytes &info, bytes *out) {
    int rc = 0;
    *out = collect(&rc, [&](unsigned char **buf, int *len) {
        return blindrsa_blind_sign(ctx, blinded.data(), blinded.size(), info.data(), info.size(),
                                   buf, len);
    });
    return rc;
}

class EveryVariant : public ::testing::TestWithParam<int> {};

// Client, issuer and verifier each on a context of their own, the client on
// the public key only; the signature is one a plain PSS verifier accepts.
TEST_P(EveryVariant, RoundTripBetweenSeparateParties) {
    const int v = GetParam();
    const pkey_ptr pub = public_part(issuer_key(v));
    const run_bytes run = protocol_run(issuer_key(v), pub.get(), v, message, info_of(v));
    const int k = blindrsa_modulus_len(make_ctx(pub.get(), v).get());
    EXPECT_EQ(run.blinded.size(), static_cast<size_t>(k));
    EXPECT_EQ(run.sig.size(), static_cast<size_t>(k));
    const bool randomized = v == BLINDRSA_RSABSSA_SHA384_PSS_RANDOMIZED ||
                            v == BLINDRSA_RSABSSA_SHA384_PSSZERO_RANDOMIZED ||
                            v == BLINDRSA_RSAPBSSA_SHA384_PSS_RANDOMIZED ||
                            v == BLINDRSA_RSAPBSSA_SHA384_PSSZERO_RANDOMIZED;
    EXPECT_EQ(run.prepared.size(), message.size() + (randomized ? BLINDRSA_PREFIX_LEN : 0));
    EXPECT_TRUE(std::equal(message.begin(), message.end(), run.prepared.end() - 5));
    ctx_ptr verifier = make_ctx(pub.get(), v);
    EXPECT_EQ(verify(verifier.get(), run.prepared, info_of(v), run.sig), 1);
}

// Two runs on one message: fresh r (and prefix or salt) make unlinkable
// messages; only PSSZERO-Deterministic gives the same signature twice.
TEST_P(EveryVariant, FreshDrawsEveryRun) {
    const int v = GetParam();
    const run_bytes a = protocol_run(issuer_key(v), issuer_key(v), v, message, info_of(v));
    const run_bytes b = protocol_run(issuer_key(v), issuer_key(v), v, message, info_of(v));
    EXPECT_NE(a.blinded, b.blinded);
    const bool deterministic_signature = v == BLINDRSA_RSABSSA_SHA384_PSSZERO_DETERMINISTIC ||
                                         v == BLINDRSA_RSAPBSSA_SHA384_PSSZERO_DETERMINISTIC;
    EXPECT_EQ(a.sig == b.sig, deterministic_signature);
}

// A state saved after blinding and loaded into a fresh context finalizes as
// the original does, and saves back to the same bytes.
TEST_P(EveryVariant, SavedStateFinalizesElsewhere) {
    const int v = GetParam();
    const run_bytes run = protocol_run(issuer_key(v), issuer_key(v), v, message, info_of(v));
    ctx_ptr other = make_ctx(public_part(issuer_key(v)).get(), v);
    blindrsa_state *raw = nullptr;
    ASSERT_EQ(blindrsa_state_load(other.get(), run.saved.data(), run.saved.size(), &raw),
              static_cast<int>(run.saved.size()));
    state_ptr state(raw);
    int rc = 0;
    EXPECT_EQ(collect(&rc, [&](unsigned char **buf,
                               int *len) { return blindrsa_state_save(state.get(), buf, len); }),
              run.saved);
    const bytes sig = collect(&rc, [&](unsigned char **buf, int *len) {
        return blindrsa_finalize(other.get(), state.get(), run.blind_sig.data(),
                                 run.blind_sig.size(), buf, len);
    });
    EXPECT_EQ(sig, run.sig);
    size_t len = 0;
    const unsigned char *kept = blindrsa_state_message(state.get(), &len);
    EXPECT_EQ(bytes(kept, kept + len), run.prepared);
}

INSTANTIATE_TEST_SUITE_P(Variants, EveryVariant, ::testing::ValuesIn(all_variants),
                         [](const ::testing::TestParamInfo<int> &info) {
                             std::string name = blindrsa_variant_name(info.param);
                             for (char &c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

// A fixed run on the partially blind key, for the refusal tables.
struct fixed_run {
    int variant = BLINDRSA_RSAPBSSA_SHA384_PSS_RANDOMIZED;
    run_bytes run =
        protocol_run(fixed_key("pbrsa-1024"), fixed_key("pbrsa-1024"), variant, message, epoch_a);
};
const fixed_run &fixed() {
    static const fixed_run *run = new fixed_run;
    return *run;
}

bytes flipped(bytes b, size_t at) {
    b[at] ^= 0x01;
    return b;
}

bytes n_bytes(EVP_PKEY *key, int variant, long add) {
    ctx_ptr ctx = make_ctx(key, variant);
    bn_ptr x(BN_dup(ctx->n.get()));
    if (add >= 0)
        BN_add_word(x.get(), static_cast<BN_ULONG>(add));
    else
        BN_sub_word(x.get(), static_cast<BN_ULONG>(-add));
    return bn_bytes(x.get(), ctx->k);
}

TEST(Refusals, BlindSign) {
    const fixed_run &f = fixed();
    EVP_PKEY *key = fixed_key("pbrsa-1024");
    const bytes &blinded = f.run.blinded;
    struct row {
        const char *name;
        bytes input;
        bytes info;
        int expected;
    };
    const row rows[] = {
        {"one byte short", bytes(blinded.begin(), blinded.end() - 1), epoch_a,
         BLINDRSA_ERR_UNEXPECTED_SIZE},
        {"one byte long",
         [&] {
             bytes b = blinded;
             b.push_back(0);
             return b;
         }(),
         epoch_a, BLINDRSA_ERR_UNEXPECTED_SIZE},
        {"half", bytes(blinded.begin(), blinded.begin() + blinded.size() / 2), epoch_a,
         BLINDRSA_ERR_UNEXPECTED_SIZE},
        {"n itself", n_bytes(key, f.variant, 0), epoch_a, BLINDRSA_ERR_OUT_OF_RANGE},
        {"n + 1", n_bytes(key, f.variant, 1), epoch_a, BLINDRSA_ERR_OUT_OF_RANGE},
        {"all 0xFF", bytes(blinded.size(), 0xFF), epoch_a, BLINDRSA_ERR_OUT_OF_RANGE},
        {"n - 1 signs", n_bytes(key, f.variant, -1), epoch_a, static_cast<int>(blinded.size())},
        {"zero signs", bytes(blinded.size(), 0), epoch_a, static_cast<int>(blinded.size())},
        {"a factor of n signs",
         bn_bytes(make_ctx(key, f.variant)->p.get(), static_cast<int>(blinded.size())), epoch_a,
         static_cast<int>(blinded.size())},
    };
    ctx_ptr issuer = make_ctx(key, f.variant);
    blindrsa_internal::exponents x{};
    ASSERT_EQ(
        blindrsa_internal::exponents_for(issuer.get(), epoch_a.data(), epoch_a.size(), false, &x),
        1);
    for (const row &r : rows) {
        int rc = 0;
        tessera_clear_thread_error();
        const bytes out = collect(&rc, [&](unsigned char **buf, int *len) {
            return blindrsa_blind_sign(issuer.get(), r.input.data(), r.input.size(), r.info.data(),
                                       r.info.size(), buf, len);
        });
        EXPECT_EQ(rc, r.expected) << r.name;
        EXPECT_EQ(tessera_thread_error(nullptr, nullptr), r.expected < 0 ? 1 : 0) << r.name;
        if (r.expected > 0) {
            EXPECT_EQ(out, whole_exponent_signature(issuer.get(), x.e, r.input)) << r.name;
        }
    }
    // A public key cannot sign, and info is refused under RSABSSA.
    ctx_ptr public_only = make_ctx(public_part(key).get(), f.variant);
    unsigned char *out = nullptr;
    EXPECT_EQ(blindrsa_blind_sign(public_only.get(), blinded.data(), blinded.size(), epoch_a.data(),
                                  epoch_a.size(), &out, nullptr),
              BLINDRSA_ERR_INVALID_KEY);
    ctx_ptr plain = make_ctx(key, BLINDRSA_RSABSSA_SHA384_PSS_RANDOMIZED);
    EXPECT_EQ(blindrsa_blind_sign(plain.get(), blinded.data(), blinded.size(), epoch_a.data(),
                                  epoch_a.size(), &out, nullptr),
              BLINDRSA_ERR_VARIANT);
    EXPECT_EQ(out, nullptr);
}

// Signed under another info, the blind signature does not finalize; the
// finalized signature verifies under its own info, message and key only.
TEST(Refusals, WrongInfoMessageOrKey) {
    const fixed_run &f = fixed();
    EVP_PKEY *key = fixed_key("pbrsa-1024");
    ctx_ptr ctx = make_ctx(key, f.variant);
    int rc = 0;
    const bytes other_sig = collect(&rc, [&](unsigned char **buf, int *len) {
        return blindrsa_blind_sign(ctx.get(), f.run.blinded.data(), f.run.blinded.size(),
                                   epoch_b.data(), epoch_b.size(), buf, len);
    });
    ASSERT_GT(rc, 0);
    blindrsa_state *raw = nullptr;
    ASSERT_GT(blindrsa_state_load(ctx.get(), f.run.saved.data(), f.run.saved.size(), &raw), 0);
    state_ptr state(raw);
    unsigned char *out = nullptr;
    EXPECT_EQ(blindrsa_finalize(ctx.get(), state.get(), other_sig.data(), other_sig.size(), &out,
                                nullptr),
              BLINDRSA_ERR_INVALID_SIGNATURE);
    EXPECT_EQ(out, nullptr);

    struct row {
        const char *name;
        bytes input, info, sig;
        int expected;
    };
    const bytes &sig = f.run.sig;
    const row rows[] = {
        {"as issued", f.run.prepared, epoch_a, sig, 1},
        {"other info", f.run.prepared, epoch_b, sig, 0},
        {"no info", f.run.prepared, {}, sig, 0},
        {"message changed", flipped(f.run.prepared, f.run.prepared.size() - 1), epoch_a, sig, 0},
        {"prefix dropped", message, epoch_a, sig, 0},
        {"signature changed", f.run.prepared, epoch_a, flipped(sig, sig.size() - 1), 0},
        {"signature cut", f.run.prepared, epoch_a, bytes(sig.begin(), sig.end() - 1), 0},
        {"signature extended", f.run.prepared, epoch_a,
         [&] {
             bytes b = sig;
             b.insert(b.begin(), 0);
             return b;
         }(),
         0},
        {"signature n", f.run.prepared, epoch_a, n_bytes(key, f.variant, 0), 0},
        {"signature zero", f.run.prepared, epoch_a, bytes(sig.size(), 0), 0},
    };
    for (const row &r : rows)
        EXPECT_EQ(verify(ctx.get(), r.input, r.info, r.sig), r.expected) << r.name;
    // Another key of the same size, and the same key under RSABSSA.
    ctx_ptr other_key = make_ctx(fixed_key("rsa-1024"), BLINDRSA_RSAPBSSA_SHA384_PSS_RANDOMIZED);
    EXPECT_EQ(verify(other_key.get(), f.run.prepared, epoch_a, sig), 0);
    ctx_ptr plain = make_ctx(key, BLINDRSA_RSABSSA_SHA384_PSS_RANDOMIZED);
    EXPECT_EQ(verify(plain.get(), f.run.prepared, {}, sig), 0);
}

TEST(Refusals, FinalizeSizesAndForeignStates) {
    const fixed_run &f = fixed();
    ctx_ptr ctx = make_ctx(fixed_key("pbrsa-1024"), f.variant);
    blindrsa_state *raw = nullptr;
    ASSERT_GT(blindrsa_state_load(ctx.get(), f.run.saved.data(), f.run.saved.size(), &raw), 0);
    state_ptr state(raw);
    unsigned char *out = nullptr;
    const bytes &bs = f.run.blind_sig;
    EXPECT_EQ(blindrsa_finalize(ctx.get(), state.get(), bs.data(), bs.size() - 1, &out, nullptr),
              BLINDRSA_ERR_UNEXPECTED_SIZE);
    const bytes changed = flipped(bs, 0);
    EXPECT_EQ(
        blindrsa_finalize(ctx.get(), state.get(), changed.data(), changed.size(), &out, nullptr),
        BLINDRSA_ERR_INVALID_SIGNATURE);
    ctx_ptr other_variant =
        make_ctx(fixed_key("pbrsa-1024"), BLINDRSA_RSAPBSSA_SHA384_PSS_DETERMINISTIC);
    EXPECT_EQ(
        blindrsa_finalize(other_variant.get(), state.get(), bs.data(), bs.size(), &out, nullptr),
        BLINDRSA_ERR_KEY_MISMATCH);
    ctx_ptr other_key = make_ctx(fixed_key("rsa-1024"), f.variant);
    EXPECT_EQ(blindrsa_finalize(other_key.get(), state.get(), bs.data(), bs.size(), &out, nullptr),
              BLINDRSA_ERR_KEY_MISMATCH);
    EXPECT_EQ(out, nullptr);
}

// Every cut of a saved state is refused, as are bytes beyond it, a state of
// another key or variant, and damaged fields; a refused load leaves the slot.
TEST(SavedState, RefusedWhenCutExtendedOrForeign) {
    const fixed_run &f = fixed();
    const bytes &saved = f.run.saved;
    ctx_ptr ctx = make_ctx(fixed_key("pbrsa-1024"), f.variant);
    const int k = ctx->k;
    blindrsa_state *untouched = nullptr;
    for (size_t len = 0; len < saved.size(); len++) {
        const int rc = blindrsa_state_load(ctx.get(), saved.data(), len, &untouched);
        EXPECT_TRUE(rc == TESSERA_ERR_TOO_SMALL) << "cut at " << len << ": " << rc;
    }
    EXPECT_EQ(untouched, nullptr);

    const size_t inv_at = 36;
    bytes zero_inv = saved;
    std::fill(zero_inv.begin() + inv_at, zero_inv.begin() + inv_at + k, 0);
    bytes n_inv = saved;
    const bytes n = n_bytes(fixed_key("pbrsa-1024"), f.variant, 0);
    std::copy(n.begin(), n.end(), n_inv.begin() + inv_at);
    bytes longer_message = saved;
    longer_message[inv_at + k + 4 + epoch_a.size() + 3] += 1;
    struct row {
        const char *name;
        bytes input;
        int expected;
    };
    const row rows[] = {
        {"one byte beyond",
         [&] {
             bytes b = saved;
             b.push_back(0);
             return b;
         }(),
         TESSERA_ERR_TOO_LARGE},
        {"unknown format",
         [&] {
             bytes b = saved;
             b[0] = 2;
             return b;
         }(),
         TESSERA_ERR_CORRUPT},
        {"other variant",
         [&] {
             bytes b = saved;
             b[1] = 7;
             return b;
         }(),
         BLINDRSA_ERR_KEY_MISMATCH},
        {"other key id", flipped(saved, 2 + 31), BLINDRSA_ERR_KEY_MISMATCH},
        {"other modulus length", flipped(saved, 35), BLINDRSA_ERR_KEY_MISMATCH},
        {"inverse zero", zero_inv, TESSERA_ERR_CORRUPT},
        {"inverse n", n_inv, TESSERA_ERR_CORRUPT},
        {"message length past the end", longer_message, TESSERA_ERR_TOO_SMALL},
    };
    for (const row &r : rows) {
        EXPECT_EQ(blindrsa_state_load(ctx.get(), r.input.data(), r.input.size(), &untouched),
                  r.expected)
            << r.name;
    }
    EXPECT_EQ(untouched, nullptr);
    ctx_ptr other_key = make_ctx(fixed_key("rsa-1024"), f.variant);
    EXPECT_EQ(blindrsa_state_load(other_key.get(), saved.data(), saved.size(), &untouched),
              BLINDRSA_ERR_KEY_MISMATCH);
}

// The RFC's "invalid input" (m shares a factor with n) and "blinding error"
// (r does) come back as distinct codes and leave nothing behind.
TEST(Blinding, DistinctFailuresForMessageAndFactor) {
    EVP_PKEY *key = fixed_key("rsa-1024");
    ctx_ptr ctx = make_ctx(key, BLINDRSA_RSABSSA_SHA384_PSS_DETERMINISTIC);
    bn_ptr p(BN_dup(ctx->p.get())), one(BN_new()), z(BN_new()), inv(BN_new());
    ASSERT_EQ(BN_one(one.get()), 1);
    blindrsa_internal::exponents x{ctx->e.get(), nullptr, nullptr, nullptr};
    blindrsa_internal::fixed_draws draws{nullptr, nullptr, p.get()};
    blindrsa_internal::set_fixed_draws(ctx.get(), &draws);
    EXPECT_EQ(blindrsa_internal::blind_number(ctx.get(), x, one.get(), z.get(), inv.get()),
              BLINDRSA_ERR_INVALID_BLIND);
    draws.r = one.get();
    EXPECT_EQ(blindrsa_internal::blind_number(ctx.get(), x, p.get(), z.get(), inv.get()),
              BLINDRSA_ERR_INVALID_INPUT);
    // Through the C call, a factor as r fails the blind and allocates nothing.
    draws.r = p.get();
    blindrsa_state *state = nullptr;
    unsigned char *out = nullptr;
    EXPECT_EQ(blindrsa_blind(ctx.get(), message.data(), message.size(), nullptr, 0, &state, &out,
                             nullptr),
              BLINDRSA_ERR_INVALID_BLIND);
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(out, nullptr);
    EXPECT_STRNE(blindrsa_error_message(BLINDRSA_ERR_INVALID_BLIND),
                 blindrsa_error_message(BLINDRSA_ERR_INVALID_INPUT));
}

// Every signature moves the blinding factor on, a fresh draw at least once
// per renewal span, and none of that shows in the result, which equals the
// whole-exponent signature every time. Under RSAPBSSA each derived key has a
// blinding of its own and the context's own key none.
TEST(Signing, BlindingMovesOnAndLeavesTheResultAlone) {
    constexpr int signatures = tessera::blinding_renewal + 2;
    for (int v :
         {BLINDRSA_RSABSSA_SHA384_PSS_RANDOMIZED, BLINDRSA_RSAPBSSA_SHA384_PSS_RANDOMIZED}) {
        SCOPED_TRACE(blindrsa_variant_name(v));
        EVP_PKEY *key = fixed_key("pbrsa-1024");
        ctx_ptr issuer = make_ctx(key, v);
        const run_bytes run = protocol_run(key, key, v, message, info_of(v));
        blindrsa_internal::exponents x{};
        ASSERT_EQ(blindrsa_internal::exponents_for(issuer.get(), info_of(v).data(),
                                                   info_of(v).size(), true, &x),
                  1);
        const bytes expected = whole_exponent_signature(issuer.get(), x.e, run.blinded);
        std::vector<bytes> inverses;
        int fresh_draws = 0;
        for (int i = 0; i < signatures; i++) {
            bytes blind_sig;
            ASSERT_EQ(sign(issuer.get(), run.blinded, info_of(v), &blind_sig), issuer->k);
            ASSERT_EQ(blind_sig, expected) << "signature " << i;
            const bytes inv = blinding_inverse(issuer.get(), *x.blinding);
            EXPECT_EQ(std::count(inverses.begin(), inverses.end(), inv), 0) << "signature " << i;
            if (!inverses.empty() && !is_square_of(inv, inverses.back(), issuer->n.get()))
                fresh_draws++;
            inverses.push_back(inv);
        }
        EXPECT_GE(fresh_draws, 1);
        if (is_partial(v)) {
            EXPECT_FALSE(issuer->blinding.ready());
            bytes blind_sig;
            ASSERT_EQ(sign(issuer.get(), run.blinded, epoch_b, &blind_sig), issuer->k);
            blindrsa_internal::exponents other{};
            ASSERT_EQ(blindrsa_internal::exponents_for(issuer.get(), epoch_b.data(), epoch_b.size(),
                                                       true, &other),
                      1);
            EXPECT_NE(other.blinding, x.blinding);
            EXPECT_EQ(std::count(inverses.begin(), inverses.end(),
                                 blinding_inverse(issuer.get(), *other.blinding)),
                      0);
        }
    }
}

// A fault in a private-key number or in the blinding is caught by the check
// of the result: the issuer sends nothing that would give away a factor. A
// faulty blinding is dropped, so the next signature is right again; a faulty
// key stays faulty.
TEST(Signing, FaultsNeverLeave) {
    using corrupt_fn = void (*)(blindrsa_ctx *, const blindrsa_internal::exponents &);
    struct row {
        const char *name;
        int variant;
        corrupt_fn corrupt;
        bool recovers;
    };
    const corrupt_fn dp_off = [](blindrsa_ctx *, const blindrsa_internal::exponents &x) {
        BN_add_word(const_cast<BIGNUM *>(x.dp), 2);
    };
    const corrupt_fn dq_off = [](blindrsa_ctx *, const blindrsa_internal::exponents &x) {
        BN_add_word(const_cast<BIGNUM *>(x.dq), 2);
    };
    const corrupt_fn factor_off = [](blindrsa_ctx *, const blindrsa_internal::exponents &x) {
        BN_add_word(x.blinding->r_e.get(), 1);
    };
    const corrupt_fn inverse_off = [](blindrsa_ctx *, const blindrsa_internal::exponents &x) {
        BN_add_word(x.blinding->r_inv.get(), 1);
    };
    const corrupt_fn coefficient_off = [](blindrsa_ctx *ctx, const blindrsa_internal::exponents &) {
        BN_add_word(ctx->crt.crt_p.get(), 1);
    };
    constexpr int plain = BLINDRSA_RSABSSA_SHA384_PSS_RANDOMIZED;
    constexpr int partial = BLINDRSA_RSAPBSSA_SHA384_PSS_RANDOMIZED;
    const row rows[] = {
        {"dp off by two", plain, dp_off, false},
        {"derived dq off by two", partial, dq_off, false},
        {"blinding factor r^e off by one", plain, factor_off, true},
        {"blinding inverse of a derived key off by one", partial, inverse_off, true},
        {"CRT coefficient off by one", plain, coefficient_off, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        EVP_PKEY *key = fixed_key("pbrsa-1024");
        ctx_ptr issuer = make_ctx(key, r.variant);
        const bytes &info = info_of(r.variant);
        const run_bytes run = protocol_run(key, key, r.variant, message, info);
        bytes out;
        ASSERT_EQ(sign(issuer.get(), run.blinded, info, &out), issuer->k);
        blindrsa_internal::exponents x{};
        ASSERT_EQ(
            blindrsa_internal::exponents_for(issuer.get(), info.data(), info.size(), true, &x), 1);
        r.corrupt(issuer.get(), x);
        tessera_clear_thread_error();
        unsigned char *buf = nullptr;
        EXPECT_EQ(blindrsa_blind_sign(issuer.get(), run.blinded.data(), run.blinded.size(),
                                      info.data(), info.size(), &buf, nullptr),
                  BLINDRSA_ERR_SIGNING_FAILURE);
        EXPECT_EQ(buf, nullptr);
        EXPECT_EQ(tessera_thread_error(nullptr, nullptr), 1);
        const int again = sign(issuer.get(), run.blinded, info, &out);
        if (r.recovers) {
            EXPECT_EQ(again, issuer->k);
            EXPECT_EQ(out, run.blind_sig);
        } else {
            EXPECT_EQ(again, BLINDRSA_ERR_SIGNING_FAILURE);
        }
    }
}

TEST(Contexts, RefuseUnusableKeysAndVariants) {
    blindrsa_ctx *ctx = nullptr;
    EXPECT_EQ(blindrsa_new(&ctx, fixed_key("rsa-1024"), 0), BLINDRSA_ERR_VARIANT);
    EXPECT_EQ(blindrsa_new(&ctx, fixed_key("rsa-1024"), 9), BLINDRSA_ERR_VARIANT);
    EXPECT_EQ(blindrsa_new(&ctx, fixed_key("rsa-768"), 1), TESSERA_ERR_KEY_TOO_SMALL);
    EXPECT_EQ(blindrsa_new(nullptr, fixed_key("rsa-1024"), 1), TESSERA_ERR_NULL);
    EXPECT_EQ(blindrsa_new(&ctx, nullptr, 1), TESSERA_ERR_NULL);
    // The partially blind variants split the modulus into two whole halves.
    EXPECT_EQ(blindrsa_new(&ctx, fixed_key("rsa-1025"), BLINDRSA_RSAPBSSA_SHA384_PSS_RANDOMIZED),
              BLINDRSA_ERR_INVALID_KEY);
    EXPECT_EQ(ctx, nullptr);
    // Signing joins the CRT halves of two primes: a private key of three is
    // refused, and its public part still serves clients and verifiers.
    EXPECT_EQ(blindrsa_new(&ctx, fixed_key("rsa3-2048"), 1), BLINDRSA_ERR_INVALID_KEY);
    EXPECT_EQ(ctx, nullptr);
    const pkey_ptr three_primes_public = public_part(fixed_key("rsa3-2048"));
    EXPECT_EQ(blindrsa_new(&ctx, three_primes_public.get(), 1), TESSERA_OK);
    blindrsa_free(ctx);
}

// A modulus of 8j + 1 bits encodes into one byte less than it holds; the
// whole protocol works on one all the same.
TEST(Protocol, ModulusOneBitPastAByte) {
    const run_bytes run = protocol_run(fixed_key("rsa-1025"), fixed_key("rsa-1025"),
                                       BLINDRSA_RSABSSA_SHA384_PSS_RANDOMIZED, message, {});
    EXPECT_EQ(run.sig.size(), 129u);
}

TEST(Keys, GeneratedKeysHaveSafePrimes) {
    int rc = 0;
    pkey_ptr key(blindrsa_internal::generate_safe_prime_key(512, &rc));
    ASSERT_TRUE(key) << rc;
    // Too small for a context, so the factors come straight from the key.
    BIGNUM *p = nullptr, *q = nullptr, *n = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), "rsa-factor1", &p), 1);
    ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), "rsa-factor2", &q), 1);
    ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), "n", &n), 1);
    bn_ptr pp(p), qq(q), nn(n);
    EXPECT_EQ(BN_num_bits(n), 512);
    tessera::bn_ctx_ptr bn_ctx(BN_CTX_new());
    for (BIGNUM *prime : {p, q}) {
        bn_ptr half(BN_dup(prime));
        BN_rshift1(half.get(), half.get());
        EXPECT_EQ(BN_check_prime(prime, bn_ctx.get(), nullptr), 1);
        EXPECT_EQ(BN_check_prime(half.get(), bn_ctx.get(), nullptr), 1);
    }
    EXPECT_NE(BN_cmp(p, q), 0);
    EVP_PKEY *made = nullptr;
    EXPECT_EQ(blindrsa_generate_key(&made, 1000), TESSERA_ERR_KEY_TOO_SMALL);
    EXPECT_EQ(blindrsa_generate_key(&made, 8192), TESSERA_ERR_TOO_LARGE);
    EXPECT_EQ(made, nullptr);
}

// Contexts of their own on one shared key, on several threads at once (run
// under the tsan preset too).
TEST(Threads, ContextsShareOneKey) {
    constexpr int threads = 4;
    constexpr int runs = 3;
    EVP_PKEY *key = fixed_key("pbrsa-1024");
    std::atomic<int> verified{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([&, t] {
            const int v = t % 2 == 0 ? BLINDRSA_RSABSSA_SHA384_PSS_RANDOMIZED
                                     : BLINDRSA_RSAPBSSA_SHA384_PSS_RANDOMIZED;
            for (int i = 0; i < runs; i++) {
                const run_bytes run = protocol_run(key, key, v, message, info_of(v));
                ctx_ptr verifier = make_ctx(key, v);
                if (verify(verifier.get(), run.prepared, info_of(v), run.sig) == 1)
                    verified++;
            }
        });
    }
    for (std::thread &t : pool)
        t.join();
    EXPECT_EQ(verified.load(), threads * runs);
}

TEST(Messages, EveryCodeHasItsOwnText) {
    for (int code = BLINDRSA_ERR_FIRST; code >= BLINDRSA_ERR_LAST; code--)
        for (int other = code - 1; other >= BLINDRSA_ERR_LAST; other--)
            EXPECT_STRNE(blindrsa_error_message(code), blindrsa_error_message(other));
    EXPECT_STREQ(blindrsa_error_message(TESSERA_ERR_NOMEM), "out of memory");
    EXPECT_STREQ(blindrsa_error_message(-100), "unknown_error");
    EXPECT_STREQ(blindrsa_error_message(-111), "unknown_error");
}

} // namespace
