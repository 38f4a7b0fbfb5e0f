// SPDX-License-Identifier: Apache-2.0
// ristretto255 (RFC 9496) on two libraries. libdecaf, whose 255-bit group
// is ristretto255, holds elements decoded, so that sums and products need
// no encoding between them: its decoding is the deserialization (strict, as
// RFC 9496 requires), its map from 64 uniform bytes the hash to the group,
// its additions the sums of public values (ristretto255_msm.cpp), and its
// constant-time products the secret ones of decoded points. libsodium's
// crypto_scalarmult_ristretto255 is the secret product from bytes to bytes,
// faster there than libdecaf's decoding, product and encoding (measured by
// chaum_bench: voprf_mul_*), and its scalar functions are the arithmetic
// modulo the order L.
#include <cstring>

#include <sodium.h>

#include "ristretto255.hpp"
#include "tessera_impl.hpp"

namespace voprf_internal {

ristretto_point *new_ristretto_point() {
    void *memory = aligned_zalloc(sizeof(ristretto_point), alignof(ristretto_point));
    if (memory == nullptr)
        return nullptr;
    return new (memory) ristretto_point;
}

void ristretto_point_free::operator()(ristretto_point *p) const noexcept {
    if (p == nullptr)
        return;
    decaf_255_point_destroy(p->p);
    aligned_free(p, sizeof *p);
}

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
static_assert(encoding_len == DECAF_255_SER_BYTES && scalar_len == DECAF_255_SCALAR_BYTES &&
                  uniform_len == 2 * DECAF_255_HASH_BYTES,
              "libsodium and libdecaf agree on ristretto255's sizes");

// A scalar of ours as libdecaf's, wiped when it goes.
class decaf_scalar {
  public:
    explicit decaf_scalar(const scalar &k) {
        // Our scalars are below the order, which libdecaf's decoding checks.
        ok_ = decaf_255_scalar_decode(s_, k.b) == DECAF_SUCCESS;
    }
    ~decaf_scalar() {
        decaf_255_scalar_destroy(s_);
    }
    decaf_scalar(const decaf_scalar &) = delete;
    decaf_scalar &operator=(const decaf_scalar &) = delete;
    bool ok() const {
        return ok_;
    }
    const decaf_255_scalar_s *get() const {
        return s_;
    }

  private:
    decaf_255_scalar_t s_;
    bool ok_ = false;
};

// libdecaf's table of multiples of one point, for its products.
struct table_free {
    void operator()(decaf_255_precomputed_s *t) const noexcept {
        if (t == nullptr)
            return;
        decaf_255_precomputed_destroy(t);
        aligned_free(t, decaf_255_sizeof_precomputed_s);
    }
};
using table_ptr = std::unique_ptr<decaf_255_precomputed_s, table_free>;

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

    int prepare(element *e) override {
        if (!e->decoded)
            e->decoded.reset(new_ristretto_point());
        return e->decoded ? TESSERA_OK : TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }

    int deserialize(const unsigned char *in, std::size_t in_len, element *out) override {
        // libdecaf refuses the identity, an s not below p and a negative s;
        // the top bit, outside s, is refused here.
        if (in_len != encoding_len || (in[encoding_len - 1] & top_bit) != 0)
            return TESSERA_FAIL(VOPRF_ERR_ELEMENT);
        const int rc = prepare(out);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        if (decaf_255_point_decode(out->decoded->p, in, DECAF_FALSE) != DECAF_SUCCESS) {
            out->has_encoding = false;
            return TESSERA_FAIL(VOPRF_ERR_ELEMENT);
        }
        std::memcpy(out->encoded, in, encoding_len);
        out->has_encoding = true;
        return TESSERA_OK;
    }

    int serialize(const element &e, unsigned char *out) override {
        if (is_identity(e))
            return TESSERA_FAIL(VOPRF_ERR_ELEMENT);
        if (e.has_encoding)
            std::memcpy(out, e.encoded, encoding_len);
        else
            decaf_255_point_encode(out, e.decoded->p);
        return TESSERA_OK;
    }

