// SPDX-License-Identifier: Apache-2.0
// The issuer: answers token requests of the keys it holds, one per
// truncated key id, with blind signatures (the RSA types) or evaluated
// elements and their proof (the VOPRF types), one proof for an amortized
// batch.
#include <new>

#include <openssl/crypto.h>

#include "privacypass_impl.hpp"
#include "tessera_impl.hpp"

namespace {

using privacypass_internal::issuer_key;

// Requests are answered from a table of slots indexed by one byte of the key id. Each slot's
// contexts are built once, when its key is added, so answering a request only looks the slot up.
// The token type is fixed when the issuer is created, and both keys and requests are held to it. A
// single request passes triage, then the parser, then either the blind signature or evaluate,
// depending on whether the slot has an oprf context. A batch is parsed first, held to the issuer's
// limit, and its evaluation is repacked as a response.
constexpr std::size_t request_header = 3;

// Takes finished slots as well as ones fill_slot gave up on halfway. The destructor is called by
// hand because the slot was built with placement new in OPENSSL_malloc memory.
void free_slot(issuer_key *slot) {
    if (slot == nullptr)
        return;
    blindrsa_free(slot->ctx);
    voprf_key_free(slot->oprf_key);
    voprf_free(slot->oprf);
    slot->~issuer_key();
    OPENSSL_free(slot);
}

// The cheap checks first, so that a service can tell its callers apart: the
// type, the key, then the blinded message's size.
int triage(const privacypass_issuer *issuer, const unsigned char *request, std::size_t len,
           issuer_key **slot) {
    // Bytes 0 and 1 hold the type and byte 2 the truncated key id, so this check keeps those reads
    // in bounds and the subtraction below from wrapping.
    if (len < request_header)
        return TESSERA_FAIL(PRIVACYPASS_ERR_CUT);
    if (tessera::get_be16(request) != static_cast<unsigned>(issuer->token_type))
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    *slot = issuer->keys[request[2]];
    if (*slot == nullptr)
        return TESSERA_FAIL(PRIVACYPASS_ERR_KEY_ID);
    const std::size_t blinded_len = len - request_header;
    const std::size_t wanted =
        privacypass_internal::sizes_of(static_cast<unsigned>(issuer->token_type))->blinded_len;
    const bool extended = issuer->token_type == PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA;
    // The partially blind type carries extensions after the blinded message, so its size is only a
    // lower bound. If wanted were 256, a request of 259 bytes would pass for either kind, one of
    // 260 only for the extended type.
    if (extended ? blinded_len < wanted : blinded_len != wanted)
        return TESSERA_FAIL(PRIVACYPASS_ERR_BLINDED_SIZE);
    return TESSERA_OK;
}

// The slot's contexts on |key|.
int fill_slot(const privacypass_issuer *issuer, const privacypass_key *key, issuer_key *slot) {
    if (key->oprf == nullptr)
        return blindrsa_new(&slot->ctx, key->pkey.get(),
                            privacypass_internal::variant_of(issuer->token_type, key->info.mode));
    int rc =
        privacypass_internal::new_oprf_ctx(static_cast<unsigned>(key->token_type), &slot->oprf);
    // Skipped when the context could not be made. On failure, whatever the slot already holds is
    // left for the caller to release with free_slot.
    if (rc > 0)
        rc = privacypass_internal::copy_oprf_key(slot->oprf, key->oprf, true, &slot->oprf_key);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // Covers keys added after set_fixed_draws; that function itself updates the slots already
    // present, so the two calls may come in either order.
    if (issuer->draws != nullptr)
        voprf_internal::set_fixed_draws(slot->oprf, issuer->draws);
    return TESSERA_OK;
}

// The evaluated elements of |count| blinded ones and their proof.
int evaluate(issuer_key *slot, const unsigned char *blinded, std::size_t count,
             std::size_t element_len, unsigned char **buf, int *len) {
    const int rc = voprf_blind_evaluate(slot->oprf, slot->oprf_key, blinded, count * element_len,
                                        nullptr, 0, buf, len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return rc;
}

} // namespace

namespace privacypass_internal {

void set_fixed_draws(privacypass_issuer *issuer, const voprf_internal::fixed_draws *draws) {
    if (issuer == nullptr)
        return;
    // Only the pointer is kept, and fill_slot reads it again for later keys, so the draws must
    // outlive any further adding of keys.
    issuer->draws = draws;
    for (issuer_key *slot : issuer->keys)
        if (slot != nullptr && slot->oprf != nullptr)
            voprf_internal::set_fixed_draws(slot->oprf, draws);
}

} // namespace privacypass_internal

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
    for (issuer_key *slot : issuer->keys)
        free_slot(slot);
    issuer->~privacypass_issuer();
    OPENSSL_free(issuer);
}

