// SPDX-License-Identifier: Apache-2.0
// Tokens as record files hold them, and the id under which the spent-token
// store keeps each scheme's tokens.
#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <openssl/evp.h>

#include "blindrsa.h"
#include "privacypass.h"
#include "records_impl.hpp"
#include "tessera_impl.hpp"

namespace {

using records_internal::view;

// Frames a blind RSA token as length-prefixed parts, splits such a record again, and derives the
// id that marks a token as spent. The id path picks a branch by scheme name: a Chaum serial is
// copied out as it is, while Privacy Pass and blind RSA tokens are reduced to a fixed-size digest
// first, and an unknown name is refused. Each id reaches the caller's buffer through one copying
// helper, and failures travel up as results of zero or less. Nothing is kept between calls.
constexpr std::string_view chaum_scheme = "chaum";
constexpr std::string_view rsapbssa_prefix = "RSAPBSSA-";
constexpr std::string_view privacypass_schemes[] = {
    CHAUM_RECORDS_PRIVACYPASS, CHAUM_RECORDS_PRIVACYPASS_ZERO, CHAUM_RECORDS_PRIVACYPASS_METADATA,
    CHAUM_RECORDS_PRIVACYPASS_VOPRF_P384, CHAUM_RECORDS_PRIVACYPASS_VOPRF_RISTRETTO255};

bool privacypass_named(std::string_view name) {
    for (std::string_view s : privacypass_schemes)
        if (name == s)
            return true;
    return false;
}

// Whether |name| is one of the blind RSA variants, and whether it takes
// metadata.
bool blindrsa_variant_named(std::string_view name, bool *partially_blind) {
    // The loop relies on the variant constants being consecutive; a variant numbered outside these
    // bounds would be refused as an unknown scheme. *partially_blind is written only on a match,
    // so the caller sets it beforehand.
    for (int v = BLINDRSA_RSABSSA_SHA384_PSS_RANDOMIZED;
         v <= BLINDRSA_RSAPBSSA_SHA384_PSSZERO_DETERMINISTIC; v++) {
        if (name == blindrsa_variant_name(v)) {
            *partially_blind = name.starts_with(rsapbssa_prefix);
            return true;
        }
    }
    return false;
}

// Callers pass at least one byte: a result of 0 counts as failure all the way up, so an empty id
// could not be told from an error. The INT_MAX check comes before the length is narrowed to int.
int copy_out(const unsigned char *data, size_t len, unsigned char **buf, int *out_len) {
    if (len > INT_MAX)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    int spare = 0;
    const int rc = tessera_buffer_prepare(buf, &out_len, &spare, static_cast<int>(len));
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    std::memcpy(*buf, data, len);
    return static_cast<int>(len);
}

int privacypass_id(const unsigned char *token, size_t token_len, unsigned char **buf, int *len) {
    // An empty token is a cut one.
    static const unsigned char none[1] = {0};
    unsigned char id[PRIVACYPASS_TOKEN_ID_LEN];
    int rc = privacypass_token_id(token_len > 0 ? token : none, token_len, id);
    // The module's parse codes say only that these bytes are no token.
    if (rc <= 0)
        return TESSERA_FAIL(rc == TESSERA_ERR_NOMEM ? rc : TESSERA_ERR_CORRUPT);
    rc = copy_out(id, sizeof id, buf, len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return rc;
}

// Hashes the metadata's length, the metadata and the prepared message for partially blind
// variants, and the prepared message alone for the others. The length fixes where the metadata
// ends: metadata "ab" with message "c" hashes 00 00 00 02 "abc", but "a" with "bc" hashes 00 00 00
// 01 "abc", so the two get different ids.
int blindrsa_id(bool partially_blind, const unsigned char *info, size_t info_len,
                const unsigned char *prepared, size_t prepared_len, unsigned char **buf, int *len) {
    // Stands in for a null pointer when an input is empty; with length 0 its byte is never hashed.
    static const unsigned char none[1] = {0};
    if (info_len > UINT32_MAX)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    unsigned char length[CHAUM_RECORDS_LENGTH_LEN];
    tessera::put_be32(length, static_cast<std::uint32_t>(info_len));
    unsigned char id[CHAUM_RECORDS_BLINDRSA_ID_LEN];
    unsigned int id_len = 0;
    tessera::md_ctx_ptr md(EVP_MD_CTX_new());
    if (!md)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    const bool ok =
        EVP_DigestInit_ex(md.get(), EVP_sha384(), nullptr) == 1 &&
        (!partially_blind ||
         (EVP_DigestUpdate(md.get(), length, sizeof length) == 1 &&
          EVP_DigestUpdate(md.get(), info_len > 0 ? info : none, info_len) == 1)) &&
        EVP_DigestUpdate(md.get(), prepared_len > 0 ? prepared : none, prepared_len) == 1 &&
        EVP_DigestFinal_ex(md.get(), id, &id_len) == 1 && id_len == sizeof id;
    if (!ok)
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    const int rc = copy_out(id, sizeof id, buf, len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return rc;
}

} // namespace

extern "C" {

int chaum_records_blindrsa_token(int randomized, const unsigned char *prepared, size_t prepared_len,
                                 const unsigned char *sig, size_t sig_len, unsigned char **buf,
                                 int *len) {
    if ((prepared == nullptr && prepared_len > 0) || sig == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    const size_t prefix = randomized ? BLINDRSA_PREFIX_LEN : 0;
    // Must come before the subtraction below, which would wrap around for a prepared message
    // shorter than the prefix. One exactly as long as the prefix passes and gives an empty
    // message.
    if (prepared_len < prefix || sig_len == 0)
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    // With no prepared bytes |prepared| may be null, so the empty part borrows |sig| as a non-null
    // pointer of length 0.
    const view message{prepared_len > 0 ? prepared + prefix : sig, prepared_len - prefix};
    const view prefix_part{prepared, prefix};
    const view signature{sig, sig_len};
    // The record puts the message before the prefix, the reverse of the prepared message;
    // chaum_records_blindrsa_token_parts depends on this order.
    const view with_prefix[] = {message, prefix_part, signature};
    const view without_prefix[] = {message, signature};
    const int rc = randomized ? records_internal::join_parts(with_prefix, buf, len)
                              : records_internal::join_parts(without_prefix, buf, len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return rc;
}

int chaum_records_blindrsa_token_parts(int randomized, const unsigned char *record, size_t len,
                                       chaum_records_token_parts *parts) {
    if (record == nullptr || parts == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    view split[3];
    // The part count must match exactly, so a three-part randomized record read as not randomized
    // is refused. The signature is the last part in both forms.
    const std::span<view> wanted(split, randomized ? 3 : 2);
    if (!records_internal::split_parts(record, len, wanted))
        return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
    const view &sig = wanted.back();
    if (sig.len == 0 || (randomized && split[1].len != BLINDRSA_PREFIX_LEN))
        return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
    // Filled only after every check has passed, so a failure leaves *parts as it was.
    parts->message = split[0].data;
    parts->message_len = split[0].len;
    parts->prefix = randomized ? split[1].data : nullptr;
    parts->sig = sig.data;
    parts->sig_len = sig.len;
    return 1;
}

int chaum_records_token_id(const char *scheme, size_t scheme_len, const unsigned char *info,
                           size_t info_len, const unsigned char *shown, size_t shown_len,
                           unsigned char **buf, int *len) {
    if (scheme == nullptr || buf == nullptr || (shown == nullptr && shown_len > 0) ||
        (info == nullptr && info_len > 0))
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    const std::string_view name(scheme, scheme_len);
    if (name == chaum_scheme) {
        // A Chaum credential's serial is what a verifier recovers, and
        // unique per credential: the id itself.
        if (shown_len == 0)
            return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
        const int rc = copy_out(shown, shown_len, buf, len);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        return rc;
    }
    if (privacypass_named(name)) {
        const int rc = privacypass_id(shown, shown_len, buf, len);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        return rc;
    }
    bool partially_blind = false;
    if (!blindrsa_variant_named(name, &partially_blind))
        return TESSERA_FAIL(TESSERA_ERR_UNIMPLEMENTED);
    // An empty |shown| is accepted here, unlike a Chaum serial, and gives the digest of an empty
    // prepared message.
    const int rc = blindrsa_id(partially_blind, info, info_len, shown, shown_len, buf, len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return rc;
}

} // extern "C"
