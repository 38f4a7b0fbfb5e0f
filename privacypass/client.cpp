// SPDX-License-Identifier: Apache-2.0
// The client: a token request from a challenge and the issuer's token key,
// with a fresh nonce, and the token from the issuer's response; the RSA
// types' steps here, the VOPRF types' in client_voprf.cpp.
#include <cstring>
#include <new>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "privacypass_impl.hpp"
#include "tessera_impl.hpp"

namespace {

// The |index|th nonce of a request.
int draw_nonce(const privacypass_client *client, std::size_t index, unsigned char *nonce) {
    // Fixed draws set through set_fixed_draws take the generator's place. They are looked up by
    // |index| alone and no position is kept between calls, so each request that uses them starts
    // again at the first nonce.
    const privacypass_internal::fixed_draws *d = client->draws;
    if (d != nullptr && d->nonce != nullptr) {
        // An index past the end repeats the last nonce: with nonce_count 2, index 0 reads nonce 0
        // and index 5 reads nonce 1. A nonce_count of 0 gives |last| 0 and still reads one nonce,
        // so a non-null |d->nonce| must point at one at least.
        const std::size_t last = d->nonce_count > 0 ? d->nonce_count - 1 : 0;
        const std::size_t at = index < last ? index : last;
        std::memcpy(nonce, d->nonce + at * PRIVACYPASS_NONCE_LEN, PRIVACYPASS_NONCE_LEN);
        return TESSERA_OK;
    }
    // The nonce is what keeps a token unlinkable to its request; it comes
    // from the generator for secrets.
    if (RAND_priv_bytes(nonce, PRIVACYPASS_NONCE_LEN) != 1)
        return TESSERA_FAIL(TESSERA_ERR_RNG);
    return TESSERA_OK;
}

} // namespace

