// SPDX-License-Identifier: Apache-2.0
// RFC 9380 expand_message_xmd, under every hash to a field, a curve or the
// scalars.
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "tessera_impl.hpp"
#include "voprf_impl.hpp"

namespace voprf_internal {
namespace {

// Stretches a message given in pieces to out_len bytes by chaining digests. One overload allocates
// a digest context and forwards to the other, which works in a context the caller supplies and can
// reuse, since each digest starts with a fresh init. The message, the output length and the tag
// are first condensed into b0; each output block then hashes b0 mixed with the block before it, a
// one-byte index and the tag.
constexpr std::size_t max_blocks = 255;
constexpr std::size_t max_out = 0xFFFF;
constexpr std::size_t max_dst = 255;
constexpr std::size_t max_block_size = 128;
constexpr char oversize_prefix[] = "H2C-OVERSIZE-DST-";

// Empty pieces are skipped, so a null pointer with length zero never reaches OpenSSL and counts as
// success.
int update(EVP_MD_CTX *h, const unsigned char *data, std::size_t len) {
    return len == 0 || EVP_DigestUpdate(h, data, len) == 1;
}

} // namespace

int expand_message_xmd(const EVP_MD *md, pieces msg, const unsigned char *dst, std::size_t dst_len,
                       unsigned char *out, std::size_t out_len) {
    tessera::md_ctx_ptr h(EVP_MD_CTX_new());
    if (!h)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    const int rc = expand_message_xmd(h.get(), md, msg, dst, dst_len, out, out_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

int expand_message_xmd(EVP_MD_CTX *h, const EVP_MD *md, pieces msg, const unsigned char *dst,
                       std::size_t dst_len, unsigned char *out, std::size_t out_len) {
    const std::size_t b_len = static_cast<std::size_t>(EVP_MD_get_size(md));
    const std::size_t s_len = static_cast<std::size_t>(EVP_MD_get_block_size(md));
    // Rounds up to whole digests: 96 bytes from a 64-byte hash need (96 + 63) / 64 = 2 blocks.
    const std::size_t ell = (out_len + b_len - 1) / b_len;
    // The block index is hashed as one byte and the output length as two, which sets the first two
    // limits; the third is the size of z_pad.
    if (ell > max_blocks || out_len > max_out || s_len > max_block_size)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    // A tag longer than 255 bytes is replaced by its hash (RFC 9380 5.3.3).
    unsigned char short_dst[EVP_MAX_MD_SIZE];
    if (dst_len > max_dst) {
        if (EVP_DigestInit_ex(h, md, nullptr) != 1 ||
            !update(h, reinterpret_cast<const unsigned char *>(oversize_prefix),
                    sizeof oversize_prefix - 1) ||
            !update(h, dst, dst_len) || EVP_DigestFinal_ex(h, short_dst, nullptr) != 1)
            return TESSERA_FAIL(TESSERA_ERR_NOMEM);
        dst = short_dst;
        dst_len = b_len;
    }
    // Taken after the replacement above, so it counts the tag actually hashed, and the cast loses
    // nothing.
    const unsigned char dst_len_byte = static_cast<unsigned char>(dst_len);
    const unsigned char z_pad[max_block_size] = {};
    // The output length in big-endian order, then the zero byte that precedes the tag: 96 gives 0,
    // 96, 0.
    const unsigned char l_i_b[3] = {static_cast<unsigned char>(out_len >> 8),
                                    static_cast<unsigned char>(out_len), 0};
    unsigned char b0[EVP_MAX_MD_SIZE], bi[EVP_MAX_MD_SIZE];
    if (EVP_DigestInit_ex(h, md, nullptr) != 1 || !update(h, z_pad, s_len))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    for (const piece &p : msg)
        if (!update(h, p.data, p.len))
            return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    if (!update(h, l_i_b, sizeof l_i_b) || !update(h, dst, dst_len) ||
        !update(h, &dst_len_byte, 1) || EVP_DigestFinal_ex(h, b0, nullptr) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    int rc = TESSERA_OK;
    std::size_t written = 0;
    for (std::size_t i = 1; i <= ell && rc > 0; i++) {
        unsigned char chained[EVP_MAX_MD_SIZE];
        // The first block has no predecessor and bi is still unset, so b0 is used alone.
        for (std::size_t j = 0; j < b_len; j++)
            chained[j] = i == 1 ? b0[j] : static_cast<unsigned char>(b0[j] ^ bi[j]);
        const unsigned char index = static_cast<unsigned char>(i);
        if (EVP_DigestInit_ex(h, md, nullptr) != 1 || !update(h, chained, b_len) ||
            !update(h, &index, 1) || !update(h, dst, dst_len) || !update(h, &dst_len_byte, 1) ||
            EVP_DigestFinal_ex(h, bi, nullptr) != 1) {
            rc = TESSERA_FAIL(TESSERA_ERR_NOMEM);
            break;
        }
        // The last digest may be cut short: 96 bytes from 64-byte digests take 64, then 32.
        const std::size_t take = out_len - written < b_len ? out_len - written : b_len;
        std::memcpy(out + written, bi, take);
        written += take;
        OPENSSL_cleanse(chained, sizeof chained);
    }
    OPENSSL_cleanse(b0, sizeof b0);
    OPENSSL_cleanse(bi, sizeof bi);
    return rc;
}

} // namespace voprf_internal
