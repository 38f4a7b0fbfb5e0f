// SPDX-License-Identifier: Apache-2.0
// The issuer: answers token requests of the keys it holds, one per
// truncated key id, with blind signatures.
#include <new>

#include <openssl/crypto.h>

#include "privacypass_impl.hpp"
#include "tessera_impl.hpp"

namespace {

using privacypass_internal::issuer_key;

// A request starts with a two-byte big-endian token type and one byte of truncated key id, which
// is the index into the issuer's key table. Keys are added to that table first, each with its own
// signing context; answering then picks the slot by that byte, parses the request and signs with
// the slot's context. The issuer owns the slots until it is freed.
constexpr std::size_t request_header = 3;

// Slots are built by placement new in OPENSSL_malloc memory, hence the explicit destructor call
// and OPENSSL_free in place of delete.
void free_slot(issuer_key *slot) {
    if (slot == nullptr)
        return;
    blindrsa_free(slot->ctx);
    slot->~issuer_key();
    OPENSSL_free(slot);
}

// The cheap checks first, so that a service can tell its callers apart: the
// type, the key, then the blinded message's size.
int triage(const privacypass_issuer *issuer, const unsigned char *request, std::size_t len,
           issuer_key **slot) {
    // Makes the reads of bytes 0 to 2 below valid.
    if (len < request_header)
        return TESSERA_FAIL(PRIVACYPASS_ERR_CUT);
    if (tessera::get_be16(request) != static_cast<unsigned>(issuer->token_type))
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    *slot = issuer->keys[request[2]];
    if (*slot == nullptr)
        return TESSERA_FAIL(PRIVACYPASS_ERR_KEY_ID);
    const std::size_t blinded_len = len - request_header;
    const bool extended = issuer->token_type == PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA;
    // The partially blind type may carry extensions after the blinded message, so PRIVACYPASS_NK
    // is a minimum there; for other types it is the exact size.
    if (extended ? blinded_len < PRIVACYPASS_NK : blinded_len != PRIVACYPASS_NK)
        return TESSERA_FAIL(PRIVACYPASS_ERR_BLINDED_SIZE);
    return TESSERA_OK;
}

} // namespace

extern "C" {

int privacypass_issuer_new(privacypass_issuer **issuer, int token_type) {
    if (issuer == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    // The sign is tested before the cast, which would turn -1 into a large unsigned value.
    if (token_type < 0 || !privacypass_internal::known_type(static_cast<unsigned>(token_type)))
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    void *memory = OPENSSL_malloc(sizeof(privacypass_issuer));
    if (memory == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    auto *made = new (memory) privacypass_issuer;
    made->token_type = token_type;
    *issuer = made;
    return TESSERA_OK;
}

void privacypass_issuer_free(privacypass_issuer *issuer) {
    if (issuer == nullptr)
        return;
    // Empty entries are null, which free_slot accepts.
    for (issuer_key *slot : issuer->keys)
        free_slot(slot);
    issuer->~privacypass_issuer();
    OPENSSL_free(issuer);
}

int privacypass_issuer_add_key(privacypass_issuer *issuer, const privacypass_key *key) {
    if (issuer == nullptr || key == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (!key->has_private)
        return TESSERA_FAIL(PRIVACYPASS_ERR_KEY);
    // A reference to the table entry, so the assignment at the end fills the table itself.
    issuer_key *&slot = issuer->keys[key->info.truncated_id()];
    // Two different keys can share a truncated id, and requests could not tell them apart; the key
    // added first stays.
    if (slot != nullptr)
        return TESSERA_FAIL(PRIVACYPASS_ERR_KEY_CLASH);
    void *memory = OPENSSL_malloc(sizeof(issuer_key));
    if (memory == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    auto *made = new (memory) issuer_key;
    made->info = key->info;
    const int rc =
        blindrsa_new(&made->ctx, key->pkey.get(),
                     privacypass_internal::variant_of(issuer->token_type, key->info.mode));
    if (rc <= 0) {
        free_slot(made);
        return TESSERA_FAIL(rc);
    }
    // Stored only once the context exists, so a failed call leaves the entry empty and the id free
    // for another try.
    slot = made;
    return TESSERA_OK;
}

int privacypass_issuer_answer(privacypass_issuer *issuer, const unsigned char *request,
                              size_t request_len, unsigned char **buf, int *len) {
    if (issuer == nullptr || request == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    issuer_key *slot = nullptr;
    // The slot is borrowed from the issuer and must not be freed here.
    int rc = triage(issuer, request, request_len, &slot);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    privacypass_token_request parsed{};
    rc = privacypass_token_request_parse(&parsed, request, request_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    rc = blindrsa_blind_sign(slot->ctx, parsed.blinded_msg, parsed.blinded_msg_len,
                             parsed.extensions, parsed.extensions_len, buf, len);
    if (rc <= 0)
        return TESSERA_FAIL(privacypass_internal::blinded_code(rc));
    return rc;
}

} // extern "C"
