// SPDX-License-Identifier: Apache-2.0
// The DLEQ proofs of RFC 9497 section 2.2: the composites of a batch, one
// proof for all of it, and its check. The server's composite Z is k * M
// (ComputeCompositesFast), one product whatever the batch, made together
// with the proof's r * M; the client's are two sums of public values.
#include <cstring>

#include "tessera_impl.hpp"
#include "voprf_impl.hpp"

namespace voprf_internal {
namespace {

constexpr char composite_label[] = "Composite";
constexpr char challenge_label[] = "Challenge";

// c = HashToScalar of the challenge transcript of B, M, Z, t2 and t3.
int challenge(voprf_ctx *ctx, const unsigned char *b, const element &m, const element &z,
              const element &t2, const element &t3, scalar *c) {
    const std::size_t ne = ctx->params->ne;
    unsigned char encoded[4][max_element_len];
    const element *parts[] = {&m, &z, &t2, &t3};
    for (int i = 0; i < 4; i++) {
        const int rc = ctx->g->serialize(*parts[i], encoded[i]);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
    }
    const be16 len(ne);
    const piece l = len.as_piece();
    return hash_to_scalar(ctx,
                          {l, piece{b, ne}, l, piece{encoded[0], ne}, l, piece{encoded[1], ne}, l,
                           piece{encoded[2], ne}, l, piece{encoded[3], ne},
                           text(challenge_label, sizeof challenge_label - 1)},
                          c);
}

// The weights of ComputeComposites, one per pair (c[i], d[i]), from the
// seed of |b|.
int composite_weights(voprf_ctx *ctx, const unsigned char *b, const element_list &c,
                      const element_list &d, array<scalar> *weights) {
    const suite_params &p = *ctx->params;
    const std::size_t ne = p.ne;
    const be16 ne_len(ne), nh_len(p.nh), seed_dst_len(ctx->seed_dst_len);
    unsigned char seed[max_hash_len];
    int rc = ctx->g->hash({ne_len.as_piece(), piece{b, ne}, seed_dst_len.as_piece(),
                           piece{ctx->seed_dst, ctx->seed_dst_len}},
                          seed);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (!weights->allocate(c.n))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    for (std::size_t i = 0; i < c.n; i++) {
        const be16 index(i);
        rc = hash_to_scalar(ctx,
                            {nh_len.as_piece(), piece{seed, p.nh}, index.as_piece(),
                             ne_len.as_piece(), piece{c.bytes + i * ne, ne}, ne_len.as_piece(),
                             piece{d.bytes + i * ne, ne},
                             text(composite_label, sizeof composite_label - 1)},
                            &(*weights)[i]);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
    }
    return TESSERA_OK;
}

} // namespace

int generate_proof(voprf_ctx *ctx, const scalar &k, const unsigned char *b, const element_list &c,
                   const element_list &d, unsigned char *out) {
    group &g = *ctx->g;
    // ComputeCompositesFast: M from the weights, Z = k * M, which the group
    // may compute together with the proof's t3 = r * M.
    array<scalar> weights;
    element m, z, t2, t3;
    int rc = composite_weights(ctx, b, c, d, &weights);
    if (rc <= 0 || (rc = g.combine_public(nullptr, weights.data(), c.e, c.n, &m)) <= 0)
        return TESSERA_FAIL(rc);
    scalar r, challenge_c, ck, s;
    rc = draw_nonce(ctx, &r);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if ((rc = g.mul_base_secret(r, &t2)) <= 0 || (rc = g.mul_secret_pair(k, r, m, &z, &t3)) <= 0 ||
        (rc = challenge(ctx, b, m, z, t2, t3, &challenge_c)) <= 0 ||
        (rc = g.scalar_mul(challenge_c, k, &ck)) <= 0 || (rc = g.scalar_sub(r, ck, &s)) <= 0)
        return TESSERA_FAIL(rc);
    std::memcpy(out, challenge_c.b, ctx->params->ns);
    std::memcpy(out + ctx->params->ns, s.b, ctx->params->ns);
    return TESSERA_OK;
}

int verify_proof(voprf_ctx *ctx, const element &b, const unsigned char *b_bytes,
                 const element_list &c, const element_list &d, const scalar &proof_c,
                 const scalar &proof_s) {
    group &g = *ctx->g;
    array<scalar> weights;
    element mz[2], t2, t3;
    int rc = composite_weights(ctx, b_bytes, c, d, &weights);
    if (rc <= 0 ||
        (rc = g.check_points(weights.data(), c.e, d.e, c.n, proof_s, proof_c, mz, &t3)) <= 0 ||
        (rc = g.combine_public(&proof_s, &proof_c, &b, 1, &t2)) <= 0)
        return TESSERA_FAIL(rc);
    // A forged proof may make t2 or t3 the identity, which has no
    // serialization: that proof does not verify.
    if (g.is_identity(t2) || g.is_identity(t3) || g.is_identity(mz[0]) || g.is_identity(mz[1]))
        return 0;
    scalar expected;
    rc = challenge(ctx, b_bytes, mz[0], mz[1], t2, t3, &expected);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return g.scalar_equal(expected, proof_c) ? 1 : 0;
}

} // namespace voprf_internal
