// SPDX-License-Identifier: Apache-2.0
// The client: a token request from a challenge and the issuer's token key,
// with a fresh nonce, and the token from the issuer's response.
#include <cstring>
#include <new>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "privacypass_impl.hpp"
#include "tessera_impl.hpp"

namespace {

// Turns a challenge into a blinded token request, and the issuer's response into a finished token.
// The client holds what lasts across tokens, the blind RSA context and the key's info, while each
// successful request hands out a separate state that finalize needs later. A request checks the
// challenge and extensions, builds the token input around a nonce, blinds it and writes the
// result. Finalize unblinds the signature and appends it to the input kept in the state. Fixed
// draws, when set, take the place of the random nonce.
int draw_nonce(const privacypass_client *client, unsigned char *nonce) {
    if (client->draws != nullptr && client->draws->nonce != nullptr) {
        std::memcpy(nonce, client->draws->nonce, PRIVACYPASS_NONCE_LEN);
        return TESSERA_OK;
    }
    // The nonce is what keeps a token unlinkable to its request; it comes
    // from the generator for secrets.
    if (RAND_priv_bytes(nonce, PRIVACYPASS_NONCE_LEN) != 1)
        return TESSERA_FAIL(TESSERA_ERR_RNG);
    return TESSERA_OK;
}

// type || nonce || SHA-256(challenge) || token key id.
int make_token_input(const privacypass_client *client, const unsigned char *challenge,
                     std::size_t challenge_len, unsigned char *input) {
    unsigned char nonce[PRIVACYPASS_NONCE_LEN];
    unsigned char digest[PRIVACYPASS_DIGEST_LEN];
    int rc = draw_nonce(client, nonce);
    if (rc > 0)
        rc = privacypass_challenge_digest(challenge, challenge_len, digest);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // The token holds pointers to the local nonce and digest, so it must not outlive this
    // function. Its last two members are empty because no signature exists yet.
    const privacypass_token token{
        static_cast<uint16_t>(client->token_type), nonce, digest, client->info.id, nullptr, 0};
    privacypass_internal::token_input_of(token, input);
    // The nonce now stands in input as well; the caller wipes that copy once it has been blinded.
    OPENSSL_cleanse(nonce, sizeof nonce);
    return TESSERA_OK;
}

} // namespace

namespace privacypass_internal {

// Keeps the pointer without copying, so the draws must stay alive until they are replaced or
// cleared. A null draws brings back the random nonce and clears the draws of the blind RSA context
// too.
void set_fixed_draws(privacypass_client *client, const fixed_draws *draws) {
    if (client == nullptr)
        return;
    client->draws = draws;
    // A member and not a local, because the context is given its address below.
    client->blindrsa_draws = {nullptr, draws != nullptr ? draws->salt : nullptr,
                              draws != nullptr ? draws->r : nullptr};
    blindrsa_internal::set_fixed_draws(client->ctx,
                                       draws != nullptr ? &client->blindrsa_draws : nullptr);
}

} // namespace privacypass_internal

