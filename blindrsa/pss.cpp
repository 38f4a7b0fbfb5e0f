// SPDX-License-Identifier: Apache-2.0
// EMSA-PSS (RFC 8017, 9.1) with SHA-384 and MGF1-SHA384: the encoding the
// client blinds and the check every signature passes. The salt comes from
// the caller, so that the known-answer tests can fix it.
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "blindrsa_impl.hpp"
#include "digest.hpp"
#include "tessera_impl.hpp"

namespace blindrsa_internal {
namespace {

constexpr int h_len = tessera::sha384_len;
constexpr unsigned char trailer = 0xBC;
constexpr unsigned char salt_separator = 0x01;
constexpr int zero_prefix_len = 8;
constexpr int counter_len = 4;

// Rounds up to whole bytes: 2047 bits need 256 bytes, 2048 also 256, and 2049 need 257.
int em_len_of(int em_bits) {
    return (em_bits + bits_per_byte - 1) / bits_per_byte;
}

// The mask that keeps the bits of the first byte below emBits.
unsigned char first_byte_mask(int em_bits, int em_len) {
    // Between 0 and 7, as em_len is rounded up. For 2047 bits in 256 bytes it is 1 and the mask is
    // 0x7F; for 2048 bits the mask is 0xFF.
    const int unused = bits_per_byte * em_len - em_bits;
    return static_cast<unsigned char>(0xFF >> unused);
}

// Hashes the parts as one concatenated message without joining them in memory.
bool hash_message(const signed_message &msg, unsigned char m_hash[h_len]) {
    tessera::digest_part parts[max_message_parts];
    for (std::size_t i = 0; i < msg.count; i++)
        parts[i] = {msg.parts[i].data, msg.parts[i].len};
    return tessera::sha384(parts, msg.count, m_hash);
}

// H = Hash(0x00 * 8 || mHash || salt).
bool hash_with_salt(const unsigned char m_hash[h_len], const unsigned char *salt, int salt_len,
                    unsigned char h[h_len]) {
    static constexpr unsigned char zeros[zero_prefix_len] = {};
    const tessera::digest_part parts[] = {
        {zeros, sizeof zeros},
        {m_hash, static_cast<std::size_t>(h_len)},
        {salt, static_cast<std::size_t>(salt_len)},
    };
    return tessera::sha384(parts, 3, h);
}

// XORs MGF1-SHA384(seed) over the |len| bytes at |out|.
bool xor_mgf1(const unsigned char seed[h_len], unsigned char *out, int len) {
    unsigned char block[h_len];
    unsigned char counter[counter_len];
    // The counter starts at 0 and the last block is cut short: 207 bytes take four blocks of 48
    // and 15 bytes of a fifth. XORing the same mask twice restores the data, so encoding and
    // checking share this function.
    for (std::uint32_t i = 0; len > 0; i++) {
        tessera::put_be32(counter, i);
        const tessera::digest_part parts[] = {
            {seed, static_cast<std::size_t>(h_len)},
            {counter, sizeof counter},
        };
        if (!tessera::sha384(parts, 2, block))
            return false;
        const int take = len < h_len ? len : h_len;
        for (int j = 0; j < take; j++)
            out[j] ^= block[j];
        out += take;
        len -= take;
    }
    OPENSSL_cleanse(block, sizeof block);
    return true;
}

} // namespace

// Writes em_len bytes at |em|: the masked DB, then H, then the trailer. The room must be the
// caller's.
int pss_encode(const signed_message &msg, int em_bits, const unsigned char *salt, int salt_len,
               unsigned char *em) {
    const int em_len = em_len_of(em_bits);
    // The 2 counts the separator and the trailer, so a 48-byte salt needs at least 98 bytes.
    if (em_len < h_len + salt_len + 2)
        return TESSERA_FAIL(BLINDRSA_ERR_ENCODING);
    unsigned char m_hash[h_len];
    const int db_len = em_len - h_len - 1;
    // H is computed in its final place, since it also seeds the mask of the DB before it. With
    // em_len 256 it fills bytes 207 to 254.
    unsigned char *h = em + db_len;
    if (!hash_message(msg, m_hash) || !hash_with_salt(m_hash, salt, salt_len, h))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // DB = PS || 0x01 || salt, then masked in place.
    const int ps_len = db_len - salt_len - 1;
    std::memset(em, 0, static_cast<std::size_t>(ps_len));
    em[ps_len] = salt_separator;
    if (salt_len > 0)
        std::memcpy(em + ps_len + 1, salt, static_cast<std::size_t>(salt_len));
    if (!xor_mgf1(h, em, db_len))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // Must follow the masking, which can set these top bits again; clearing them keeps the number
    // within em_bits.
    em[0] &= first_byte_mask(em_bits, em_len);
    em[em_len - 1] = trailer;
    return TESSERA_OK;
}

// Returns 1 for a match, 0 for a mismatch and a negative code when the check itself could not run,
// so callers must tell the last two apart.
int pss_verify(const signed_message &msg, const unsigned char *em, int em_bits, int salt_len) {
    const int em_len = em_len_of(em_bits);
    // The length test comes first, so the read of the last byte stays in range.
    if (em_len < h_len + salt_len + 2 || em[em_len - 1] != trailer)
        return 0;
    const unsigned char mask = first_byte_mask(em_bits, em_len);
    if ((em[0] & ~mask) != 0)
        return 0;
    const int db_len = em_len - h_len - 1;
    const unsigned char *h = em + db_len;
    tessera::secret_bytes_ptr db(
        static_cast<unsigned char *>(OPENSSL_malloc(static_cast<std::size_t>(db_len))),
        {static_cast<std::size_t>(db_len)});
    if (!db)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    std::memcpy(db.get(), em, static_cast<std::size_t>(db_len));
    if (!xor_mgf1(h, db.get(), db_len))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // The encoder cleared these bits after masking, so unmasking leaves mask bits there that must
    // be dropped before the zero check.
    db.get()[0] &= mask;
    const int ps_len = db_len - salt_len - 1;
    for (int i = 0; i < ps_len; i++)
        if (db.get()[i] != 0)
            return 0;
    // The separator must sit exactly here, so a signature made with another salt length is
    // refused.
    if (db.get()[ps_len] != salt_separator)
        return 0;
    unsigned char m_hash[h_len], expected[h_len];
    // The salt is whatever follows the separator in the unmasked DB; hashing it again must
    // reproduce H.
    if (!hash_message(msg, m_hash) ||
        !hash_with_salt(m_hash, db.get() + ps_len + 1, salt_len, expected))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return CRYPTO_memcmp(expected, h, h_len) == 0 ? 1 : 0;
}

// |out| holds pointers to the caller's buffers and to its own length_bytes, so those buffers must
// outlive it, and a plain copy would still point into the original.
void build_signed_message(const blindrsa_ctx *ctx, const unsigned char *input,
                          std::size_t input_len, const unsigned char *info, std::size_t info_len,
                          signed_message *out) {
    static constexpr unsigned char label[] = {'m', 's', 'g'};
    out->count = 0;
    if (ctx->params->partially_blind) {
        // The length in front of info fixes where info ends and the input begins: info "ab" with
        // input "c" hashes differently from "a" with "bc".
        tessera::put_be32(out->length_bytes, static_cast<std::uint32_t>(info_len));
        out->parts[out->count++] = {label, sizeof label};
        out->parts[out->count++] = {out->length_bytes, sizeof out->length_bytes};
        out->parts[out->count++] = {info, info_len};
    }
    // Without public metadata this is the only part, and info is ignored.
    out->parts[out->count++] = {input, input_len};
}

} // namespace blindrsa_internal
