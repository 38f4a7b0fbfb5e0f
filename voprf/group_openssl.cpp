// SPDX-License-Identifier: Apache-2.0
// P-256 and P-521 on the dependency's EC arithmetic, which is the faster
// there (measured by chaum_bench: voprf_mul_*): EC_POINT_mul runs its
// constant-time code for secret scalars, and sums of public values go
// through its variable-time multi-scalar multiplication. Scalars are numbers
// modulo the order, secrets in Montgomery form and inverted by a
// constant-time exponentiation.
#include <cstring>

#include <openssl/bn.h>
#include <openssl/ec.h>

#include "openssl_group.hpp"
#include "tessera_impl.hpp"

namespace voprf_internal {
namespace {

// Arithmetic for a curve group on OpenSSL: points live in EC_POINT objects, and scalars travel as
// big-endian strings of params.ns bytes that become BIGNUMs only inside a call. init has to
// succeed before the other methods run, since it sets up the curve, the order in several forms and
// the map constants they share. Each operation that yields a point first calls prepare on its
// output, then takes temporaries from the one bn_ctx_, so an object must not serve two threads at
// once. Scalar operations go through load and store around the modular step. Results above 0 mean
// success.
constexpr unsigned char compressed_even = 0x02;
constexpr unsigned char compressed_odd = 0x03;

// Whether the big-endian |a| is below |b|, both |n| bytes, in time that
// depends on |n| alone.
bool below(const unsigned char *a, const unsigned char *b, std::size_t n) {
    // Works as a long subtraction a - b from the last byte to the first, keeping only the borrow.
    // There is no early exit, since stopping at the first differing byte would reveal where it is.
    unsigned borrow = 0;
    for (std::size_t i = n; i-- > 0;) {
        // The unsigned subtraction wraps below zero, which sets bit 8: 5 - 7 gives 0xfffffffe and
        // a borrow of 1, 7 - 5 gives 2 and none. The lowest case, 0 - 255 - 1, gives 0xffffff00,
        // where bit 8 is still set.
        const unsigned diff = static_cast<unsigned>(a[i]) - b[i] - borrow;
        borrow = (diff >> 8) & 1;
    }
    // A borrow left after the top byte means a < b; equal inputs leave none, so the bound itself
    // is refused.
    return borrow == 1;
}

} // namespace

int openssl_group::init() {
    int rc = init_hash();
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    group_.reset(EC_GROUP_new_by_curve_name(params.nid));
    bn_ctx_.reset(BN_CTX_new());
    order_minus_2_.reset(BN_new());
    mont_order_.reset(BN_MONT_CTX_new());
    if (!group_ || !bn_ctx_ || !order_minus_2_ || !mont_order_)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // Borrowed from group_, not owned: it must not be freed and is valid only as long as group_
    // is.
    order_ = EC_GROUP_get0_order(group_.get());
    // The order is kept in three derived forms: less 2 as the exponent of scalar_invert, as a
    // Montgomery context for scalar_mul and scalar_invert, and as padded bytes for
    // scalar_in_range.
    if (BN_copy(order_minus_2_.get(), order_) == nullptr ||
        BN_sub_word(order_minus_2_.get(), 2) != 1 ||
        BN_MONT_CTX_set(mont_order_.get(), order_, bn_ctx_.get()) != 1 ||
        BN_bn2binpad(order_, order_bytes_, static_cast<int>(params.ns)) !=
            static_cast<int>(params.ns))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    rc = curve_map_init(&map_, group_.get(), params.sswu_z, bn_ctx_.get());
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

// Allocates the point only on first use and leaves an existing one untouched. That is what lets an
// output element also be an input, as when a running sum is added to itself.
int openssl_group::prepare(element *e) {
    if (!e->point)
        e->point.reset(EC_POINT_new(group_.get()));
    return e->point ? TESSERA_OK : TESSERA_FAIL(TESSERA_ERR_NOMEM);
}

int openssl_group::deserialize(const unsigned char *in, std::size_t in_len, element *out) {
    // Only the compressed form of a point other than the identity is an
    // element's encoding; the dependency reads the others too.
    if (in_len != params.ne || (in[0] != compressed_even && in[0] != compressed_odd))
        return TESSERA_FAIL(VOPRF_ERR_ELEMENT);
    const int rc = prepare(out);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // The square root by hand, so that a refusal is told from a failed
    // resource: the dependency reports both alike.
    const BIGNUM *p = map_.p.get();
    BN_CTX *ctx = bn_ctx_.get();
    tessera::bn_ctx_frame frame(ctx);
    BIGNUM *x = frame.get(), *rhs = frame.get(), *t = frame.get(), *y = frame.get();
    // Once BN_CTX_get fails, later calls on the same context fail too, so testing the last number
    // covers all four.
    if (y == nullptr || BN_bin2bn(in + 1, static_cast<int>(in_len - 1), x) == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // Without this bound, x and x + p would name the same point where both fit the length, giving
    // one element two encodings.
    if (BN_ucmp(x, p) >= 0)
        return TESSERA_FAIL(VOPRF_ERR_ELEMENT);
    // rhs = x^3 + a x + b
    if (BN_mod_sqr(t, x, p, ctx) != 1 || BN_mod_add(t, t, map_.a.get(), p, ctx) != 1 ||
        BN_mod_mul(rhs, t, x, p, ctx) != 1 || BN_mod_add(rhs, rhs, map_.b.get(), p, ctx) != 1 ||
        BN_mod_exp(y, rhs, map_.sqrt_exponent.get(), p, ctx) != 1 || BN_mod_sqr(t, y, p, ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // The exponentiation yields a number even when rhs has no square root, so squaring it back is
    // the test that x is on the curve. With p = 7 and exponent 2, rhs = 2 gives y = 4 and 16 mod 7
    // = 2, accepted; rhs = 3 gives y = 2 and 4, refused.
    if (BN_cmp(t, rhs) != 0)
        return TESSERA_FAIL(VOPRF_ERR_ELEMENT);
    const bool odd = in[0] == compressed_odd;
    if (BN_is_odd(y) != odd) {
        // y = 0 has no odd root: the encoding 03 || x of such an x is not
        // canonical.
        if (BN_is_zero(y))
            return TESSERA_FAIL(VOPRF_ERR_ELEMENT);
        // As p is odd, p - y is the root of the other parity: for p = 7, y = 4 becomes 3.
        if (BN_sub(y, p, y) != 1)
            return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    // The coordinates already satisfy the curve equation here, so a failure is reported as one of
    // resources, not as a bad element.
    if (EC_POINT_set_affine_coordinates(group_.get(), out->point.get(), x, y, ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

int openssl_group::serialize(const element &e, unsigned char *out) {
    // The identity encodes as a single zero byte in OpenSSL, not as params.ne bytes, so it gets
    // its own error before the encoding is tried.
    if (EC_POINT_is_at_infinity(group_.get(), e.point.get()) == 1)
        return TESSERA_FAIL(VOPRF_ERR_ELEMENT);
    if (EC_POINT_point2oct(group_.get(), e.point.get(), POINT_CONVERSION_COMPRESSED, out, params.ne,
                           bn_ctx_.get()) != params.ne)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

bool openssl_group::is_identity(const element &e) {
    return EC_POINT_is_at_infinity(group_.get(), e.point.get()) == 1;
}

int openssl_group::hash_to_group(const unsigned char *msg, std::size_t len,
                                 const unsigned char *dst, std::size_t dst_len, element *out) {
    int rc = prepare(out);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    rc = curve_hash_to_curve(group_.get(), map_, params, md(), msg, len, dst, dst_len,
                             out->point.get(), bn_ctx_.get());
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

// Reads the fixed-length bytes without comparing them with the order; that check is
// scalar_in_range. The flag asks OpenSSL's BIGNUM functions for their constant-time paths where
// they have them.
bool openssl_group::load(const scalar &k, BIGNUM *out) const {
    if (BN_bin2bn(k.b, static_cast<int>(params.ns), out) == nullptr)
        return false;
    BN_set_flags(out, BN_FLG_CONSTTIME);
    return true;
}

// Pads with leading zeros to params.ns bytes, so the length tells nothing of the value; a number
// too large for that width makes it return false.
bool openssl_group::store(const BIGNUM *x, scalar *out) const {
    return BN_bn2binpad(x, out->b, static_cast<int>(params.ns)) == static_cast<int>(params.ns);
}

int openssl_group::mul_secret(const scalar &k, const element &p, element *out) {
    int rc = prepare(out);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    tessera::secret_bn_frame frame(bn_ctx_.get());
    BIGNUM *x = frame.get();
    if (x == nullptr || !load(k, x))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // The null in the generator's place leaves k * p alone, a single product.
    if (EC_POINT_mul(group_.get(), out->point.get(), nullptr, p.point.get(), x, bn_ctx_.get()) != 1)
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    return TESSERA_OK;
}

int openssl_group::mul_base_secret(const scalar &k, element *out) {
    int rc = prepare(out);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    tessera::secret_bn_frame frame(bn_ctx_.get());
    BIGNUM *x = frame.get();
    if (x == nullptr || !load(k, x))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // Here the scalar stands in the generator's place and the point is null, which gives k * G.
    if (EC_POINT_mul(group_.get(), out->point.get(), x, nullptr, nullptr, bn_ctx_.get()) != 1)
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    return TESSERA_OK;
}

// Computes g * G plus the sum of k[i] * p[i], with a null g dropping the first term. Its running
// time may depend on the scalars, so secret ones belong in mul_secret or mul_base_secret.
int openssl_group::multi_mul(const scalar *g, const scalar *k, const element *p, std::size_t n,
                             element *out) {
    int rc = prepare(out);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (g != nullptr)
        note_public(*g);
    for (std::size_t i = 0; i < n; i++)
        note_public(k[i]);
    tessera::bn_ctx_frame frame(bn_ctx_.get());
    BIGNUM *g_number = g != nullptr ? frame.get() : nullptr;
    if (g != nullptr && (g_number == nullptr || !load(*g, g_number)))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // A single point needs no pointer arrays: EC_POINT_mul takes it together with the optional
    // generator term.
    if (n == 1) {
        BIGNUM *k_number = frame.get();
        if (k_number == nullptr || !load(k[0], k_number))
            return TESSERA_FAIL(TESSERA_ERR_NOMEM);
        if (EC_POINT_mul(group_.get(), out->point.get(), g_number, p[0].point.get(), k_number,
                         bn_ctx_.get()) != 1)
            return TESSERA_FAIL(TESSERA_ERR_MATH);
        return TESSERA_OK;
    }
    // Both arrays only borrow: the numbers belong to the frame and the points to the elements of
    // p, so the frame has to stay open until the sum is done.
    array<const BIGNUM *> numbers;
    array<const EC_POINT *> points;
    if (!numbers.allocate(n) || !points.allocate(n))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    for (std::size_t i = 0; i < n; i++) {
        BIGNUM *x = frame.get();
        if (x == nullptr || !load(k[i], x))
            return TESSERA_FAIL(TESSERA_ERR_NOMEM);
        numbers[i] = x;
        points[i] = p[i].point.get();
    }
    // The one multi-scalar multiplication of the dependency; it is
    // deprecated in favour of none, and serves public values alone here.
    if (EC_POINTs_mul(group_.get(), out->point.get(), g_number, n, points.data(), numbers.data(),
                      bn_ctx_.get()) != 1)
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    return TESSERA_OK;
}

// Kept apart from multi_mul so that a derived group can override the choice of method and still
// call multi_mul for longer sums.
int openssl_group::combine_public(const scalar *g, const scalar *k, const element *p, std::size_t n,
                                  element *out) {
    const int rc = multi_mul(g, k, p, n, out);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

int openssl_group::add(const element &a, const element &b, element *out) {
    const int rc = prepare(out);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (EC_POINT_add(group_.get(), out->point.get(), a.point.get(), b.point.get(), bn_ctx_.get()) !=
        1)
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    return TESSERA_OK;
}

// Accepts 0 up to the order less 1; zero passes, so a caller that needs an invertible scalar must
// test for it separately.
bool openssl_group::scalar_in_range(const unsigned char *in) {
    return below(in, order_bytes_, params.ns);
}

int openssl_group::hash_to_scalar(pieces msg, const unsigned char *dst, std::size_t dst_len,
                                  scalar *out) {
    unsigned char uniform[max_scalar_len * 2];
    int rc = expand(msg, dst, dst_len, uniform, params.scalar_l);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    tessera::secret_bn_frame frame(bn_ctx_.get());
    BIGNUM *x = frame.get();
    // From here the outcome is held in rc instead of returned at once, so that the uniform bytes
    // are wiped on success and failure alike.
    rc = TESSERA_OK;
    if (x == nullptr || BN_bin2bn(uniform, static_cast<int>(params.scalar_l), x) == nullptr ||
        BN_nnmod(x, x, order_, bn_ctx_.get()) != 1 || !store(x, out))
        rc = TESSERA_FAIL(TESSERA_ERR_NOMEM);
    OPENSSL_cleanse(uniform, sizeof uniform);
    return rc;
}

int openssl_group::random_scalar(scalar *out) {
    tessera::secret_bn_frame frame(bn_ctx_.get());
    BIGNUM *x = frame.get();
    if (x == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // The number does not come through load, so the flag is set by hand before the secret is
    // drawn.
    BN_set_flags(x, BN_FLG_CONSTTIME);
    const int rc = tessera::random_secret_below(x, order_);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (!store(x, out))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

// Only one factor is converted: x becomes xR, and the Montgomery product with plain y divides R
// out again, leaving xy with no conversion back. Modulo 7 with R = 16, x = 3 and y = 5: xR is 6,
// and 6 * 5 / 16 is 1, as is 15 mod 7.
int openssl_group::scalar_mul(const scalar &a, const scalar &b, scalar *out) {
    tessera::secret_bn_frame frame(bn_ctx_.get());
    BIGNUM *x = frame.get(), *y = frame.get();
    if (y == nullptr || !load(a, x) || !load(b, y) ||
        BN_to_montgomery(x, x, mont_order_.get(), bn_ctx_.get()) != 1 ||
        BN_mod_mul_montgomery(x, x, y, mont_order_.get(), bn_ctx_.get()) != 1 || !store(x, out))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

int openssl_group::scalar_add(const scalar &a, const scalar &b, scalar *out) {
    tessera::secret_bn_frame frame(bn_ctx_.get());
    BIGNUM *x = frame.get(), *y = frame.get();
    if (y == nullptr || !load(a, x) || !load(b, y) ||
        BN_mod_add(x, x, y, order_, bn_ctx_.get()) != 1 || !store(x, out))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

// BN_mod_sub brings a negative difference back into range, as store drops the sign: modulo 7, 2 -
// 5 gives 4.
int openssl_group::scalar_sub(const scalar &a, const scalar &b, scalar *out) {
    tessera::secret_bn_frame frame(bn_ctx_.get());
    BIGNUM *x = frame.get(), *y = frame.get();
    if (y == nullptr || !load(a, x) || !load(b, y) ||
        BN_mod_sub(x, x, y, order_, bn_ctx_.get()) != 1 || !store(x, out))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

int openssl_group::scalar_invert(const scalar &a, scalar *out) {
    // Zero has no inverse, yet the exponentiation below would quietly return 0 for it.
    if (scalar_is_zero(a))
        return TESSERA_FAIL(VOPRF_ERR_INVERSE);
    tessera::secret_bn_frame frame(bn_ctx_.get());
    BIGNUM *x = frame.get(), *r = frame.get();
    // The order is prime, so a^(order - 2) is the inverse by Fermat's little theorem: modulo 7,
    // 3^5 = 243 leaves 5, and 3 * 5 = 15 leaves 1.
    if (r == nullptr || !load(a, x) ||
        BN_mod_exp_mont_consttime(r, x, order_minus_2_.get(), order_, bn_ctx_.get(),
                                  mont_order_.get()) != 1 ||
        !store(r, out))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

// Does not call init, which the caller has to run and check before using the group.
group *new_openssl_group(const suite_params &p) {
    return allocate<openssl_group>(p);
}

} // namespace voprf_internal
