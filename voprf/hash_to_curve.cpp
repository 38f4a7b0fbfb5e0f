// SPDX-License-Identifier: Apache-2.0
// RFC 9380 hash_to_curve for P-256, P-384 and P-521 (the
// *_XMD:SHA-*_SSWU_RO_ suites): hash_to_field, the simplified SWU map in its
// straight-line form for p = 3 mod 4, and the sum of the two mapped points
// (the cofactor is 1). The arithmetic is the dependency's on public moduli;
// the exponentiations run in its constant-time ladder, since the input is
// the hash of a client's input, which may be a password.
#include <openssl/bn.h>
#include <openssl/ec.h>

#include "tessera_impl.hpp"
#include "voprf_impl.hpp"

namespace voprf_internal {
namespace {

// Bounds the stack buffer in curve_hash_to_field, which holds two strings of params.field_l bytes.
// A suite with a larger field_l needs this raised first.
constexpr std::size_t max_field_l = 98;

// x^e mod p in constant time.
bool power(BIGNUM *r, const BIGNUM *x, const BIGNUM *e, const curve_map &m, BN_CTX *ctx) {
    // The Montgomery context is the one curve_map_init prepared for this same p, so it is not
    // rebuilt for each exponentiation. The result is reduced below p.
    return BN_mod_exp_mont_consttime(r, x, e, m.p.get(), ctx, m.mont.get()) == 1;
}

// The return value reports failure, not whether a copy took place: a false cond leaves dst as it
// was and still returns true.
bool copy_if(bool cond, BIGNUM *dst, const BIGNUM *src) {
    return !cond || BN_copy(dst, src) != nullptr;
}

// sqrt_ratio(u, v) for p = 3 mod 4 (RFC 9380 F.2.1.2): y with y^2 = u / v
// when u / v is a square, y^2 = Z u / v otherwise.
int sqrt_ratio(const curve_map &m, const BIGNUM *u, const BIGNUM *v, BIGNUM *y, bool *is_qr,
               BN_CTX *ctx) {
    const BIGNUM *p = m.p.get();
    tessera::bn_ctx_frame frame(ctx);
    BIGNUM *tv1 = frame.get(), *tv2 = frame.get(), *tv3 = frame.get();
    BIGNUM *y1 = frame.get(), *y2 = frame.get();
    // With c1 = (p - 3) / 4, y1 = (u v^3)^c1 * u v, so y1^2 * v is u when u / v is a square and -u
    // when it is not. For p = 11, c1 = 2 and v = 1: u = 3 gives y1 = 5 and 25 = 3, while u = 2
    // gives y1 = 8 and 64 = 9 = -2. As c2^2 = -Z, y2 = y1 * c2 then squares to Z u / v. The test
    // against u compares plain integers, so u must come in reduced below p.
    if (y2 == nullptr || BN_mod_sqr(tv1, v, p, ctx) != 1 || BN_mod_mul(tv2, u, v, p, ctx) != 1 ||
        BN_mod_mul(tv1, tv1, tv2, p, ctx) != 1 || !power(y1, tv1, m.c1.get(), m, ctx) ||
        BN_mod_mul(y1, y1, tv2, p, ctx) != 1 || BN_mod_mul(y2, y1, m.c2.get(), p, ctx) != 1 ||
        BN_mod_sqr(tv3, y1, p, ctx) != 1 || BN_mod_mul(tv3, tv3, v, p, ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    *is_qr = BN_cmp(tv3, u) == 0;
    // u = 0 counts as a square and gives y = 0.
    if (BN_copy(y, *is_qr ? y1 : y2) == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

} // namespace

// Fills the constants that the mapping reads. z is the suite's small negative Z as a plain int;
// -10, for example, is stored as p - 10.
int curve_map_init(curve_map *m, const EC_GROUP *group, int z, BN_CTX *ctx) {
    m->p.reset(BN_new());
    m->a.reset(BN_new());
    m->b.reset(BN_new());
    m->z.reset(BN_new());
    m->c1.reset(BN_new());
    m->c2.reset(BN_new());
    m->p_minus_2.reset(BN_new());
    m->sqrt_exponent.reset(BN_new());
    m->mont.reset(BN_MONT_CTX_new());
    if (!m->p || !m->a || !m->b || !m->z || !m->c1 || !m->c2 || !m->p_minus_2 ||
        !m->sqrt_exponent || !m->mont)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // The pointer is taken before p has a value: EC_GROUP_get_curve writes into this same number,
    // so it has to stay ahead of the steps that read p. The shifts by 2 divide exactly because p =
    // 3 mod 4: for p = 11, c1 = (11 - 3) / 4 = 2 and sqrt_exponent = (11 + 1) / 4 = 3. c2 is a
    // square root of -Z, which exists when Z is a non-square, since -1 is a non-square too.
    const BIGNUM *p = m->p.get();
    tessera::bn_ctx_frame frame(ctx);
    BIGNUM *neg_z = frame.get();
    // Z is negative: p + Z.
    if (neg_z == nullptr ||
        EC_GROUP_get_curve(group, m->p.get(), m->a.get(), m->b.get(), ctx) != 1 ||
        BN_MONT_CTX_set(m->mont.get(), p, ctx) != 1 ||
        !BN_set_word(neg_z, static_cast<BN_ULONG>(-z)) || BN_sub(m->z.get(), p, neg_z) != 1 ||
        BN_sub(m->c1.get(), p, BN_value_one()) != 1 || BN_sub_word(m->c1.get(), 2) != 1 ||
        BN_rshift(m->c1.get(), m->c1.get(), 2) != 1 ||
        BN_mod_sqrt(m->c2.get(), neg_z, p, ctx) == nullptr ||
        BN_sub(m->p_minus_2.get(), p, BN_value_one()) != 1 ||
        BN_sub_word(m->p_minus_2.get(), 1) != 1 || BN_copy(m->sqrt_exponent.get(), p) == nullptr ||
        BN_add_word(m->sqrt_exponent.get(), 1) != 1 ||
        BN_rshift(m->sqrt_exponent.get(), m->sqrt_exponent.get(), 2) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

// map_to_curve_simple_swu (RFC 9380 F.2), the straight-line form.
int curve_map_apply(const curve_map &m, const BIGNUM *u, BIGNUM *x, BIGNUM *y, BN_CTX *ctx) {
    const BIGNUM *p = m.p.get(), *a = m.a.get(), *b = m.b.get(), *z = m.z.get();
    tessera::bn_ctx_frame frame(ctx);
    BIGNUM *tv1 = frame.get(), *tv2 = frame.get(), *tv3 = frame.get(), *tv4 = frame.get();
    BIGNUM *tv5 = frame.get(), *tv6 = frame.get(), *y1 = frame.get(), *neg = frame.get();
    // The candidate x is kept as the fraction tv3 / tv4 to put off the inversion. Here tv1 = Z
    // u^2, tv2 = tv1^2 + tv1 and tv3 = B (tv2 + 1). x and y must not share storage with u, which
    // is read again after both are written.
    if (neg == nullptr || BN_mod_sqr(tv1, u, p, ctx) != 1 || BN_mod_mul(tv1, z, tv1, p, ctx) != 1 ||
        BN_mod_sqr(tv2, tv1, p, ctx) != 1 || BN_mod_add(tv2, tv2, tv1, p, ctx) != 1 ||
        BN_mod_add(tv3, tv2, BN_value_one(), p, ctx) != 1 || BN_mod_mul(tv3, b, tv3, p, ctx) != 1 ||
        BN_mod_sub(neg, p, tv2, p, ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // tv2 = 0 would make the denominator zero, so Z stands in for it: u = 0 gives x = B / (Z A).
    // Then tv2 / tv6 becomes the curve equation's right side at tv3 / tv4, with tv6 = tv4^3, and x
    // takes the numerator of the second candidate, Z u^2 times the first.
    if (BN_copy(tv4, BN_is_zero(tv2) ? z : neg) == nullptr ||
        BN_mod_mul(tv4, a, tv4, p, ctx) != 1 || BN_mod_sqr(tv2, tv3, p, ctx) != 1 ||
        BN_mod_sqr(tv6, tv4, p, ctx) != 1 || BN_mod_mul(tv5, a, tv6, p, ctx) != 1 ||
        BN_mod_add(tv2, tv2, tv5, p, ctx) != 1 || BN_mod_mul(tv2, tv2, tv3, p, ctx) != 1 ||
        BN_mod_mul(tv6, tv6, tv4, p, ctx) != 1 || BN_mod_mul(tv5, b, tv6, p, ctx) != 1 ||
        BN_mod_add(tv2, tv2, tv5, p, ctx) != 1 || BN_mod_mul(x, tv1, tv3, p, ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    bool is_gx1_square = false;
    // Passing the numerator and denominator apart lets the root be found without inverting tv6.
    int rc = sqrt_ratio(m, tv2, tv6, y1, &is_gx1_square, ctx);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // If the first candidate gave no square, y1^2 is Z times its right side, and y = Z u^3 y1 is
    // the root for the second candidate. Otherwise tv3 and y1 replace both values.
    if (BN_mod_mul(y, tv1, u, p, ctx) != 1 || BN_mod_mul(y, y, y1, p, ctx) != 1 ||
        !copy_if(is_gx1_square, x, tv3) || !copy_if(is_gx1_square, y, y1))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // Gives y the parity of u. As p is odd, p - y has the other parity: with p = 11, 4 becomes 7.
    // Zero is left alone, since p - 0 would not be reduced.
    if (BN_is_odd(u) != BN_is_odd(y) && !BN_is_zero(y) && BN_sub(y, p, y) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // x / tv4, the inverse by Fermat's little theorem.
    if (!power(tv5, tv4, m.p_minus_2.get(), m, ctx) || BN_mod_mul(x, x, tv5, p, ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

int curve_hash_to_field(const curve_map &m, const suite_params &params, const EVP_MD *md,
                        pieces msg, const unsigned char *dst, std::size_t dst_len, BIGNUM *u0,
                        BIGNUM *u1, BN_CTX *ctx) {
    const std::size_t l = params.field_l;
    unsigned char uniform[2 * max_field_l];
    // Both elements come from one expansion of 2 * l bytes, not two of l, because the requested
    // length is itself hashed. With l = 48, bytes 0 to 47 make u0 and 48 to 95 make u1.
    int rc = expand_message_xmd(md, msg, dst, dst_len, uniform, 2 * l);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // From here a failure is kept in rc instead of returned, so that the buffer is wiped either
    // way.
    rc = TESSERA_OK;
    if (BN_bin2bn(uniform, static_cast<int>(l), u0) == nullptr ||
        BN_bin2bn(uniform + l, static_cast<int>(l), u1) == nullptr ||
        BN_nnmod(u0, u0, m.p.get(), ctx) != 1 || BN_nnmod(u1, u1, m.p.get(), ctx) != 1)
        rc = TESSERA_FAIL(TESSERA_ERR_NOMEM);
    OPENSSL_cleanse(uniform, sizeof uniform);
    return rc;
}

int curve_hash_to_curve(const EC_GROUP *group, const curve_map &m, const suite_params &params,
                        const EVP_MD *md, const unsigned char *msg, std::size_t len,
                        const unsigned char *dst, std::size_t dst_len, EC_POINT *out, BN_CTX *ctx) {
    tessera::secret_bn_frame frame(ctx);
    BIGNUM *u0 = frame.get(), *u1 = frame.get(), *x = frame.get(), *y = frame.get();
    if (y == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    int rc = curve_hash_to_field(m, params, md, {piece{msg, len}}, dst, dst_len, u0, u1, ctx);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // Owned by the smart pointer, so the early returns below release it.
    ec_point_ptr q1(EC_POINT_new(group));
    if (!q1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    rc = curve_map_apply(m, u0, x, y, ctx);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // The first point has to be stored before the second mapping, which reuses x and y. After a
    // later failure out still holds this partial result and must not be used.
    if (EC_POINT_set_affine_coordinates(group, out, x, y, ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    rc = curve_map_apply(m, u1, x, y, ctx);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // EC_POINT_add also copes with equal or opposite points, so the two mapped points need no
    // special case.
    if (EC_POINT_set_affine_coordinates(group, q1.get(), x, y, ctx) != 1 ||
        EC_POINT_add(group, out, out, q1.get(), ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    return TESSERA_OK;
}

} // namespace voprf_internal
