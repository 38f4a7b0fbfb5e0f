// SPDX-License-Identifier: Apache-2.0
// The context: a suite in a mode, its group back end and the domain
// separation tags of RFC 9497, and the checks every operation shares.
#include <cstring>

#include <openssl/crypto.h>

#include "tessera_impl.hpp"
#include "voprf_impl.hpp"

namespace {

using voprf_internal::piece;

// Builds a context in a fixed order: parameters and mode first, then the tags derived from them,
// then the group, which goes to the caller only once its init has succeeded. The four tags are
// kept as raw bytes with explicit lengths, and the hashing helpers pass them to the group beside
// the message. The draw helpers take a scalar from the fixed draws while those can supply one, and
// otherwise from the group's random source. A result above zero means success throughout, so
// callers test for rc <= 0 and pass the code on.
constexpr char context_prefix[] = "OPRFV1-";

// |prefix| || context string into |out|.
std::size_t tag(const char *prefix, const voprf_ctx *ctx, unsigned char *out) {
    const std::size_t n = std::strlen(prefix);
    // No bound is checked here: each tag array in the context must hold its label, at most 13
    // bytes, plus the whole context string.
    std::memcpy(out, prefix, n);
    std::memcpy(out + n, ctx->context, ctx->context_len);
    return n + ctx->context_len;
}

// The mode goes in as a raw byte, not a digit, so a mode of 0 would put a zero byte inside the
// string. That is why each tag carries a stored length and must not be read as a C string.
void make_tags(voprf_ctx *ctx) {
    const char *id = ctx->params->identifier;
    // sizeof counts the terminating null, hence the - 1. The prefix is 7 bytes, so the mode byte
    // lands at index 7, the second dash at 8 and the identifier from 9.
    const std::size_t prefix_len = sizeof context_prefix - 1;
    std::memcpy(ctx->context, context_prefix, prefix_len);
    ctx->context[prefix_len] = static_cast<unsigned char>(ctx->mode);
    ctx->context[prefix_len + 1] = '-';
    std::memcpy(ctx->context + prefix_len + 2, id, std::strlen(id));
    ctx->context_len = prefix_len + 2 + std::strlen(id);
    ctx->group_dst_len = tag("HashToGroup-", ctx, ctx->group_dst);
    ctx->scalar_dst_len = tag("HashToScalar-", ctx, ctx->scalar_dst);
    // This label has no trailing dash, as RFC 9497 spells it. Adding one would change the tag and
    // so whatever is derived under it.
    ctx->derive_dst_len = tag("DeriveKeyPair", ctx, ctx->derive_dst);
    ctx->seed_dst_len = tag("Seed-", ctx, ctx->seed_dst);
}

// The caller owns the result, must test it for null and must call init before using it. A new
// suite falls to the OpenSSL back end unless it gets a case of its own.
voprf_internal::group *new_group(const voprf_internal::suite_params &p) {
    switch (p.suite) {
    case VOPRF_SUITE_RISTRETTO255_SHA512:
        return voprf_internal::new_ristretto255_group(p);
    case VOPRF_SUITE_P384_SHA384:
        return voprf_internal::new_nettle_p384_group(p);
    default:
        return voprf_internal::new_openssl_group(p);
    }
}

} // namespace

