// SPDX-License-Identifier: Apache-2.0
// ristretto255 (RFC 9496) on libsodium, which works on canonical encodings:
// crypto_scalarmult_ristretto255 and _base are its constant-time products,
// crypto_core_ristretto255_from_hash the one-way map of hash_to_ristretto255,
// and its scalar functions the arithmetic modulo the order L. libsodium has
// no multi-scalar multiplication, so a sum of public values is its products
// added.
#include <cstring>

#include <sodium.h>

#include "tessera_impl.hpp"
#include "voprf_impl.hpp"

namespace voprf_internal {
namespace {

constexpr std::size_t encoding_len = crypto_core_ristretto255_BYTES;
constexpr std::size_t scalar_len = crypto_core_ristretto255_SCALARBYTES;
constexpr std::size_t uniform_len = crypto_core_ristretto255_HASHBYTES;
constexpr unsigned char top_bit = 0x80;

// The order L = 2^252 + 27742317777372353535851937790883648493,
// little-endian.
constexpr unsigned char order_le[scalar_len] = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

static_assert(encoding_len == sizeof(element{}.encoded), "an element holds one encoding");

class ristretto255_group final : public group {
  public:
    explicit ristretto255_group(const suite_params &p) : group(p) {}

    int init() override {
        if (sodium_init() < 0)
            return TESSERA_FAIL(TESSERA_ERR_RNG);
        const int rc = init_hash();
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        return TESSERA_OK;
    }

    int prepare(element *) override {
        return TESSERA_OK;
    }

    int deserialize(const unsigned char *in, std::size_t in_len, element *out) override {
        // libsodium 1.0.18 reads past the top bit, which RFC 9496 requires
        // to be clear: an encoding with it set is not canonical.
        if (in_len != encoding_len || (in[encoding_len - 1] & top_bit) != 0 ||
            sodium_is_zero(in, encoding_len) || crypto_core_ristretto255_is_valid_point(in) != 1)
            return TESSERA_FAIL(VOPRF_ERR_ELEMENT);
        std::memcpy(out->encoded, in, encoding_len);
        return TESSERA_OK;
    }

    int serialize(const element &e, unsigned char *out) override {
        if (is_identity(e))
            return TESSERA_FAIL(VOPRF_ERR_ELEMENT);
        std::memcpy(out, e.encoded, encoding_len);
        return TESSERA_OK;
    }

    bool is_identity(const element &e) override {
        return sodium_is_zero(e.encoded, encoding_len) == 1;
    }

    int hash_to_group(const unsigned char *msg, std::size_t len, const unsigned char *dst,
                      std::size_t dst_len, element *out) override {
        unsigned char uniform[uniform_len];
        const int rc = expand({piece{msg, len}}, dst, dst_len, uniform, sizeof uniform);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        crypto_core_ristretto255_from_hash(out->encoded, uniform);
        sodium_memzero(uniform, sizeof uniform);
        return TESSERA_OK;
    }

    int mul_secret(const scalar &k, const element &p, element *out) override {
        if (crypto_scalarmult_ristretto255(out->encoded, k.b, p.encoded) != 0)
            return TESSERA_FAIL(VOPRF_ERR_ELEMENT);
        return TESSERA_OK;
    }

    int mul_base_secret(const scalar &k, element *out) override {
        if (crypto_scalarmult_ristretto255_base(out->encoded, k.b) != 0)
            return TESSERA_FAIL(VOPRF_ERR_SCALAR);
        return TESSERA_OK;
    }

    int combine_public(const scalar *g, const scalar *k, const element *p, std::size_t n,
                       element *out) override {
        // The first term is the sum so far: an addition costs libsodium two
        // decodings and an encoding, a third of a product.
        unsigned char sum[encoding_len] = {};
        unsigned char term[encoding_len];
        bool first = true;
        for (std::size_t i = 0; i <= n; i++) {
            const scalar *factor = i < n ? &k[i] : g;
            if (factor == nullptr)
                continue;
            note_public(*factor);
            if (scalar_is_zero(*factor))
                continue;
            const int product = i < n
                                    ? crypto_scalarmult_ristretto255(term, factor->b, p[i].encoded)
                                    : crypto_scalarmult_ristretto255_base(term, factor->b);
            if (product != 0 || (!first && crypto_core_ristretto255_add(sum, sum, term) != 0))
                return TESSERA_FAIL(TESSERA_ERR_MATH);
            if (first)
                std::memcpy(sum, term, encoding_len);
            first = false;
        }
        std::memcpy(out->encoded, sum, encoding_len);
        return TESSERA_OK;
    }

    int add(const element &a, const element &b, element *out) override {
        if (crypto_core_ristretto255_add(out->encoded, a.encoded, b.encoded) != 0)
            return TESSERA_FAIL(TESSERA_ERR_MATH);
        return TESSERA_OK;
    }

    bool scalar_in_range(const unsigned char *in) override {
        unsigned borrow = 0;
        for (std::size_t i = 0; i < scalar_len; i++) {
            const unsigned diff = static_cast<unsigned>(in[i]) - order_le[i] - borrow;
            borrow = (diff >> 8) & 1;
        }
        return borrow == 1;
    }

    int hash_to_scalar(pieces msg, const unsigned char *dst, std::size_t dst_len,
                       scalar *out) override {
        unsigned char uniform[crypto_core_ristretto255_NONREDUCEDSCALARBYTES];
        const int rc = expand(msg, dst, dst_len, uniform, sizeof uniform);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        crypto_core_ristretto255_scalar_reduce(out->b, uniform);
        sodium_memzero(uniform, sizeof uniform);
        return TESSERA_OK;
    }

    int random_scalar(scalar *out) override {
        crypto_core_ristretto255_scalar_random(out->b);
        return TESSERA_OK;
    }

    int scalar_mul(const scalar &a, const scalar &b, scalar *out) override {
        crypto_core_ristretto255_scalar_mul(out->b, a.b, b.b);
        return TESSERA_OK;
    }

    int scalar_add(const scalar &a, const scalar &b, scalar *out) override {
        crypto_core_ristretto255_scalar_add(out->b, a.b, b.b);
        return TESSERA_OK;
    }

    int scalar_sub(const scalar &a, const scalar &b, scalar *out) override {
        crypto_core_ristretto255_scalar_sub(out->b, a.b, b.b);
        return TESSERA_OK;
    }

    int scalar_invert(const scalar &a, scalar *out) override {
        if (crypto_core_ristretto255_scalar_invert(out->b, a.b) != 0)
            return TESSERA_FAIL(VOPRF_ERR_INVERSE);
        return TESSERA_OK;
    }
};

} // namespace

group *new_ristretto255_group(const suite_params &p) {
    return allocate<ristretto255_group>(p);
}

} // namespace voprf_internal
