// SPDX-License-Identifier: Apache-2.0
// The client of the VOPRF types: each token input (type, a fresh nonce, the
// challenge's digest, the token key id) is the VOPRF's input, blinded under
// the issuer's public key; one token or an amortized batch of them per
// request. The token inputs stay in the voprf state, whose finalize checks
// the issuer's proof before it unblinds anything.
#include <cstring>

#include <openssl/crypto.h>

#include "privacypass_impl.hpp"
#include "tessera_impl.hpp"

namespace {

using input_ptrs = std::unique_ptr<const unsigned char *, tessera::openssl_free>;
using lengths_ptr = std::unique_ptr<std::size_t, tessera::openssl_free>;

// The token inputs of a request of |count| tokens, and the address and
// length of each, as voprf_blind takes them.
struct token_inputs {
    // One block holds the inputs back to back, and |at| points into it, so the block must live as
    // long as the pointers are used. The deleter carries the block's length, 0 while there is
    // none.
    tessera::secret_bytes_ptr bytes{nullptr, {0}};
    input_ptrs at;
    lengths_ptr lens;

    // Allocates the three arrays and fills them, input i starting at i *
    // PRIVACYPASS_TOKEN_INPUT_LEN. The product relies on a bounded |count|: it is 1 for a single
    // request and has passed check_batch_count for a batch.
    int make(const privacypass_client *client, const unsigned char *digest, std::size_t count) {
        const std::size_t total = count * PRIVACYPASS_TOKEN_INPUT_LEN;
        bytes =
            tessera::secret_bytes_ptr(static_cast<unsigned char *>(OPENSSL_malloc(total)), {total});
        at.reset(static_cast<const unsigned char **>(OPENSSL_malloc(count * sizeof(void *))));
        lens.reset(static_cast<std::size_t *>(OPENSSL_malloc(count * sizeof(std::size_t))));
        // One test covers the three allocations, since the members free whichever of them
        // succeeded.
        if (!bytes || !at || !lens)
            return TESSERA_FAIL(TESSERA_ERR_NOMEM);
        for (std::size_t i = 0; i < count; i++) {
            unsigned char *input = bytes.get() + i * PRIVACYPASS_TOKEN_INPUT_LEN;
            // |i| picks the nonce under fixed draws. The digest is the same for each token, so the
            // nonce is what makes the inputs of one batch differ.
            const int rc = privacypass_internal::make_token_input(client, digest, i, input);
            if (rc <= 0)
                return TESSERA_FAIL(rc);
            at.get()[i] = input;
            lens.get()[i] = PRIVACYPASS_TOKEN_INPUT_LEN;
        }
        return TESSERA_OK;
    }
};

// The request of the blinded elements.
int write_request(const privacypass_client *client, const unsigned char *blinded, std::size_t count,
                  bool batch, unsigned char **buf, int *len) {
    // The result is dereferenced untested, which counts on the client's type having passed
    // check_key_type when the client was made.
    const privacypass_type_sizes &sizes =
        *privacypass_internal::sizes_of(static_cast<unsigned>(client->token_type));
    // The amortized request carries the number of elements, the single one the length of its only
    // element. Both borrow |blinded|, which must stay alive until the write returns.
    if (batch) {
        const privacypass_amortized_request request{static_cast<uint16_t>(client->token_type),
                                                    client->info.truncated_id(), blinded, count};
        return privacypass_amortized_request_write(&request, buf, len);
    }
    const privacypass_token_request request{static_cast<uint16_t>(client->token_type),
                                            client->info.truncated_id(),
                                            blinded,
                                            sizes.element_len,
                                            nullptr,
                                            0};
    return privacypass_token_request_write(&request, buf, len);
}

// The evaluated elements and proof of |response| for |n| tokens.
int read_response(const privacypass_client *client, const unsigned char *response,
                  std::size_t response_len, bool batch, std::size_t n,
                  privacypass_token_response *out) {
    const int rc =
        batch
            ? privacypass_amortized_response_parse(out, client->token_type, response, response_len)
            : privacypass_response_parse(out, client->token_type, response, response_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // The count must match before anything is finalized, because oprf_finalize writes one token
    // for each input in the state, not for each element in the response.
    if (out->count != n)
        return TESSERA_FAIL(PRIVACYPASS_ERR_COUNT);
    return TESSERA_OK;
}

} // namespace

namespace privacypass_internal {

// Holds each input in the state to this client: its first two bytes must be the token type and its
// last PRIVACYPASS_NID bytes the token key id. The nonce and digest between them are not compared.
// It runs both when a saved state is loaded and before a response is finalized.
int check_oprf_inputs(const privacypass_client *client, const voprf_state *state) {
    const auto n = static_cast<std::size_t>(voprf_state_count(state));
    for (std::size_t i = 0; i < n; i++) {
        std::size_t input_len = 0;
        const unsigned char *input = voprf_state_input(state, i, &input_len);
        // The order of the tests matters: the null and length tests come first because the two
        // comparisons read at fixed offsets.
        if (input == nullptr || input_len != PRIVACYPASS_TOKEN_INPUT_LEN ||
            tessera::get_be16(input) != static_cast<unsigned>(client->token_type) ||
            CRYPTO_memcmp(input + PRIVACYPASS_TOKEN_INPUT_LEN - PRIVACYPASS_NID, client->info.id,
                          PRIVACYPASS_NID) != 0)
            return TESSERA_FAIL(PRIVACYPASS_ERR_STATE);
    }
    return TESSERA_OK;
}

// The context comes first because the key is set up under it. On failure |made| may already hold
// the context; nothing is released here, and privacypass_client_new frees the whole client.
int new_oprf_client(privacypass_client *made, const privacypass_key *key) {
    int rc = new_oprf_ctx(static_cast<unsigned>(key->token_type), &made->oprf);
    if (rc > 0)
        rc = copy_oprf_key(made->oprf, key->oprf, false, &made->oprf_key);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

// Serves both the single and the batch request: |batch| selects the format and |count| the number
// of tokens. |*state| is set last, after the request has been written, so a failure hands no state
// to the caller.
int oprf_request(privacypass_client *client, const unsigned char *digest, std::size_t count,
                 bool batch, privacypass_client_state **state, unsigned char **buf, int *len) {
    // The seam's blinds start again with every request.
    if (client->draws != nullptr && client->draws->oprf != nullptr)
        voprf_internal::set_fixed_draws(client->oprf, client->draws->oprf);
    token_inputs inputs;
    int rc = inputs.make(client, digest, count);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    voprf_state *inner = nullptr;
    unsigned char *blinded = nullptr;
    int blinded_len = 0;
    rc = voprf_blind(client->oprf, client->oprf_key, inputs.at.get(), inputs.lens.get(), count,
                     nullptr, 0, &inner, &blinded, &blinded_len);
    // Owned before |rc| is tested, so the blinded elements are freed on each way out; the request
    // written below has its own buffer.
    const tessera::bytes_ptr owned(blinded);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    privacypass_client_state *made = nullptr;
    // A failure here needs no cleanup, as new_client_state has already freed |inner|. Once it
    // succeeds, freeing |made| covers both.
    if ((rc = new_client_state(client->token_type, nullptr, inner, &made)) <= 0)
        return TESSERA_FAIL(rc);
    if ((rc = write_request(client, blinded, count, batch, buf, len)) <= 0) {
        privacypass_client_state_free(made);
        return TESSERA_FAIL(rc);
    }
    *state = made;
    return rc;
}

// Both callers have matched the state's token type with the client's already. What remains is to
// check the inputs and the count, let voprf_finalize work on the response, and join each input
// with its output.
int oprf_finalize(privacypass_client *client, const privacypass_client_state *state,
                  const unsigned char *response, std::size_t response_len, bool batch,
                  unsigned char **buf, int *len) {
    if (state->oprf == nullptr)
        return TESSERA_FAIL(PRIVACYPASS_ERR_STATE);
    const auto n = static_cast<std::size_t>(voprf_state_count(state->oprf));
    // A single response cannot answer a state of several tokens. The reverse is allowed: a batch
    // may hold just one.
    if (!batch && n != 1)
        return TESSERA_FAIL(PRIVACYPASS_ERR_COUNT);
    // Equal token types do not mean equal keys, so a state made for another issuer key of the same
    // type is stopped here by its key id.
    int rc = check_oprf_inputs(client, state->oprf);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    privacypass_token_response parsed{};
    if ((rc = read_response(client, response, response_len, batch, n, &parsed)) <= 0)
        return TESSERA_FAIL(rc);
    // The evaluated elements and the proof lie back to back, as voprf
    // reads them.
    unsigned char *outputs = nullptr;
    int outputs_len = 0;
    rc = voprf_finalize(client->oprf, state->oprf, parsed.evaluated,
                        parsed.evaluated_len + parsed.proof_len, &outputs, &outputs_len);
    // Owned before |rc| is tested, so outputs are released on failure too. A negative length would
    // turn into a huge size in the cast, hence the floor of 0.
    const tessera::secret_bytes_ptr owned(
        outputs, {static_cast<std::size_t>(outputs_len > 0 ? outputs_len : 0)});
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    const privacypass_type_sizes &sizes = *sizes_of(static_cast<unsigned>(client->token_type));
    output out(buf, len);
    if ((rc = out.prepare(n * sizes.token_len)) <= 0)
        return TESSERA_FAIL(rc);
    // Token i is its input followed by |nk| output bytes: for i = 1 it starts at token_len and
    // takes output bytes nk to 2 * nk - 1. The input pointer needs no test, because
    // check_oprf_inputs has found each one present and of full length.
    for (std::size_t i = 0; i < n; i++) {
        std::size_t input_len = 0;
        const unsigned char *input = voprf_state_input(state->oprf, i, &input_len);
        unsigned char *token = out.data() + i * sizes.token_len;
        std::memcpy(token, input, PRIVACYPASS_TOKEN_INPUT_LEN);
        std::memcpy(token + PRIVACYPASS_TOKEN_INPUT_LEN, outputs + i * sizes.nk, sizes.nk);
    }
    return out.keep();
}

} // namespace privacypass_internal