int privacypass_issuer_add_key(privacypass_issuer *issuer, const privacypass_key *key) {
    if (issuer == nullptr || key == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    int rc = privacypass_internal::check_key_type(key, issuer->token_type);
    // A mismatch here is the key's fault, so it gets its own code, distinct from the one a request
    // of the wrong type receives.
    if (rc <= 0)
        return TESSERA_FAIL(rc == PRIVACYPASS_ERR_TOKEN_TYPE ? PRIVACYPASS_ERR_KEY_TYPE : rc);
    if (!key->has_private)
        return TESSERA_FAIL(PRIVACYPASS_ERR_KEY);
    // A reference to the table entry, so the assignment at the end fills the table. A request
    // names its key by this value alone, so two keys sharing it cannot coexist, and adding the
    // same key twice clashes too.
    issuer_key *&slot = issuer->keys[key->info.truncated_id()];
    if (slot != nullptr)
        return TESSERA_FAIL(PRIVACYPASS_ERR_KEY_CLASH);
    void *memory = OPENSSL_malloc(sizeof(issuer_key));
    if (memory == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    auto *made = new (memory) issuer_key;
    made->info = key->info;
    rc = fill_slot(issuer, key, made);
    // The table entry is still null here, so a failed add leaves the issuer as it was.
    if (rc <= 0) {
        free_slot(made);
        return TESSERA_FAIL(rc);
    }
    slot = made;
    return TESSERA_OK;
}

int privacypass_issuer_answer(privacypass_issuer *issuer, const unsigned char *request,
                              size_t request_len, unsigned char **buf, int *len) {
    if (issuer == nullptr || request == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    issuer_key *slot = nullptr;
    int rc = triage(issuer, request, request_len, &slot);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    privacypass_token_request parsed{};
    rc = privacypass_token_request_parse(&parsed, request, request_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // One element is a batch of one: the evaluation's output is returned as it stands, without the
    // repacking a batch needs.
    if (slot->oprf != nullptr)
        return evaluate(slot, parsed.blinded_msg, 1, parsed.blinded_msg_len, buf, len);
    rc = blindrsa_blind_sign(slot->ctx, parsed.blinded_msg, parsed.blinded_msg_len,
                             parsed.extensions, parsed.extensions_len, buf, len);
    if (rc <= 0)
        return TESSERA_FAIL(privacypass_internal::blinded_code(rc));
    return rc;
}

int privacypass_issuer_set_max_batch(privacypass_issuer *issuer, size_t max) {
    if (issuer == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (max == 0 || max > PRIVACYPASS_MAX_BATCH)
        return TESSERA_FAIL(PRIVACYPASS_ERR_FIELD);
    issuer->max_batch = max;
    return TESSERA_OK;
}

int privacypass_issuer_answer_batch(privacypass_issuer *issuer, const unsigned char *request,
                                    size_t request_len, unsigned char **buf, int *len) {
    if (issuer == nullptr || request == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    privacypass_amortized_request parsed{};
    int rc = privacypass_amortized_request_parse(&parsed, request, request_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (parsed.token_type != issuer->token_type)
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    issuer_key *slot = issuer->keys[parsed.truncated_key_id];
    if (slot == nullptr)
        return TESSERA_FAIL(PRIVACYPASS_ERR_KEY_ID);
    // Checked before evaluate, so an oversized batch costs no evaluation. A count equal to the
    // limit is accepted.
    if (parsed.count > issuer->max_batch)
        return TESSERA_FAIL(PRIVACYPASS_ERR_BATCH_LIMIT);
    const privacypass_type_sizes &sizes =
        *privacypass_internal::sizes_of(static_cast<unsigned>(issuer->token_type));
    unsigned char *answer = nullptr;
    int answer_len = 0;
    rc = evaluate(slot, parsed.blinded, parsed.count, sizes.element_len, &answer, &answer_len);
    // Takes ownership before the result is checked, so the buffer is released on every path, and
    // stays alive while the response below points into it.
    const tessera::bytes_ptr owned(answer);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // The evaluation holds the elements end to end, then the proof. With 3 elements of 49 bytes,
    // the proof would start at offset 147.
    const std::size_t elements = parsed.count * sizes.element_len;
    const privacypass_token_response response{parsed.token_type, parsed.count,   answer, elements,
                                              answer + elements, sizes.proof_len};
    if ((rc = privacypass_amortized_response_write(&response, buf, len)) <= 0)
        return TESSERA_FAIL(rc);
    return rc;
}

} // extern "C"
