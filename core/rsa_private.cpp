// SPDX-License-Identifier: Apache-2.0
// The private-key operation: the CRT on a blinded base, joined in products
// and a sum of the width of n, and checked with the public exponent.
#include "rsa_private.hpp"

#include <openssl/bn.h>

#include "tessera_impl.hpp"

namespace tessera {
namespace {

// Secret numbers take the constant-time paths of every call they enter.
void mark_secret(BIGNUM *x) {
    BN_set_flags(x, BN_FLG_CONSTTIME);
}

int montgomery_of(const BIGNUM *m, BN_CTX *bn_ctx, bn_mont_ptr &out) {
    out.reset(BN_MONT_CTX_new());
    if (!out || BN_MONT_CTX_set(out.get(), m, bn_ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

// s_p = m^dp mod p and s_q = m^dq mod q, each a constant-time ladder on a
// secret modulus. The dependency runs both at once on AVX-512 IFMA when both
// primes have 1024 bits and every operand its full 16 words; a reduced base
// falls short of that only below 2^960, a chance of 2^-64 for a blinded one,
// and then takes two ladders one after the other, with the same result.
int halves(const rsa_private_key &key, const BIGNUM *m, BIGNUM *sp, BIGNUM *sq, BN_CTX *bn_ctx) {
    secret_bn_frame frame(bn_ctx);
    BIGNUM *mp = frame.get();
    BIGNUM *mq = frame.get();
    if (mq == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    mark_secret(mp);
    mark_secret(mq);
    if (BN_mod(mp, m, key.p, bn_ctx) != 1 || BN_mod(mq, m, key.q, bn_ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    if (BN_mod_exp_mont_consttime_x2(sp, mp, key.dp, key.p, key.crt->mont_p.get(), sq, mq, key.dq,
                                     key.q, key.crt->mont_q.get(), bn_ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

// s = s_p crt_p + s_q crt_q mod n: two products and a sum of the width of n,
// with no subtraction, sign or reduction that depends on the halves, where
// the usual Garner step subtracts and reduces numbers whose sizes and signs
// do.
int crt_power(const rsa_private_key &key, const BIGNUM *m, BIGNUM *s, BN_CTX *bn_ctx) {
    secret_bn_frame frame(bn_ctx);
    BIGNUM *sp = frame.get();
    BIGNUM *sq = frame.get();
    BIGNUM *tp = frame.get();
    BIGNUM *tq = frame.get();
    if (tq == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    for (BIGNUM *v : {sp, sq, tp, tq})
        mark_secret(v);
    const int rc = halves(key, m, sp, sq, bn_ctx);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (BN_mod_mul_montgomery(tp, sp, key.crt->crt_p.get(), key.mont_n, bn_ctx) != 1 ||
        BN_mod_mul_montgomery(tq, sq, key.crt->crt_q.get(), key.mont_n, bn_ctx) != 1 ||
        BN_mod_add_quick(s, tp, tq, key.n) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

int whole_power(const rsa_private_key &key, const BIGNUM *m, BIGNUM *s, BN_CTX *bn_ctx) {
    if (BN_mod_exp_mont_consttime(s, m, key.d, key.n, bn_ctx, key.mont_n) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

// s = s r^-1, then whether s^e mod n == m: 1 or 0. A wrong CRT half would
// give away a factor of n with the signature, and a wrong blinding a wrong
// signature.
int unblind_and_check(const rsa_private_key &key, const blinding_factors &b, const BIGNUM *m,
                      BIGNUM *s, BN_CTX *bn_ctx) {
    bn_ctx_frame frame(bn_ctx);
    BIGNUM *check = frame.get();
    if (check == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    if (BN_mod_mul_montgomery(s, s, b.r_inv.get(), key.mont_n, bn_ctx) != 1 ||
        BN_mod_exp_mont(check, s, key.e, key.n, bn_ctx, key.mont_n) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return BN_cmp(check, m) == 0 ? 1 : 0;
}

// The operation on m r^e instead of m. An issuer signs whatever number it is
// sent, so without the blinding the time of the CRT on a chosen number (how
// it reduces modulo p, the sizes of the halves) would be a measurement of p;
// blinded, the number is uniform and new each time.
int blinded_power(const rsa_private_key &key, blinding_factors *b, const BIGNUM *m, BIGNUM *s,
                  BN_CTX *bn_ctx) {
    int rc = next_blinding_factors(key.e, key.n, key.mont_n, b, bn_ctx);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    secret_bn_frame frame(bn_ctx);
    BIGNUM *blinded = frame.get();
    if (blinded == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    mark_secret(blinded);
    if (BN_mod_mul_montgomery(blinded, m, b->r_e.get(), key.mont_n, bn_ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    if (key.p != nullptr) {
        rc = crt_power(key, blinded, s, bn_ctx);
        if (rc < 0)
            return TESSERA_FAIL(rc);
        rc = unblind_and_check(key, *b, m, s, bn_ctx);
        if (rc != 0 || key.d == nullptr)
            return rc;
    }
    rc = whole_power(key, blinded, s, bn_ctx);
    if (rc < 0)
        return TESSERA_FAIL(rc);
    return unblind_and_check(key, *b, m, s, bn_ctx);
}

} // namespace

int rsa_crt_set(rsa_crt *out, const BIGNUM *p, const BIGNUM *q, const BIGNUM *qinv, const BIGNUM *n,
                BN_MONT_CTX *mont_n, BN_CTX *bn_ctx) {
    secret_bn_frame frame(bn_ctx);
    BIGNUM *c_p = frame.get();
    BIGNUM *c_q = frame.get();
    out->crt_p.reset(BN_new());
    out->crt_q.reset(BN_new());
    if (c_q == nullptr || !out->crt_p || !out->crt_q)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    for (BIGNUM *x : {c_p, c_q, out->crt_p.get(), out->crt_q.get()})
        mark_secret(x);
    if (BN_mod_mul(c_p, q, qinv, n, bn_ctx) != 1 ||
        BN_mod_sub(c_q, BN_value_one(), c_p, n, bn_ctx) != 1 ||
        BN_to_montgomery(out->crt_p.get(), c_p, mont_n, bn_ctx) != 1 ||
        BN_to_montgomery(out->crt_q.get(), c_q, mont_n, bn_ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    int rc = montgomery_of(p, bn_ctx, out->mont_p);
    if (rc > 0)
        rc = montgomery_of(q, bn_ctx, out->mont_q);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

int rsa_private(const rsa_private_key &key, blinding_factors *factors, const BIGNUM *m, BIGNUM *s,
                BN_CTX *bn_ctx) {
    if (key.p == nullptr && key.d == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    const int rc = blinded_power(key, factors, m, s, bn_ctx);
    if (rc == 1)
        return rc;
    // A failure part way leaves the factors half moved on, and a fault may
    // lie in them: the next signature starts from fresh ones.
    factors->drop();
    BN_clear(s);
    if (rc < 0)
        return TESSERA_FAIL(rc);
    return 0;
}

} // namespace tessera