namespace voprf_internal {

// Only the pointer is kept, so the draws must outlive their use. Resetting the count makes the
// next blind come from index 0 again, and a null pointer brings back random scalars.
void set_fixed_draws(voprf_ctx *ctx, const fixed_draws *draws) {
    ctx->draws = draws;
    ctx->blinds_drawn = 0;
}

void set_probe(voprf_ctx *ctx, const multiplication_probe *probe) {
    ctx->g->probe = probe;
}

// Fixed blinds are used up one by one: with a blind_count of 2, the first two calls return entries
// 0 and 1 and the third draws at random.
int draw_blind(voprf_ctx *ctx, scalar *out) {
    const fixed_draws *d = ctx->draws;
    if (d != nullptr && d->blinds != nullptr && ctx->blinds_drawn < d->blind_count) {
        *out = d->blinds[ctx->blinds_drawn++];
        return TESSERA_OK;
    }
    const int rc = ctx->g->random_scalar(out);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

// A fixed nonce is not used up: while it is set, each call returns the same scalar, whereas the
// blinds advance through their list.
int draw_nonce(voprf_ctx *ctx, scalar *out) {
    if (ctx->draws != nullptr && ctx->draws->nonce != nullptr) {
        *out = *ctx->draws->nonce;
        return TESSERA_OK;
    }
    const int rc = ctx->g->random_scalar(out);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

int hash_to_scalar(voprf_ctx *ctx, pieces msg, scalar *out) {
    const int rc = ctx->g->hash_to_scalar(msg, ctx->scalar_dst, ctx->scalar_dst_len, out);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

// Success does not rule out the identity, which voprf_evaluate therefore tests for itself.
int hash_to_group(voprf_ctx *ctx, const unsigned char *msg, std::size_t len, element *out) {
    const int rc = ctx->g->hash_to_group(msg, len, ctx->group_dst, ctx->group_dst_len, out);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

// Empty info still hashes the label and a length of zero, so POPRF has a tweak even when no info
// is given.
int info_tweak(voprf_ctx *ctx, const unsigned char *info, std::size_t info_len, scalar *m) {
    static constexpr char label[] = "Info";
    const be16 length(info_len);
    return hash_to_scalar(
        ctx, {text(label, sizeof label - 1), length.as_piece(), piece{info, info_len}}, m);
}

int read_proof(voprf_ctx *ctx, const unsigned char *in, scalar *c, scalar *s) {
    const std::size_t ns = ctx->params->ns;
    // Both scalars are checked before either is copied, so a refused proof leaves c and s
    // untouched. The caller must already know that 2 * ns bytes are readable.
    if (!ctx->g->scalar_in_range(in) || !ctx->g->scalar_in_range(in + ns))
        return TESSERA_FAIL(VOPRF_ERR_SCALAR);
    std::memcpy(c->b, in, ns);
    std::memcpy(s->b, in + ns, ns);
    return TESSERA_OK;
}

int check_info(const voprf_ctx *ctx, const unsigned char *info, std::size_t info_len) {
    if (info == nullptr && info_len > 0)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (info_len > VOPRF_MAX_INFO_LEN)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    // Info outside POPRF is refused rather than ignored, because finalize_hash would leave it out
    // of the output. A length of zero passes in every mode.
    if (info_len > 0 && ctx->mode != VOPRF_MODE_POPRF)
        return TESSERA_FAIL(VOPRF_ERR_INFO);
    return TESSERA_OK;
}

int check_key(const voprf_ctx *ctx, const voprf_key *key, bool need_private) {
    if (key == nullptr)
        return TESSERA_FAIL(VOPRF_ERR_KEY);
    // Parameters are compared by address, so key and context must point to the same suite_params
    // object, not to equal copies.
    if (key->params != ctx->params || (need_private && !key->has_private))
        return TESSERA_FAIL(VOPRF_ERR_KEY);
    return TESSERA_OK;
}

// Returns the byte count rather than TESSERA_OK. The count is an int, hence the range check before
// the cast.
int write_out(const unsigned char *data, std::size_t n, unsigned char **buf, int *len) {
    if (!tessera::fits_int(static_cast<tessera::size64>(n)))
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    int spare = 0;
    const int rc = tessera_buffer_prepare(buf, &len, &spare, static_cast<int>(n));
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    std::memcpy(*buf, data, n);
    return static_cast<int>(n);
}

} // namespace voprf_internal

extern "C" {

int voprf_new(voprf_ctx **ctx, int suite, int mode) {
    if (ctx == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    const voprf_internal::suite_params *p = voprf_internal::suite_of(suite);
    // The range test relies on the mode constants being consecutive, with OPRF lowest and POPRF
    // highest.
    if (p == nullptr || mode < VOPRF_MODE_OPRF || mode > VOPRF_MODE_POPRF)
        return TESSERA_FAIL(VOPRF_ERR_SUITE);
    auto *made = voprf_internal::allocate<voprf_ctx>();
    if (made == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    made->params = p;
    made->mode = mode;
    make_tags(made);
    made->g.reset(new_group(*p));
    if (!made->g) {
        // made is a raw pointer until the end, so each failure from here on must free it. The
        // caller's pointer is not written on these paths.
        voprf_free(made);
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    const int rc = made->g->init();
    if (rc <= 0) {
        voprf_free(made);
        return TESSERA_FAIL(rc);
    }
    *ctx = made;
    return TESSERA_OK;
}

void voprf_free(voprf_ctx *ctx) {
    voprf_internal::release(ctx);
}

int voprf_ctx_suite(const voprf_ctx *ctx) {
    return ctx != nullptr ? ctx->params->suite : TESSERA_FAIL(TESSERA_ERR_NULL);
}

int voprf_ctx_mode(const voprf_ctx *ctx) {
    return ctx != nullptr ? ctx->mode : TESSERA_FAIL(TESSERA_ERR_NULL);
}

int voprf_element_len(const voprf_ctx *ctx) {
    return ctx != nullptr ? static_cast<int>(ctx->params->ne) : TESSERA_FAIL(TESSERA_ERR_NULL);
}

int voprf_scalar_len(const voprf_ctx *ctx) {
    return ctx != nullptr ? static_cast<int>(ctx->params->ns) : TESSERA_FAIL(TESSERA_ERR_NULL);
}

int voprf_output_len(const voprf_ctx *ctx) {
    return ctx != nullptr ? static_cast<int>(ctx->params->nh) : TESSERA_FAIL(TESSERA_ERR_NULL);
}

// A proof is the two scalars c and s, so an ns of 32 gives 64 bytes. Callers cast the result to
// size_t, which needs ctx to have been checked for null first.
int voprf_proof_len(const voprf_ctx *ctx) {
    if (ctx == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    return ctx->mode == VOPRF_MODE_OPRF ? 0 : static_cast<int>(2 * ctx->params->ns);
}

int voprf_element_check(voprf_ctx *ctx, const unsigned char *in, size_t in_len) {
    if (ctx == nullptr || in == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    voprf_internal::element e;
    const int rc = ctx->g->deserialize(in, in_len, &e);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

int voprf_scalar_check(voprf_ctx *ctx, const unsigned char *in, size_t in_len) {
    if (ctx == nullptr || in == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    // scalar_in_range takes no length, so the size has to be settled before it reads the bytes.
    if (in_len != ctx->params->ns)
        return TESSERA_FAIL(VOPRF_ERR_SIZE);
    if (!ctx->g->scalar_in_range(in))
        return TESSERA_FAIL(VOPRF_ERR_SCALAR);
    return TESSERA_OK;
}

} // extern "C"