extern "C" {

int privacypass_client_new(privacypass_client **client, const privacypass_key *key,
                           int token_type) {
    if (client == nullptr || key == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    // The variant depends on both the token type and the key's mode; 0 means the two do not go
    // together, and is refused before anything is allocated.
    const int variant = privacypass_internal::variant_of(token_type, key->info.mode);
    if (variant == 0)
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    void *memory = OPENSSL_malloc(sizeof(privacypass_client));
    if (memory == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // Built in place in OPENSSL_malloc memory, so privacypass_client_free must run the destructor
    // by hand and then call OPENSSL_free; delete would not match.
    auto *made = new (memory) privacypass_client;
    made->token_type = token_type;
    made->info = key->info;
    const int rc = blindrsa_new(&made->ctx, key->pkey.get(), variant);
    if (rc <= 0) {
        privacypass_client_free(made);
        return TESSERA_FAIL(rc);
    }
    *client = made;
    return TESSERA_OK;
}

void privacypass_client_free(privacypass_client *client) {
    if (client == nullptr)
        return;
    blindrsa_free(client->ctx);
    client->~privacypass_client();
    OPENSSL_free(client);
}

// On success the caller owns *state and frees it with privacypass_client_state_free; on failure
// *state is left as it was. The return value is that of privacypass_token_request_write.
int privacypass_client_request(privacypass_client *client, const unsigned char *challenge,
                               size_t challenge_len, const unsigned char *extensions,
                               size_t extensions_len, privacypass_client_state **state,
                               unsigned char **buf, int *len) {
    if (client == nullptr || challenge == nullptr || state == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    privacypass_challenge parsed{};
    int rc = privacypass_challenge_parse(&parsed, challenge, challenge_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // The parsed form serves just this check; the digest is later taken over the caller's original
    // bytes.
    if (parsed.token_type != client->token_type)
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    // Done before the nonce is drawn, so bad extensions cost no randomness and no blinding.
    rc = privacypass_internal::check_extensions(client->token_type, extensions, extensions_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    unsigned char input[PRIVACYPASS_TOKEN_INPUT_LEN];
    rc = make_token_input(client, challenge, challenge_len, input);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    unsigned char blinded[PRIVACYPASS_NK];
    // The call wants the address of a pointer, which an array cannot give, so this variable points
    // at the array. The length passed along starts as the array's size.
    unsigned char *blinded_slot = blinded;
    int blinded_len = sizeof blinded;
    blindrsa_state *inner = nullptr;
    rc = blindrsa_blind(client->ctx, input, sizeof input, extensions, extensions_len, &inner,
                        &blinded_slot, &blinded_len);
    // Wiped before rc is looked at, so the input goes whether blinding worked or not.
    OPENSSL_cleanse(input, sizeof input);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    void *memory = OPENSSL_malloc(sizeof(privacypass_client_state));
    if (memory == nullptr) {
        // Until made takes it over, inner has no other owner and must be freed by hand. From the
        // assignment to made->state on, freeing made frees inner too.
        blindrsa_state_free(inner);
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    auto *made = new (memory) privacypass_client_state;
    made->token_type = client->token_type;
    made->state = inner;
    // Borrows the blinded bytes and the caller's extensions for the length of the write.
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

// The state is neither changed nor freed here; it stays the caller's to free, on success as on
// failure.
int privacypass_client_finalize(privacypass_client *client, const privacypass_client_state *state,
                                const unsigned char *response, size_t response_len,
                                unsigned char **buf, int *len) {
    if (client == nullptr || state == nullptr || response == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (state->token_type != client->token_type)
        return TESSERA_FAIL(PRIVACYPASS_ERR_STATE);
    const unsigned char *blind_sig = nullptr;
    int rc = privacypass_token_response_parse(&blind_sig, response, response_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // The signature goes to a local array first, so the caller's buffer is not prepared until
    // unblinding has succeeded.
    unsigned char sig[PRIVACYPASS_NK];
    unsigned char *sig_slot = sig;
    int sig_len = sizeof sig;
    rc = blindrsa_finalize(client->ctx, state->state, blind_sig, PRIVACYPASS_NK, &sig_slot,
                           &sig_len);
    // A state made under another key gets the same code as one of another token type.
    if (rc == BLINDRSA_ERR_KEY_MISMATCH)
        return TESSERA_FAIL(PRIVACYPASS_ERR_STATE);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    std::size_t input_len = 0;
    const unsigned char *input = blindrsa_state_message(state->state, &input_len);
    // Guards the fixed-length copy below, which would otherwise read past a shorter message.
    if (input_len != PRIVACYPASS_TOKEN_INPUT_LEN)
        return TESSERA_FAIL(PRIVACYPASS_ERR_STATE);
    int spare = 0;
    rc = tessera_buffer_prepare(buf, &len, &spare, PRIVACYPASS_TOKEN_LEN);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // The input is copied from the state and not rebuilt, so the token carries the very bytes that
    // were blinded.
    std::memcpy(*buf, input, PRIVACYPASS_TOKEN_INPUT_LEN);
    std::memcpy(*buf + PRIVACYPASS_TOKEN_INPUT_LEN, sig, PRIVACYPASS_NK);
    return PRIVACYPASS_TOKEN_LEN;
}

} // extern "C"
