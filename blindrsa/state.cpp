// SPDX-License-Identifier: Apache-2.0
// The client's state between Blind and Finalize, and its saved layout:
//   format byte 0x01, variant (1 byte), key id (32), k (2), inv (k bytes),
//   info length I (4), info (I), message length L (4), prepared message (L),
// all big-endian; the bytes end with the message.
#include <climits>
#include <cstring>
#include <new>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include "blindrsa_impl.hpp"
#include "tessera_impl.hpp"

namespace {

// Builds, saves, restores and releases the client's blinding state. Saving and loading share the
// offsets below, so a layout change must reach both. Loading checks the header, then the two
// lengths, then the inverse, and hands the pieces to new_state, which copies them and derives the
// Montgomery form of the inverse again, since that form is not saved. Each state made there is
// released through blindrsa_state_free.
constexpr unsigned char state_format = 0x01;
constexpr std::size_t format_at = 0;
constexpr std::size_t variant_at = 1;
constexpr std::size_t key_id_at = 2;
constexpr std::size_t k_at = key_id_at + tessera::key_id_len;
constexpr std::size_t inv_at = k_at + 2;
constexpr std::size_t length_bytes = 4;

// The bytes of everything but the inverse, the info and the message.
constexpr std::size_t fixed_bytes = inv_at + 2 * length_bytes;

// A copy of |len| bytes (a real buffer also for none).
unsigned char *copy_of(const unsigned char *data, std::size_t len) {
    // At least one byte is allocated, so a null result means failed allocation and never an empty
    // input; new_state depends on that.
    auto *out = static_cast<unsigned char *>(OPENSSL_malloc(len > 0 ? len : 1));
    if (out != nullptr && len > 0)
        std::memcpy(out, data, len);
    return out;
}

// Reads a 4-byte length at |*at| that must leave room within |in_len|.
bool read_length(const unsigned char *in, std::size_t in_len, std::size_t *at, std::size_t *value) {
    // Needs *at <= in_len, or the subtraction wraps. check_header ensures this for the first
    // length, and the final test here ensures it for the second once the info is skipped.
    if (in_len - *at < length_bytes)
        return false;
    *value = tessera::get_be32(in + *at);
    *at += length_bytes;
    return *value <= in_len - *at;
}

// The checks of a saved state's header against |ctx|.
int check_header(const blindrsa_ctx *ctx, const unsigned char *in, std::size_t in_len) {
    const std::size_t k = static_cast<std::size_t>(ctx->k);
    if (in_len < inv_at)
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    if (in[format_at] != state_format)
        return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
    if (in[variant_at] != ctx->params->variant ||
        CRYPTO_memcmp(in + key_id_at, ctx->key_id, sizeof ctx->key_id) != 0 ||
        tessera::get_be16(in + k_at) != k)
        return TESSERA_FAIL(BLINDRSA_ERR_KEY_MISMATCH);
    // Cannot wrap, as in_len >= inv_at was tested above. With a 32-byte key id inv_at is 36, so k
    // = 256 needs at least 36 + 256 + 8 = 300 bytes, before any info or message.
    if (in_len - inv_at < k + 2 * length_bytes)
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    return TESSERA_OK;
}

// The inverse must be a unit of Z_n, as only then did Blind make it.
int read_inverse(blindrsa_ctx *ctx, const unsigned char *in, BIGNUM *inv) {
    if (BN_bin2bn(in, ctx->k, inv) == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    if (BN_is_zero(inv) || BN_ucmp(inv, ctx->n.get()) >= 0)
        return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
    tessera::bn_ctx_frame frame(ctx->bn_ctx.get());
    BIGNUM *g = frame.get();
    if (g == nullptr || BN_gcd(g, inv, ctx->n.get(), ctx->bn_ctx.get()) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // A common factor with n means no inverse exists: for n = 15, the value 6 gives g = 3 and is
    // refused.
    if (!BN_is_one(g))
        return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
    return TESSERA_OK;
}

} // namespace

namespace blindrsa_internal {

// Copies all its inputs, so the caller keeps its own buffers and inv. *out is written only on
// success.
int new_state(blindrsa_ctx *ctx, const BIGNUM *inv, const unsigned char *message,
              std::size_t message_len, const unsigned char *info, std::size_t info_len,
              blindrsa_state **out) {
    void *memory = OPENSSL_malloc(sizeof(blindrsa_state));
    if (memory == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // Placement new runs the members' constructors in OPENSSL_malloc memory, which is why
    // blindrsa_state_free calls the destructor itself before freeing.
    auto *state = new (memory) blindrsa_state;
    state->params = ctx->params;
    std::memcpy(state->key_id, ctx->key_id, sizeof state->key_id);
    state->k = ctx->k;
    state->inv.reset(BN_dup(inv));
    state->message = tessera::secret_bytes_ptr(copy_of(message, message_len), {message_len});
    state->message_len = message_len;
    state->info.reset(copy_of(info, info_len));
    state->info_len = info_len;
    state->inv_mont.reset(BN_new());
    // The conversion stands last so that it runs only once every allocation is known to have
    // succeeded. A partly filled state can go to blindrsa_state_free, as its failed members are
    // just null.
    if (!state->inv || !state->inv_mont || !state->message || !state->info ||
        BN_to_montgomery(state->inv_mont.get(), inv, ctx->mont_n.get(), ctx->bn_ctx.get()) != 1) {
        blindrsa_state_free(state);
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    // Asks OpenSSL for constant-time paths, where it honours the flag, on both forms of the secret
    // inverse.
    BN_set_flags(state->inv.get(), BN_FLG_CONSTTIME);
    BN_set_flags(state->inv_mont.get(), BN_FLG_CONSTTIME);
    *out = state;
    return TESSERA_OK;
}

} // namespace blindrsa_internal

extern "C" {

int blindrsa_state_save(const blindrsa_state *state, unsigned char **buf, int *len) {
    if (state == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    const std::size_t k = static_cast<std::size_t>(state->k);
    const std::size_t total = fixed_bytes + k + state->info_len + state->message_len;
    // Each length must fit its 4-byte field, and the total must fit the int that is returned.
    if (state->info_len > UINT32_MAX || state->message_len > UINT32_MAX || total > INT_MAX ||
        total < state->message_len)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    int spare = 0;
    const int rc = tessera_buffer_prepare(buf, &len, &spare, static_cast<int>(total));
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    unsigned char *out = *buf;
    out[format_at] = state_format;
    out[variant_at] = static_cast<unsigned char>(state->params->variant);
    std::memcpy(out + key_id_at, state->key_id, sizeof state->key_id);
    tessera::put_be16(out + k_at, static_cast<unsigned>(k));
    // Leading zeros pad the inverse to exactly k bytes, so the info length stays at inv_at + k
    // even for a small value.
    if (BN_bn2binpad(state->inv.get(), out + inv_at, state->k) != state->k)
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    std::size_t at = inv_at + k;
    tessera::put_be32(out + at, static_cast<std::uint32_t>(state->info_len));
    at += length_bytes;
    if (state->info_len > 0)
        std::memcpy(out + at, state->info.get(), state->info_len);
    at += state->info_len;
    tessera::put_be32(out + at, static_cast<std::uint32_t>(state->message_len));
    at += length_bytes;
    if (state->message_len > 0)
        std::memcpy(out + at, state->message.get(), state->message_len);
    return static_cast<int>(total);
}

int blindrsa_state_load(blindrsa_ctx *ctx, const unsigned char *in, size_t in_len,
                        blindrsa_state **state) {
    if (ctx == nullptr || in == nullptr || state == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    // Success returns in_len as an int, so longer input is refused first.
    if (in_len > INT_MAX)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    int rc = check_header(ctx, in, in_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    std::size_t at = inv_at + static_cast<std::size_t>(ctx->k);
    std::size_t info_len = 0, message_len = 0;
    if (!read_length(in, in_len, &at, &info_len))
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    // Remembered because at moves on past the info and ends at the message.
    const std::size_t info_at = at;
    at += info_len;
    if (!read_length(in, in_len, &at, &message_len))
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    // read_length already refused a message longer than the rest; this refuses trailing bytes, so
    // the two must be equal.
    if (in_len - at > message_len)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    if (info_len > 0 && !ctx->params->partially_blind)
        return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
    // The inverse needs to live here only until new_state has duplicated it.
    tessera::secret_bn_frame frame(ctx->bn_ctx.get());
    BIGNUM *inv = frame.get();
    if (inv == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    rc = read_inverse(ctx, in + inv_at, inv);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    rc =
        blindrsa_internal::new_state(ctx, inv, in + at, message_len, in + info_at, info_len, state);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return static_cast<int>(in_len);
}

// The pointer still belongs to the state and ends with it. A null state gives null and length 0.
const unsigned char *blindrsa_state_message(const blindrsa_state *state, size_t *len) {
    if (len != nullptr)
        *len = state != nullptr ? state->message_len : 0;
    return state != nullptr ? state->message.get() : nullptr;
}

// Borrowed like the message. Empty info still gives a non-null pointer, so callers must go by the
// length.
const unsigned char *blindrsa_state_info(const blindrsa_state *state, size_t *len) {
    if (len != nullptr)
        *len = state != nullptr ? state->info_len : 0;
    return state != nullptr ? state->info.get() : nullptr;
}

void blindrsa_state_free(blindrsa_state *state) {
    if (state == nullptr)
        return;
    state->~blindrsa_state();
    OPENSSL_free(state);
}

} // extern "C"
