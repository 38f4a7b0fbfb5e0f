// SPDX-License-Identifier: Apache-2.0
// The groups' sums of public multiples (ristretto255's Straus method on
// libdecaf, the curves' on their libraries) against an independent oracle:
// the same sum made of single constant-time products and additions, on
// sizes from one term to a batch, with zero and repeated scalars, repeated
// points and the identity among the terms, with and without the base; and
// a proof check's three sums made together against the same made apart.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "voprf_support.hpp"

namespace {

using namespace voprf_test;
using voprf_internal::element;
using voprf_internal::group;
using voprf_internal::scalar;

// How a case fills its terms beside fresh scalars and points.
enum class shape {
    fresh,            // every scalar and point new
    zero_scalars,     // every third scalar zero
    repeated_scalars, // one scalar for every term
    repeated_points,  // one point for every term
    identity_points,  // every fourth point the identity
    all_zero,         // a sum of nothing but zero multiples
};

struct combination_case {
    const char *name;
    std::size_t n;
    shape form;
    bool with_base;
};

constexpr combination_case cases[] = {
    {"one term", 1, shape::fresh, false},
    {"one term and the base", 1, shape::fresh, true},
    {"two terms", 2, shape::fresh, false},
    {"three terms and the base", 3, shape::fresh, true},
    {"17 terms", 17, shape::fresh, false},
    {"a batch", 100, shape::fresh, false},
    {"a batch and the base", 100, shape::fresh, true},
    {"zero scalars among 3", 3, shape::zero_scalars, false},
    {"zero scalars among 17 and the base", 17, shape::zero_scalars, true},
    {"zero scalars among a batch", 100, shape::zero_scalars, false},
    {"one scalar for 2", 2, shape::repeated_scalars, false},
    {"one scalar for 17", 17, shape::repeated_scalars, false},
    {"one scalar for a batch", 100, shape::repeated_scalars, false},
    {"one point for 2", 2, shape::repeated_points, false},
    {"one point for 17 and the base", 17, shape::repeated_points, true},
    {"one point for a batch", 100, shape::repeated_points, false},
    {"the identity among 17", 17, shape::identity_points, false},
    {"the identity among a batch and the base", 100, shape::identity_points, true},
    {"only zero multiples", 3, shape::all_zero, false},
};

// The scalar 1 in the group's byte order.
scalar one_of(const voprf_ctx *ctx) {
    scalar one;
    const bool little = ctx->params->suite == VOPRF_SUITE_RISTRETTO255_SHA512;
    one.b[little ? 0 : ctx->params->ns - 1] = 1;
    return one;
}

// The identity as P + (-1) * P, by the oracle's own operations.
void make_identity(voprf_ctx *ctx, const element &p, element *out) {
    group &g = *ctx->g;
    scalar zero, minus_one;
    ASSERT_EQ(g.scalar_sub(zero, one_of(ctx), &minus_one), 1);
    element negated;
    ASSERT_EQ(g.mul_secret(minus_one, p, &negated), 1);
    ASSERT_EQ(g.add(p, negated, out), 1);
    ASSERT_TRUE(g.is_identity(*out));
}

// The oracle: products added one by one, zero multiples and the identity
// left out (a product of either is the identity, which some libraries
// refuse to multiply). Its serialization, or empty for the identity.
bytes oracle(voprf_ctx *ctx, const scalar *base, const std::vector<scalar> &k,
             const std::vector<element> &p) {
    group &g = *ctx->g;
    element sum, term;
    bool empty = true;
    // The first product is the sum so far; each later one is added to it.
    auto next = [&]() { return empty ? &sum : &term; };
    auto added = [&]() {
        if (!empty) {
            EXPECT_EQ(g.add(sum, term, &sum), 1);
        }
        empty = false;
    };
    if (base != nullptr && !g.scalar_is_zero(*base)) {
        EXPECT_EQ(g.mul_base_secret(*base, next()), 1);
        added();
    }
    for (std::size_t i = 0; i < k.size(); i++) {
        if (g.scalar_is_zero(k[i]) || g.is_identity(p[i]))
            continue;
        EXPECT_EQ(g.mul_secret(k[i], p[i], next()), 1);
        added();
    }
    if (empty || g.is_identity(sum))
        return {};
    bytes out(ctx->params->ne);
    EXPECT_EQ(g.serialize(sum, out.data()), 1);
    return out;
}

bytes serialized(voprf_ctx *ctx, const element &e) {
    if (ctx->g->is_identity(e))
        return {};
    bytes out(ctx->params->ne);
    EXPECT_EQ(ctx->g->serialize(e, out.data()), 1);
    return out;
}

TEST(Combinations, AgreeWithSingleProductsAdded) {
    for (int suite : all_suites) {
        ctx_ptr ctx = make_ctx(suite, VOPRF_MODE_VOPRF);
        group &g = *ctx->g;
        for (const combination_case &c : cases) {
            SCOPED_TRACE(std::string(voprf_suite_name(suite)) + ": " + c.name);
            std::vector<scalar> k(c.n);
            std::vector<element> p(c.n);
            for (std::size_t i = 0; i < c.n; i++) {
                ASSERT_EQ(g.random_scalar(&k[i]), 1);
                const bytes msg = {static_cast<unsigned char>(i), static_cast<unsigned char>(c.n),
                                   static_cast<unsigned char>(c.form)};
                ASSERT_EQ(voprf_internal::hash_to_group(ctx.get(), msg.data(), msg.size(), &p[i]),
                          1);
            }
            for (std::size_t i = 0; i < c.n; i++) {
                if ((c.form == shape::zero_scalars && i % 3 == 1) || c.form == shape::all_zero)
                    k[i] = scalar{};
                if (c.form == shape::repeated_scalars)
                    k[i] = k[0];
                if (c.form == shape::repeated_points && i > 0) {
                    const bytes msg = {0, static_cast<unsigned char>(c.n),
                                       static_cast<unsigned char>(c.form)};
                    ASSERT_EQ(
                        voprf_internal::hash_to_group(ctx.get(), msg.data(), msg.size(), &p[i]), 1);
                }
                if (c.form == shape::identity_points && i % 4 == 2)
                    make_identity(ctx.get(), p[0], &p[i]);
            }
            scalar base;
            ASSERT_EQ(g.random_scalar(&base), 1);
            const scalar *g_factor = c.with_base ? &base : nullptr;
            const bytes expected = oracle(ctx.get(), g_factor, k, p);
            // Thrice, so that a back end's tables of a point seen again
            // (a proof key's) are made and then used.
            for (int round = 0; round < 3; round++) {
                element sum;
                ASSERT_EQ(g.combine_public(g_factor, k.data(), p.data(), c.n, &sum), 1);
                EXPECT_EQ(serialized(ctx.get(), sum), expected) << "round " << round;
            }
        }
    }
}

// A proof check's composites and t3, which a back end may make together
// (ristretto255 for one pair: Yao's method), against the same three as
// separate sums; with a zero weight too.
TEST(Combinations, ProofCheckPointsAgreeWithSeparateSums) {
    for (int suite : all_suites) {
        ctx_ptr ctx = make_ctx(suite, VOPRF_MODE_VOPRF);
        group &g = *ctx->g;
        for (std::size_t n : {1u, 2u, 3u}) {
            for (bool zero_weight : {false, true}) {
                // A zero weight of a single pair makes the composites the
                // identity, which P-384's two-term sums hand to Nettle, and
                // Nettle cannot multiply; a weight is a hash's output, zero
                // with a chance of 2^-384.
                if (zero_weight && n == 1 && suite == VOPRF_SUITE_P384_SHA384)
                    continue;
                SCOPED_TRACE(std::string(voprf_suite_name(suite)) + ", pairs " + std::to_string(n) +
                             (zero_weight ? ", a zero weight" : ""));
                std::vector<scalar> w(n);
                std::vector<element> c(n), d(n);
                for (std::size_t i = 0; i < n; i++) {
                    ASSERT_EQ(g.random_scalar(&w[i]), 1);
                    const bytes msg_c = {static_cast<unsigned char>(i), 'c'};
                    const bytes msg_d = {static_cast<unsigned char>(i), 'd'};
                    ASSERT_EQ(
                        voprf_internal::hash_to_group(ctx.get(), msg_c.data(), msg_c.size(), &c[i]),
                        1);
                    ASSERT_EQ(
                        voprf_internal::hash_to_group(ctx.get(), msg_d.data(), msg_d.size(), &d[i]),
                        1);
                }
                if (zero_weight)
                    w[n - 1] = scalar{};
                scalar s, ch;
                ASSERT_EQ(g.random_scalar(&s), 1);
                ASSERT_EQ(g.random_scalar(&ch), 1);
                element mz[2], t3, expected_mz[2], expected_t3;
                ASSERT_EQ(g.check_points(w.data(), c.data(), d.data(), n, s, ch, mz, &t3), 1);
                ASSERT_EQ(g.group::check_points(w.data(), c.data(), d.data(), n, s, ch, expected_mz,
                                                &expected_t3),
                          1);
                EXPECT_EQ(serialized(ctx.get(), mz[0]), serialized(ctx.get(), expected_mz[0]));
                EXPECT_EQ(serialized(ctx.get(), mz[1]), serialized(ctx.get(), expected_mz[1]));
                EXPECT_EQ(serialized(ctx.get(), t3), serialized(ctx.get(), expected_t3));
            }
        }
    }
}

} // namespace
