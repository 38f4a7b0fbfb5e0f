// SPDX-License-Identifier: Apache-2.0
// Finalize: the batch's proof checked first (VOPRF, POPRF), then each
// evaluated element unblinded and hashed with its input.
#include <cstring>

#include "tessera_impl.hpp"
#include "voprf_impl.hpp"

namespace {

using voprf_internal::element;
using voprf_internal::scalar;

// Turns a server's response into one output hash for each input held in the client's state. The
// state must match the context's suite and mode, and the response length must be exact, before
// anything is decoded. Where the mode has a proof, it is checked before any element is unblinded.
// Blinded elements, unblinding scalars and inputs are matched to the response by index, so the
// answers must come in the order of the requests. Outputs reach the caller only after the whole
// batch has succeeded.
int check_proof(voprf_ctx *ctx, const voprf_state *state, const element *evaluated,
                const unsigned char *response) {
    const size_t n = state->count;
    scalar c, s;
    // voprf_finalize has already matched the response length, so both scalars lie within it, right
    // behind the n elements.
    int rc = voprf_internal::read_proof(ctx, response + n * ctx->params->ne, &c, &s);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    const voprf_internal::element_list blinded{state->blinded.data(), state->blinded_bytes.get(),
                                               n};
    const voprf_internal::element_list answered{evaluated, response, n};
    // Under POPRF the proof is of the inverse's roles: evaluated to blinded.
    rc = ctx->mode == VOPRF_MODE_VOPRF
             ? voprf_internal::verify_proof(ctx, state->proof_key_element, state->proof_key,
                                            blinded, answered, c, s)
             : voprf_internal::verify_proof(ctx, state->proof_key_element, state->proof_key,
                                            answered, blinded, c, s);
    if (rc < 0)
        return TESSERA_FAIL(rc);
    // verify_proof returns 0 for a proof that does not hold and a negative code when the check
    // itself failed; the two are kept apart so the caller can tell them from each other.
    if (rc == 0)
        return TESSERA_FAIL(VOPRF_ERR_VERIFY);
    return TESSERA_OK;
}

int unblind_all(voprf_ctx *ctx, const voprf_state *state, const element *evaluated,
                unsigned char *out) {
    voprf_internal::group &g = *ctx->g;
    unsigned char encoded[voprf_internal::max_element_len];
    int rc = TESSERA_OK;
    // A failure ends the loop through rc instead of returning, so encoded is still wiped below.
    for (size_t i = 0; i < state->count && rc > 0; i++) {
        const unsigned char *input = state->inputs.get() + state->input_at[i];
        // input_at holds count + 1 offsets into one joined buffer: offsets 0, 3, 3, 8 describe
        // inputs of 3, 0 and 5 bytes.
        const size_t input_len = state->input_at[i + 1] - state->input_at[i];
        if ((rc = g.mul_secret_serialized(state->unblinds[i], evaluated[i], encoded)) <= 0 ||
            (rc = voprf_internal::finalize_hash(ctx, input, input_len, state->info.get(),
                                                state->info_len, encoded,
                                                out + i * ctx->params->nh)) <= 0)
            rc = TESSERA_FAIL(rc);
    }
    OPENSSL_cleanse(encoded, sizeof encoded);
    return rc;
}

} // namespace

extern "C" int voprf_finalize(voprf_ctx *ctx, const voprf_state *state,
                              const unsigned char *response, size_t response_len,
                              unsigned char **buf, int *len) {
    if (ctx == nullptr || state == nullptr || response == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (state->params != ctx->params || state->mode != ctx->mode)
        return TESSERA_FAIL(VOPRF_ERR_STATE);
    const size_t n = state->count, ne = ctx->params->ne;
    // With n = 2 and both ne and ns at 32, OPRF needs exactly 64 bytes and the other modes 128.
    if (response_len != n * ne + static_cast<size_t>(voprf_proof_len(ctx)))
        return TESSERA_FAIL(VOPRF_ERR_SIZE);
    voprf_internal::array<element> evaluated;
    if (!evaluated.allocate(n))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    for (size_t i = 0; i < n; i++) {
        const int rc = ctx->g->deserialize(response + i * ne, ne, &evaluated[i]);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
    }
    int rc = TESSERA_OK;
    // One proof covers the whole batch, so a single wrong element rejects every output.
    if (ctx->mode != VOPRF_MODE_OPRF &&
        (rc = check_proof(ctx, state, evaluated.data(), response)) <= 0)
        return TESSERA_FAIL(rc);
    const size_t total = n * ctx->params->nh;
    tessera::secret_bytes_ptr outputs(static_cast<unsigned char *>(OPENSSL_malloc(total)), {total});
    if (!outputs)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    if ((rc = unblind_all(ctx, state, evaluated.data(), outputs.get())) <= 0 ||
        (rc = voprf_internal::write_out(outputs.get(), total, buf, len)) <= 0)
        return TESSERA_FAIL(rc);
    return rc;
}
