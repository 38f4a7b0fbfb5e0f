// SPDX-License-Identifier: Apache-2.0
// The server's side: BlindEvaluate of a batch with one proof, and Evaluate,
// the direct evaluation a verifier holding the key makes; and the output
// hash both share with Finalize.
#include <cstring>

#include "tessera_impl.hpp"
#include "voprf_impl.hpp"

namespace {

using voprf_internal::element;
using voprf_internal::piece;
using voprf_internal::scalar;

// Turns a server key and a request into output bytes in two ways. Batch evaluation decodes the
// blinded elements, multiplies each by one scalar and, outside OPRF mode, appends a single proof
// for the whole batch. Direct evaluation hashes the input to the group itself, multiplies by the
// same scalar and hashes the product with the input. Both start from the same checks and the same
// scalar helper, so a direct result can match what a client obtains by finalizing. Results are
// built in local memory and handed to write_out last.
constexpr char finalize_label[] = "Finalize";

// The POPRF tweaked key t = skS + m for |info|, refused when it is zero.
int tweaked_key(voprf_ctx *ctx, const voprf_key *key, const unsigned char *info, size_t info_len,
                scalar *t) {
    scalar m;
    int rc = voprf_internal::info_tweak(ctx, info, info_len, &m);
    if (rc <= 0 || (rc = ctx->g->scalar_add(key->sk, m, t)) <= 0)
        return TESSERA_FAIL(rc);
    // Zero has no inverse, so this must come before evaluation_scalar inverts t. In a group of
    // order 13, a key of 5 and a tweak of 8 sum to 0 and are refused.
    if (ctx->g->scalar_is_zero(*t))
        return TESSERA_FAIL(VOPRF_ERR_INVERSE);
    return TESSERA_OK;
}

// The scalar the server multiplies by: skS, or under POPRF the inverse of
// the tweaked key, which |t| receives.
int evaluation_scalar(voprf_ctx *ctx, const voprf_key *key, const unsigned char *info,
                      size_t info_len, scalar *t, scalar *k) {
    // Outside POPRF t is left unwritten, so a caller may read it only in that mode, as
    // evaluate_batch does.
    if (ctx->mode != VOPRF_MODE_POPRF) {
        *k = key->sk;
        return TESSERA_OK;
    }
    int rc = tweaked_key(ctx, key, info, info_len, t);
    if (rc <= 0 || (rc = ctx->g->scalar_invert(*t, k)) <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

// The context is tested before the key because check_key reads its parameters. The request's own
// pointer and length are left to each caller.
int check_server_call(voprf_ctx *ctx, const voprf_key *key, const unsigned char *info,
                      size_t info_len, unsigned char **buf) {
    if (ctx == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    int rc = voprf_internal::check_key(ctx, key, true);
    if (rc <= 0 || (rc = voprf_internal::check_info(ctx, info, info_len)) <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

// The evaluated elements and the proof into |out|.
int evaluate_batch(voprf_ctx *ctx, const voprf_key *key, const unsigned char *blinded, size_t n,
                   const unsigned char *info, size_t info_len, unsigned char *out) {
    voprf_internal::group &g = *ctx->g;
    const size_t ne = ctx->params->ne;
    voprf_internal::array<element> in, evaluated;
    if (!in.allocate(n) || !evaluated.allocate(n))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // The whole batch is decoded before the key is used, so one malformed element ends the call
    // with no multiplication done.
    for (size_t i = 0; i < n; i++) {
        const int rc = g.deserialize(blinded + i * ne, ne, &in[i]);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
    }
    scalar t, k;
    int rc = evaluation_scalar(ctx, key, info, info_len, &t, &k);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // The proof needs the evaluated elements as points only under POPRF,
    // where they are the bases; otherwise their bytes serve.
    const bool as_points = ctx->mode == VOPRF_MODE_POPRF;
    for (size_t i = 0; i < n; i++) {
        rc = as_points ? g.mul_secret(k, in[i], &evaluated[i])
                       : g.mul_secret_serialized(k, in[i], out + i * ne);
        if (rc > 0 && as_points)
            rc = g.serialize(evaluated[i], out + i * ne);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
    }
    // OPRF has a proof length of 0, so out ends right after the last element and nothing may be
    // written beyond it.
    if (ctx->mode == VOPRF_MODE_OPRF)
        return TESSERA_OK;
    const voprf_internal::element_list requested{in.data(), blinded, n};
    // Under VOPRF the points in evaluated were never filled in, only their bytes in out. That
    // suffices because generate_proof reads the points of its first list alone, and the bytes of
    // both.
    const voprf_internal::element_list answered{evaluated.data(), out, n};
    // The proof goes directly behind the elements: with n = 3 and ne = 32 it starts at offset 96.
    if (ctx->mode == VOPRF_MODE_VOPRF)
        rc = voprf_internal::generate_proof(ctx, key->sk, key->pk, requested, answered,
                                            out + n * ne);
    else {
        // Under POPRF the proof is of t = log_G(T) = log_D(C), the elements'
        // roles swapped.
        element tweaked;
        unsigned char tweaked_bytes[voprf_internal::max_element_len];
        // Each evaluated element is the blinded one times the inverse of t, so blinded = t *
        // evaluated, which is the relation proved. The public key for it is t times the base
        // point; it depends on the info and so is computed for each call.
        if ((rc = g.mul_base_secret(t, &tweaked)) <= 0 ||
            (rc = g.serialize(tweaked, tweaked_bytes)) <= 0)
            return TESSERA_FAIL(rc);
        rc = voprf_internal::generate_proof(ctx, t, tweaked_bytes, answered, requested,
                                            out + n * ne);
    }
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

} // namespace

namespace voprf_internal {

// Length prefixes keep neighbouring fields apart, so moving a byte from one to the next changes
// the hash. Outside POPRF the two info pieces are empty and group::hash skips them, so not even a
// zero length is hashed; under POPRF empty info still adds its length.
int finalize_hash(voprf_ctx *ctx, const unsigned char *input, std::size_t input_len,
                  const unsigned char *info, std::size_t info_len, const unsigned char *element,
                  unsigned char *out) {
    const be16 input_length(input_len), info_length(info_len), element_length(ctx->params->ne);
    const bool with_info = ctx->mode == VOPRF_MODE_POPRF;
    const piece none{nullptr, 0};
    return ctx->g->hash({input_length.as_piece(), piece{input, input_len},
                         with_info ? info_length.as_piece() : none,
                         with_info ? piece{info, info_len} : none, element_length.as_piece(),
                         piece{element, ctx->params->ne},
                         text(finalize_label, sizeof finalize_label - 1)},
                        out);
}

} // namespace voprf_internal

extern "C" {

int voprf_blind_evaluate(voprf_ctx *ctx, const voprf_key *key, const unsigned char *blinded,
                         size_t blinded_len, const unsigned char *info, size_t info_len,
                         unsigned char **buf, int *len) {
    int rc = check_server_call(ctx, key, info, info_len, buf);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (blinded == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    const size_t ne = ctx->params->ne;
    // With ne = 32, 100 bytes fail here as a size error, while 0 bytes pass and are refused below
    // as an empty batch.
    if (blinded_len % ne != 0)
        return TESSERA_FAIL(VOPRF_ERR_SIZE);
    const size_t n = blinded_len / ne;
    if (n == 0 || n > VOPRF_MAX_BATCH)
        return TESSERA_FAIL(VOPRF_ERR_BATCH);
    const size_t total = n * ne + static_cast<size_t>(voprf_proof_len(ctx));
    tessera::bytes_ptr out(static_cast<unsigned char *>(OPENSSL_malloc(total)));
    if (!out)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    rc = evaluate_batch(ctx, key, blinded, n, info, info_len, out.get());
    // On success rc becomes the byte count from write_out, which is what the caller gets back.
    if (rc <= 0 || (rc = voprf_internal::write_out(out.get(), total, buf, len)) <= 0)
        return TESSERA_FAIL(rc);
    return rc;
}

int voprf_evaluate(voprf_ctx *ctx, const voprf_key *key, const unsigned char *input,
                   size_t input_len, const unsigned char *info, size_t info_len,
                   unsigned char **buf, int *len) {
    int rc = check_server_call(ctx, key, info, info_len, buf);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // A null input of length zero is a valid empty input, not an error.
    if (input == nullptr && input_len > 0)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (input_len > VOPRF_MAX_INPUT_LEN)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    voprf_internal::group &g = *ctx->g;
    element input_element;
    rc = voprf_internal::hash_to_group(ctx, input, input_len, &input_element);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // The identity times any scalar is still the identity, so the output would not depend on the
    // key.
    if (g.is_identity(input_element))
        return TESSERA_FAIL(VOPRF_ERR_INVALID_INPUT);
    scalar t, k;
    unsigned char issued[voprf_internal::max_element_len];
    unsigned char output[voprf_internal::max_hash_len];
    if ((rc = evaluation_scalar(ctx, key, info, info_len, &t, &k)) <= 0 ||
        (rc = g.mul_secret_serialized(k, input_element, issued)) <= 0 ||
        (rc = voprf_internal::finalize_hash(ctx, input, input_len, info, info_len, issued,
                                            output)) <= 0)
        return TESSERA_FAIL(rc);
    rc = voprf_internal::write_out(output, ctx->params->nh, buf, len);
    // rc is examined only after both wipes, so a failed write_out clears the buffers too.
    OPENSSL_cleanse(output, sizeof output);
    OPENSSL_cleanse(issued, sizeof issued);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return rc;
}

} // extern "C"