    bool is_identity(const element &e) override {
        return decaf_255_point_eq(e.decoded->p, decaf_255_point_identity) == DECAF_TRUE;
    }

    int hash_to_group(const unsigned char *msg, std::size_t len, const unsigned char *dst,
                      std::size_t dst_len, element *out) override {
        int rc = prepare(out);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        unsigned char uniform[uniform_len];
        rc = expand({piece{msg, len}}, dst, dst_len, uniform, sizeof uniform);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        // The sum of two Elligator maps of the halves: RFC 9496's one-way
        // map, as the vectors check.
        decaf_255_point_from_hash_uniform(out->decoded->p, uniform);
        out->has_encoding = false;
        sodium_memzero(uniform, sizeof uniform);
        return TESSERA_OK;
    }

    int mul_secret(const scalar &k, const element &p, element *out) override {
        int rc = prepare(out);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        const decaf_scalar factor(k);
        if (!factor.ok())
            return TESSERA_FAIL(VOPRF_ERR_SCALAR);
        decaf_255_point_scalarmul(out->decoded->p, p.decoded->p, factor.get());
        out->has_encoding = false;
        return TESSERA_OK;
    }

    // libdecaf's pair of products of one point: a third faster than two.
    int mul_secret_pair(const scalar &k1, const scalar &k2, const element &p, element *out1,
                        element *out2) override {
        int rc = prepare(out1);
        if (rc <= 0 || (rc = prepare(out2)) <= 0)
            return TESSERA_FAIL(rc);
        const decaf_scalar factor1(k1), factor2(k2);
        if (!factor1.ok() || !factor2.ok())
            return TESSERA_FAIL(VOPRF_ERR_SCALAR);
        decaf_255_point_dual_scalarmul(out1->decoded->p, out2->decoded->p, p.decoded->p,
                                       factor1.get(), factor2.get());
        out1->has_encoding = false;
        out2->has_encoding = false;
        return TESSERA_OK;
    }

    int mul_secret_serialized(const scalar &k, const element &p, unsigned char *out) override {
        if (p.has_encoding) {
            // libsodium refuses a product that is the identity.
            if (crypto_scalarmult_ristretto255(out, k.b, p.encoded) != 0)
                return TESSERA_FAIL(VOPRF_ERR_ELEMENT);
            return TESSERA_OK;
        }
        element product;
        int rc = mul_secret(k, p, &product);
        if (rc <= 0 || (rc = serialize(product, out)) <= 0)
            return TESSERA_FAIL(rc);
        return TESSERA_OK;
    }

    int mul_base_secret(const scalar &k, element *out) override {
        int rc = prepare(out);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        const decaf_scalar factor(k);
        if (!factor.ok())
            return TESSERA_FAIL(VOPRF_ERR_SCALAR);
        decaf_255_precomputed_scalarmul(out->decoded->p, decaf_255_precomputed_base, factor.get());
        out->has_encoding = false;
        return TESSERA_OK;
    }

    int combine_public(const scalar *g, const scalar *k, const element *p, std::size_t n,
                       element *out) override {
        int rc = prepare(out);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        out->has_encoding = false;
        if (g != nullptr)
            note_public(*g);
        for (std::size_t i = 0; i < n; i++)
            note_public(k[i]);
        if (g != nullptr && n == 1)
            return base_and_one(*g, k[0], p[0], out);
        array<ristretto_term> terms;
        if (!terms.allocate(n + 1))
            return TESSERA_FAIL(TESSERA_ERR_NOMEM);
        std::size_t count = 0;
        if (g != nullptr)
            terms[count++] = {g->b, decaf_255_point_base};
        for (std::size_t i = 0; i < n; i++)
            terms[count++] = {k[i].b, p[i].decoded->p};
        rc = ristretto255_multi_mul(terms.data(), count, out->decoded->p);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        return TESSERA_OK;
    }

