// SPDX-License-Identifier: Apache-2.0
// The client's saved state between request and finalize:
//   format byte 0x01, token type (2 bytes), then under the RSA types the
//   blind RSA state (blindrsa_state_save: the inverse of r, the extensions
//   as its info and the token input as its message), which ends with the
//   token input; under the VOPRF types the voprf state (voprf_state_save:
//   per token the blind's inverse, the blinded element and the token input
//   as the VOPRF's input; the issuer's public key).
#include <climits>
#include <cstring>
#include <new>

#include <openssl/crypto.h>

#include "privacypass_impl.hpp"
#include "tessera_impl.hpp"

namespace {

// Stores a pending request's state as bytes and restores it, so that finalize can run on a
// reloaded state. Save puts a short header before the blind RSA layer's own encoding. Load checks
// the header, has that layer decode the rest against the client's context, and then checks that
// the decoded message and info suit this client before wrapping them. Load's result is a state
// like the one a request makes, released by the same free function.
constexpr unsigned char state_format = 0x01;
constexpr std::size_t header_bytes = 3;

// The code of blindrsa_state_load's refusal, in this module's words.
int load_code(int rc) {
    switch (rc) {
    case TESSERA_ERR_TOO_SMALL:
        return PRIVACYPASS_ERR_CUT;
    case TESSERA_ERR_TOO_LARGE:
        return PRIVACYPASS_ERR_EXTENDED;
    case TESSERA_ERR_CORRUPT:
    case BLINDRSA_ERR_KEY_MISMATCH:
    case VOPRF_ERR_STATE:
        return PRIVACYPASS_ERR_STATE;
    default:
        return rc;
    }
}

// The loaded inner state must hold a token input of the client's type and
// key, and extensions exactly under 0xDA7A.
int check_inner(const privacypass_client *client, const blindrsa_state *inner) {
    std::size_t input_len = 0, info_len = 0;
    const unsigned char *input = blindrsa_state_message(inner, &input_len);
    const unsigned char *info = blindrsa_state_info(inner, &info_len);
    // The length test must stay first: the other two read the type from the first two bytes and
    // the key id from the last PRIVACYPASS_NID bytes.
    if (input_len != PRIVACYPASS_TOKEN_INPUT_LEN ||
        tessera::get_be16(input) != static_cast<unsigned>(client->token_type) ||
        CRYPTO_memcmp(input + PRIVACYPASS_TOKEN_INPUT_LEN - PRIVACYPASS_NID, client->info.id,
                      PRIVACYPASS_NID) != 0)
        return TESSERA_FAIL(PRIVACYPASS_ERR_STATE);
    if (client->token_type != PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA)
        return TESSERA_OK;
    std::size_t count = 0;
    // With no list and capacity 0 the parser just checks and counts. Missing info fails as well,
    // since even an empty list takes the two bytes 00 00.
    if (privacypass_extensions_parse(info, info_len, nullptr, 0, &count) <= 0)
        return TESSERA_FAIL(PRIVACYPASS_ERR_STATE);
    return TESSERA_OK;
}

// The voprf state in the |len| bytes at |in|, its inputs the client's.
int load_oprf(privacypass_client *client, const unsigned char *in, std::size_t len,
              privacypass_client_state **state) {
    voprf_state *inner = nullptr;
    int rc = voprf_state_load(client->oprf, in, len, &inner);
    if (rc <= 0)
        return TESSERA_FAIL(load_code(rc));
    if ((rc = privacypass_internal::check_oprf_inputs(client, inner)) <= 0) {
        voprf_state_free(inner);
        return TESSERA_FAIL(rc);
    }
    if ((rc = privacypass_internal::new_client_state(client->token_type, nullptr, inner, state)) <=
        0)
        return TESSERA_FAIL(rc);
    return static_cast<int>(len + header_bytes);
}

} // namespace

extern "C" {

int privacypass_client_state_save(const privacypass_client_state *state, unsigned char **buf,
                                  int *len) {
    if (state == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    unsigned char *inner = nullptr;
    int inner_len = 0;
    int rc = state->oprf != nullptr ? voprf_state_save(state->oprf, &inner, &inner_len)
                                    : blindrsa_state_save(state->state, &inner, &inner_len);
    const tessera::secret_bytes_ptr owned(inner, {static_cast<std::size_t>(inner_len)});
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (inner_len > INT_MAX - static_cast<int>(header_bytes))
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    const int total = inner_len + static_cast<int>(header_bytes);
    int spare = 0;
    rc = tessera_buffer_prepare(buf, &len, &spare, total);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    unsigned char *out = *buf;
    out[0] = state_format;
    tessera::put_be16(out + 1, static_cast<unsigned>(state->token_type));
    std::memcpy(out + header_bytes, inner, static_cast<std::size_t>(inner_len));
    return total;
}

int privacypass_client_state_load(privacypass_client *client, const unsigned char *in,
                                  size_t in_len, privacypass_client_state **state) {
    if (client == nullptr || in == nullptr || state == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (in_len > INT_MAX)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    if (in_len < header_bytes)
        return TESSERA_FAIL(PRIVACYPASS_ERR_CUT);
    if (in[0] != state_format ||
        tessera::get_be16(in + 1) != static_cast<unsigned>(client->token_type))
        return TESSERA_FAIL(PRIVACYPASS_ERR_STATE);
    if (client->oprf != nullptr)
        return load_oprf(client, in + header_bytes, in_len - header_bytes, state);
    blindrsa_state *inner = nullptr;
    int rc = blindrsa_state_load(client->ctx, in + header_bytes, in_len - header_bytes, &inner);
    if (rc <= 0)
        return TESSERA_FAIL(load_code(rc));
    if ((rc = check_inner(client, inner)) <= 0) {
        blindrsa_state_free(inner);
        return TESSERA_FAIL(rc);
    }
    if ((rc = privacypass_internal::new_client_state(client->token_type, inner, nullptr, state)) <=
        0)
        return TESSERA_FAIL(rc);
    return static_cast<int>(in_len);
}

int privacypass_client_state_count(const privacypass_client_state *state) {
    if (state == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    return state->oprf != nullptr ? voprf_state_count(state->oprf) : 1;
}

void privacypass_client_state_free(privacypass_client_state *state) {
    if (state == nullptr)
        return;
    blindrsa_state_free(state->state);
    voprf_state_free(state->oprf);
    state->~privacypass_client_state();
    OPENSSL_free(state);
}

} // extern "C"
