// SPDX-License-Identifier: Apache-2.0
// Blind: each input hashed to the group times a fresh blind, the blinds'
// inverses kept for Finalize (one inversion for the whole batch), and under
// POPRF the tweaked key the proof will be checked against.
#include <cstring>

#include "tessera_impl.hpp"
#include "voprf_impl.hpp"

namespace {

using voprf_internal::element;
using voprf_internal::scalar;

int check_inputs(const unsigned char *const *inputs, const size_t *input_lens, size_t count) {
    // The count is tested before the pointers, so an empty batch gives VOPRF_ERR_BATCH even when
    // the arrays are null.
    if (count == 0 || count > VOPRF_MAX_BATCH)
        return TESSERA_FAIL(VOPRF_ERR_BATCH);
    if (inputs == nullptr || input_lens == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    for (size_t i = 0; i < count; i++) {
        // A null input is accepted when its length is 0: the empty input is a valid one.
        if (inputs[i] == nullptr && input_lens[i] > 0)
            return TESSERA_FAIL(TESSERA_ERR_NULL);
        if (input_lens[i] > VOPRF_MAX_INPUT_LEN)
            return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    }
    return TESSERA_OK;
}

// The key the client checks the proof against: pkS under VOPRF, the tweaked
// key m * G + pkS under POPRF, which must not be the identity.
int proof_key(voprf_ctx *ctx, const voprf_key *key, voprf_state *state) {
    voprf_internal::group &g = *ctx->g;
    int rc = TESSERA_OK;
    if (ctx->mode == VOPRF_MODE_VOPRF) {
        // Under VOPRF the server's key is used as it is. The state keeps it both decoded and as
        // bytes, and has_proof_key is set only once both are there.
        rc = g.deserialize(key->pk, ctx->params->ne, &state->proof_key_element);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        std::memcpy(state->proof_key, key->pk, ctx->params->ne);
        state->has_proof_key = true;
        return TESSERA_OK;
    }
    // Only POPRF gets this far, since voprf_blind does not call proof_key under OPRF.
    scalar m;
    element t;
    rc = voprf_internal::info_tweak(ctx, state->info.get(), state->info_len, &m);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if ((rc = g.combine_public(&m, nullptr, nullptr, 0, &t)) <= 0 ||
        (rc = g.add(t, key->pk_element, &state->proof_key_element)) <= 0)
        return TESSERA_FAIL(rc);
    // The sum is the identity exactly when m is the negative of the server's secret scalar.
    if (g.is_identity(state->proof_key_element))
        return TESSERA_FAIL(VOPRF_ERR_INVALID_INPUT);
    rc = g.serialize(state->proof_key_element, state->proof_key);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    state->has_proof_key = true;
    return TESSERA_OK;
}

// The inverses of the |n| blinds into the state, by Montgomery's trick: one
// inversion and three products per blind.
int invert_blinds(voprf_internal::group &g, const scalar *blinds, size_t n, scalar *out) {
    // First pass: out[i] becomes the product of blinds 0 to i. Needs n of at least 1, which
    // check_inputs has ensured.
    out[0] = blinds[0];
    for (size_t i = 1; i < n; i++) {
        const int rc = g.scalar_mul(out[i - 1], blinds[i], &out[i]);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
    }
    scalar inverse;
    // One zero blind would make the whole product zero and leave nothing to invert, which is why
    // blind_all refuses it beforehand.
    int rc = g.scalar_invert(out[n - 1], &inverse);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // Second pass, backwards: inverse holds 1 over the product of blinds 0 to i. Times out[i - 1]
    // it gives blind i's own inverse; times blind i it is ready for i - 1. For blinds 2, 3, 5 the
    // products are 2, 6, 30: 1/30 * 6 = 1/5, then 1/30 * 5 = 1/6, 1/6 * 2 = 1/3, and 1/2 remains
    // for out[0].
    for (size_t i = n - 1; i > 0; i--) {
        if ((rc = g.scalar_mul(inverse, out[i - 1], &out[i])) <= 0 ||
            (rc = g.scalar_mul(inverse, blinds[i], &inverse)) <= 0)
            return TESSERA_FAIL(rc);
    }
    out[0] = inverse;
    return TESSERA_OK;
}

int blind_all(voprf_ctx *ctx, voprf_state *state) {
    voprf_internal::group &g = *ctx->g;
    const size_t n = state->count, ne = ctx->params->ne;
    voprf_internal::array<scalar> blinds;
    if (!blinds.allocate(n))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    element input_element;
    for (size_t i = 0; i < n; i++) {
        int rc = voprf_internal::draw_blind(ctx, &blinds[i]);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        // A zero blind would turn any input into the identity, and Finalize could not undo it.
        if (g.scalar_is_zero(blinds[i]))
            return TESSERA_FAIL(VOPRF_ERR_SCALAR);
        // Inputs lie end to end in the state, with one more offset than there are inputs: lengths
        // 3, 0, 2 give offsets 0, 3, 3, 5.
        const unsigned char *input = state->inputs.get() + state->input_at[i];
        rc = voprf_internal::hash_to_group(ctx, input, state->input_at[i + 1] - state->input_at[i],
                                           &input_element);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        // The identity stays the identity under any blind, so such an input could not be hidden.
        if (g.is_identity(input_element))
            return TESSERA_FAIL(VOPRF_ERR_INVALID_INPUT);
        if ((rc = g.mul_secret(blinds[i], input_element, &state->blinded[i])) <= 0 ||
            (rc = g.serialize(state->blinded[i], state->blinded_bytes.get() + i * ne)) <= 0)
            return TESSERA_FAIL(rc);
    }
    const int rc = invert_blinds(g, blinds.data(), n, state->unblinds.data());
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

} // namespace

// Checks its arguments before allocating anything, then builds the state in steps that each run
// only if the one before succeeded. On success the caller owns the state and frees it with
// voprf_state_free; on failure *state is left unwritten.
extern "C" int voprf_blind(voprf_ctx *ctx, const voprf_key *server_key,
                           const unsigned char *const *inputs, const size_t *input_lens,
                           size_t count, const unsigned char *info, size_t info_len,
                           voprf_state **state, unsigned char **buf, int *len) {
    if (ctx == nullptr || state == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    int rc = check_inputs(inputs, input_lens, count);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if ((rc = voprf_internal::check_info(ctx, info, info_len)) <= 0)
        return TESSERA_FAIL(rc);
    // OPRF has no proof to check, so server_key is not looked at in that mode.
    if (ctx->mode != VOPRF_MODE_OPRF &&
        (rc = voprf_internal::check_key(ctx, server_key, false)) <= 0)
        return TESSERA_FAIL(rc);
    auto *made = voprf_internal::allocate<voprf_state>();
    if (made == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    made->params = ctx->params;
    made->mode = ctx->mode;
    // Has to come first: proof_key reads the info, and blind_all the inputs, from the state and
    // not from the arguments.
    rc = voprf_internal::state_allocate(made, count, inputs, input_lens, info, info_len);
    if (rc > 0 && ctx->mode != VOPRF_MODE_OPRF)
        rc = proof_key(ctx, server_key, made);
    if (rc > 0)
        rc = blind_all(ctx, made);
    if (rc > 0)
        rc =
            voprf_internal::write_out(made->blinded_bytes.get(), count * ctx->params->ne, buf, len);
    // A failure in any of the steps above ends here, where the partly built state is freed once.
    if (rc <= 0) {
        voprf_state_free(made);
        return TESSERA_FAIL(rc);
    }
    *state = made;
    return rc;
}