namespace privacypass_internal {

// Writes the part of a token that precedes its authenticator to |input|, which needs room for
// PRIVACYPASS_TOKEN_INPUT_LEN bytes. |index| matters only under fixed draws; otherwise each call
// draws afresh. If the draw fails, |input| is left unwritten.
int make_token_input(const privacypass_client *client, const unsigned char *digest,
                     std::size_t index, unsigned char *input) {
    unsigned char nonce[PRIVACYPASS_NONCE_LEN];
    const int rc = draw_nonce(client, index, nonce);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // The token borrows |nonce| and |digest| by pointer, so the nonce may be wiped only after
    // token_input_of has run. The authenticator is null with length 0 because none exists before
    // the issuer has answered.
    const privacypass_token token{
        static_cast<uint16_t>(client->token_type), nonce, digest, client->info.id, nullptr, 0};
    token_input_of(token, input);
    OPENSSL_cleanse(nonce, sizeof nonce);
    return TESSERA_OK;
}

// Parses the challenge and holds its token type against the client's before |digest| is written.
// The digest is taken over the challenge bytes as they were received, not over the parsed fields,
// and it is what ties the token to this challenge.
int check_challenge(const privacypass_client *client, const unsigned char *challenge,
                    std::size_t challenge_len, unsigned char *digest) {
    privacypass_challenge parsed{};
    int rc = privacypass_challenge_parse(&parsed, challenge, challenge_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (parsed.token_type != client->token_type)
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    if ((rc = privacypass_challenge_digest(challenge, challenge_len, digest)) <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

// Takes ownership of |inner| and |oprf| whatever the outcome: on failure both are freed here, so a
// caller must not free them again. Callers pass one of the two and null for the other, and later
// calls tell the families apart by whether |oprf| is null.
int new_client_state(int token_type, blindrsa_state *inner, voprf_state *oprf,
                     privacypass_client_state **out) {
    void *memory = OPENSSL_malloc(sizeof(privacypass_client_state));
    if (memory == nullptr) {
        blindrsa_state_free(inner);
        voprf_state_free(oprf);
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    auto *made = new (memory) privacypass_client_state;
    made->token_type = token_type;
    made->state = inner;
    made->oprf = oprf;
    *out = made;
    return TESSERA_OK;
}

// Keeps the pointer |draws|, not a copy, so what it points to must stay alive while the client may
// still draw. Null goes back to the generator for nonces.
void set_fixed_draws(privacypass_client *client, const fixed_draws *draws) {
    if (client == nullptr)
        return;
    client->draws = draws;
    // This lives in the client because the blind RSA context is given its address, which a local
    // variable could not outlast. A VOPRF client has no |ctx|; its blinds are set in oprf_request
    // instead.
    client->blindrsa_draws = {nullptr, draws != nullptr ? draws->salt : nullptr,
                              draws != nullptr ? draws->r : nullptr};
    if (client->ctx != nullptr)
        blindrsa_internal::set_fixed_draws(client->ctx,
                                           draws != nullptr ? &client->blindrsa_draws : nullptr);
}

} // namespace privacypass_internal

extern "C" {

// Builds a client for one token type, with either a VOPRF context and key or a blind RSA context,
// depending on what |key| holds. |*client| is written only on success, so a failed call leaves the
// caller's pointer as it was.
int privacypass_client_new(privacypass_client **client, const privacypass_key *key,
                           int token_type) {
    if (client == nullptr || key == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    const int rc = privacypass_internal::check_key_type(key, token_type);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    void *memory = OPENSSL_malloc(sizeof(privacypass_client));
    if (memory == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    auto *made = new (memory) privacypass_client;
    made->token_type = token_type;
    made->info = key->info;
    if (key->oprf != nullptr) {
        const int made_rc = privacypass_internal::new_oprf_client(made, key);
        if (made_rc <= 0) {
            // The half-built client goes through the ordinary free function, which also releases
            // whatever new_oprf_client had made before it failed.
            privacypass_client_free(made);
            return TESSERA_FAIL(made_rc);
        }
        *client = made;
        return TESSERA_OK;
    }
    const int variant = privacypass_internal::variant_of(token_type, key->info.mode);
    const int rsa_rc = blindrsa_new(&made->ctx, key->pkey.get(), variant);
    if (rsa_rc <= 0) {
        privacypass_client_free(made);
        return TESSERA_FAIL(rsa_rc);
    }
    *client = made;
    return TESSERA_OK;
}

void privacypass_client_free(privacypass_client *client) {
    if (client == nullptr)
        return;
    // The VOPRF key is freed before the context it was set up with. The destructor is called by
    // hand because the object was placed in OPENSSL_malloc memory, which |delete| must not touch.
    blindrsa_free(client->ctx);
    voprf_key_free(client->oprf_key);
    voprf_free(client->oprf);
    client->~privacypass_client();
    OPENSSL_free(client);
}

// Makes the request for one token and the state that privacypass_client_finalize needs later.
// Challenge and extensions are checked before a nonce is drawn, so refused input costs no
// randomness. On success the caller owns |*state|; on failure it is not written.
int privacypass_client_request(privacypass_client *client, const unsigned char *challenge,
                               size_t challenge_len, const unsigned char *extensions,
                               size_t extensions_len, privacypass_client_state **state,
                               unsigned char **buf, int *len) {
    if (client == nullptr || challenge == nullptr || state == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    unsigned char digest[PRIVACYPASS_DIGEST_LEN];
    int rc = privacypass_internal::check_challenge(client, challenge, challenge_len, digest);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    rc = privacypass_internal::check_extensions(client->token_type, extensions, extensions_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (client->oprf != nullptr)
        return privacypass_internal::oprf_request(client, digest, 1, false, state, buf, len);
    unsigned char input[PRIVACYPASS_TOKEN_INPUT_LEN];
    rc = privacypass_internal::make_token_input(client, digest, 0, input);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    unsigned char blinded[PRIVACYPASS_NK];
    // blindrsa_blind takes the address of a buffer pointer and of its length, so the stack array
    // is offered through |blinded_slot| with its size in |blinded_len|.
    unsigned char *blinded_slot = blinded;
    int blinded_len = sizeof blinded;
    blindrsa_state *inner = nullptr;
    rc = blindrsa_blind(client->ctx, input, sizeof input, extensions, extensions_len, &inner,
                        &blinded_slot, &blinded_len);
    // Wiped before |rc| is looked at, so that the token input, which holds the nonce, leaves the
    // stack on failure as well.
    OPENSSL_cleanse(input, sizeof input);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // From here |inner| belongs to new_client_state or to the state it made. If writing the
    // request fails, freeing |made| therefore frees the blind RSA state with it.
    privacypass_client_state *made = nullptr;
    if ((rc = privacypass_internal::new_client_state(client->token_type, inner, nullptr, &made)) <=
        0)
        return TESSERA_FAIL(rc);
    const privacypass_token_request request{static_cast<uint16_t>(client->token_type),
                                            client->info.truncated_id(),
                                            blinded,
                                            PRIVACYPASS_NK,
                                            extensions,
                                            extensions_len};
    rc = privacypass_token_request_write(&request, buf, len);
    if (rc <= 0) {
        privacypass_client_state_free(made);
        return TESSERA_FAIL(rc);
    }
    *state = made;
    return rc;
}

// Turns the issuer's response into a token. The state is only read, so it still belongs to the
// caller afterwards and must be freed by it.
int privacypass_client_finalize(privacypass_client *client, const privacypass_client_state *state,
                                const unsigned char *response, size_t response_len,
                                unsigned char **buf, int *len) {
    if (client == nullptr || state == nullptr || response == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (state->token_type != client->token_type)
        return TESSERA_FAIL(PRIVACYPASS_ERR_STATE);
    if (client->oprf != nullptr)
        return privacypass_internal::oprf_finalize(client, state, response, response_len, false,
                                                   buf, len);
    const unsigned char *blind_sig = nullptr;
    int rc = privacypass_token_response_parse(&blind_sig, response, response_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    unsigned char sig[PRIVACYPASS_NK];
    unsigned char *sig_slot = sig;
    int sig_len = sizeof sig;
    rc = blindrsa_finalize(client->ctx, state->state, blind_sig, PRIVACYPASS_NK, &sig_slot,
                           &sig_len);
    // A state made under another key is reported with this module's own code, the same one a state
    // of another token type gets above.
    if (rc == BLINDRSA_ERR_KEY_MISMATCH)
        return TESSERA_FAIL(PRIVACYPASS_ERR_STATE);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    std::size_t input_len = 0;
    const unsigned char *input = blindrsa_state_message(state->state, &input_len);
    // The copy below takes a fixed PRIVACYPASS_TOKEN_INPUT_LEN bytes from the state's message, so
    // any other length has to be refused first.
    if (input_len != PRIVACYPASS_TOKEN_INPUT_LEN)
        return TESSERA_FAIL(PRIVACYPASS_ERR_STATE);
    // The caller's buffer is prepared only once the signature is there, so the refusals above
    // leave it untouched. The token is the token input followed by the PRIVACYPASS_NK signature
    // bytes.
    int spare = 0;
    rc = tessera_buffer_prepare(buf, &len, &spare, PRIVACYPASS_TOKEN_LEN);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    std::memcpy(*buf, input, PRIVACYPASS_TOKEN_INPUT_LEN);
    std::memcpy(*buf + PRIVACYPASS_TOKEN_INPUT_LEN, sig, PRIVACYPASS_NK);
    return PRIVACYPASS_TOKEN_LEN;
}

// One challenge serves all |count| tokens: its digest is computed once and each token gets its own
// nonce. A |count| of 1 still gives the amortized format, since the flag passed to oprf_request
// selects it, not the number.
int privacypass_client_request_batch(privacypass_client *client, const unsigned char *challenge,
                                     size_t challenge_len, size_t count,
                                     privacypass_client_state **state, unsigned char **buf,
                                     int *len) {
    if (client == nullptr || challenge == nullptr || state == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    // Only VOPRF clients have |oprf|, so this refuses batches for the RSA types before any other
    // work.
    if (client->oprf == nullptr)
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    int rc = privacypass_internal::check_batch_count(count);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    unsigned char digest[PRIVACYPASS_DIGEST_LEN];
    rc = privacypass_internal::check_challenge(client, challenge, challenge_len, digest);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return privacypass_internal::oprf_request(client, digest, count, true, state, buf, len);
}

// The state does not record which request format it came from. A state of one token passes here
// too, but its response is then read as an amortized one, so this call belongs with
// privacypass_client_request_batch.
int privacypass_client_finalize_batch(privacypass_client *client,
                                      const privacypass_client_state *state,
                                      const unsigned char *response, size_t response_len,
                                      unsigned char **buf, int *len) {
    if (client == nullptr || state == nullptr || response == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (client->oprf == nullptr)
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    if (state->token_type != client->token_type)
        return TESSERA_FAIL(PRIVACYPASS_ERR_STATE);
    return privacypass_internal::oprf_finalize(client, state, response, response_len, true, buf,
                                               len);
}

} // extern "C"