    // For one pair, M, Z and t3 = (s w) C + (ch w) D as three sums over C
    // and D sharing the doublings of both: two chains instead of three.
    int check_points(const scalar *w, const element *c, const element *d, std::size_t n,
                     const scalar &s, const scalar &ch, element *mz, element *t3) override {
        if (n != 1)
            return group::check_points(w, c, d, n, s, ch, mz, t3);
        int rc = prepare(&mz[0]);
        if (rc <= 0 || (rc = prepare(&mz[1])) <= 0 || (rc = prepare(t3)) <= 0)
            return TESSERA_FAIL(rc);
        scalar sw, chw;
        const scalar zero;
        if ((rc = scalar_mul(s, w[0], &sw)) <= 0 || (rc = scalar_mul(ch, w[0], &chw)) <= 0)
            return TESSERA_FAIL(rc);
        note_public(w[0]);
        note_public(sw);
        note_public(chw);
        const unsigned char *scalars[] = {w[0].b, zero.b, zero.b, w[0].b, sw.b, chw.b};
        const decaf_255_point_s *points[] = {c[0].decoded->p, d[0].decoded->p};
        decaf_255_point_s *out[] = {mz[0].decoded->p, mz[1].decoded->p, t3->decoded->p};
        rc = ristretto255_shared_sums(scalars, points, 2, out, 3);
        mz[0].has_encoding = mz[1].has_encoding = t3->has_encoding = false;
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        return TESSERA_OK;
    }

    int add(const element &a, const element &b, element *out) override {
        const int rc = prepare(out);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        decaf_255_point_add(out->decoded->p, a.decoded->p, b.decoded->p);
        out->has_encoding = false;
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

  private:
    // g * G + k * p: a proof's t2, whose p is the server's key. A key seen
    // twice in a row gets libdecaf's table of its multiples, so that a
    // client of one server pays for it once; until then, libdecaf's
    // variable-time combination with the base's table serves.
    int base_and_one(const scalar &g, const scalar &k, const element &p, element *out) {
        const decaf_scalar g_factor(g), k_factor(k);
        if (!g_factor.ok() || !k_factor.ok())
            return TESSERA_FAIL(VOPRF_ERR_SCALAR);
        const bool known =
            p.has_encoding && has_last_key_ && std::memcmp(p.encoded, last_key_, encoding_len) == 0;
        if (known && !key_table_) {
            key_table_.reset(static_cast<decaf_255_precomputed_s *>(
                aligned_zalloc(decaf_255_sizeof_precomputed_s, decaf_255_alignof_precomputed_s)));
            if (!key_table_)
                return TESSERA_FAIL(TESSERA_ERR_NOMEM);
            decaf_255_precompute(key_table_.get(), p.decoded->p);
        }
        if (!known) {
            key_table_.reset();
            has_last_key_ = p.has_encoding;
            if (p.has_encoding)
                std::memcpy(last_key_, p.encoded, encoding_len);
            decaf_255_base_double_scalarmul_non_secret(out->decoded->p, g_factor.get(),
                                                       p.decoded->p, k_factor.get());
            return TESSERA_OK;
        }
        decaf_255_point_t key_part;
        decaf_255_precomputed_scalarmul(out->decoded->p, decaf_255_precomputed_base,
                                        g_factor.get());
        decaf_255_precomputed_scalarmul(key_part, key_table_.get(), k_factor.get());
        decaf_255_point_add(out->decoded->p, out->decoded->p, key_part);
        return TESSERA_OK;
    }

    unsigned char last_key_[encoding_len] = {};
    bool has_last_key_ = false;
    table_ptr key_table_;
};

} // namespace

group *new_ristretto255_group(const suite_params &p) {
    return allocate<ristretto255_group>(p);
}

} // namespace voprf_internal
