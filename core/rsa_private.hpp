// SPDX-License-Identifier: Apache-2.0
// The private-key operation both schemes sign with: a constant-time CRT on a
// blinded base, its halves joined in fixed-width arithmetic, the result
// checked with the public exponent before it leaves. It takes no lock and
// writes nothing of the key's: all it changes are the caller's blinding
// factors and scratch, so any number of threads sign with one key at once,
// each on factors of its own. Not installed.
#ifndef TESSERA_RSA_PRIVATE_HPP
#define TESSERA_RSA_PRIVATE_HPP

#include <openssl/bn.h>

#include "owners.hpp"

namespace tessera {

// How many signatures one pair of blinding factors serves, squared after
// each, before a fresh r is drawn.
inline constexpr int blinding_renewal = 32;

// The blinding of one key's private-key operation: r^e and r^-1 mod n for a
// uniform r, in the Montgomery form of n, and how many signatures they have
// served. Empty until the key first signs, and emptied after any failure of
// a signature, so that it never holds a pair half moved on.
struct blinding_factors {
    secret_bn_ptr r_e, r_inv;
    int uses = 0;

    bool ready() const {
        return r_e != nullptr && r_inv != nullptr;
    }
    void drop() {
        r_e.reset();
        r_inv.reset();
        uses = 0;
    }
};

// Moves |factors| on for the next signature under |e| modulo |n|: the first
// use of fresh ones (a uniform r, r^e by a constant-time ladder and r^-1 by a
// constant-time inverse), then their squares, and fresh ones again every
// blinding_renewal uses, so that no two signatures share a factor and none
// is used long. Draws into new numbers, so that a failure leaves the old pair
// or none. Returns TESSERA_OK, TESSERA_ERR_NOMEM or TESSERA_ERR_RNG.
int next_blinding_factors(const BIGNUM *e, const BIGNUM *n, BN_MONT_CTX *mont_n,
                          blinding_factors *factors, BN_CTX *bn_ctx);

// What the CRT of a two-prime key needs beyond its numbers, made once: the
// Montgomery forms of p and q, and the coefficients that join the halves,
// crt_p = q (q^-1 mod p), which is 1 mod p and 0 mod q, and crt_q = 1 - crt_p
// mod n, which is 0 mod p and 1 mod q, both in the Montgomery form of n.
struct rsa_crt {
    secret_bn_ptr crt_p, crt_q;
    bn_mont_ptr mont_p, mont_q;
};

// Fills |out| for the primes |p| and |q| of |n| (|mont_n| its Montgomery
// form) and |qinv| = q^-1 mod p. The primes should carry BN_FLG_CONSTTIME.
// Returns TESSERA_OK or TESSERA_ERR_NOMEM.
int rsa_crt_set(rsa_crt *out, const BIGNUM *p, const BIGNUM *q, const BIGNUM *qinv, const BIGNUM *n,
                BN_MONT_CTX *mont_n, BN_CTX *bn_ctx);

// One key as the private-key operation takes it, every part borrowed. |p|
// NULL: no CRT, the whole exponent |d| serves. With the CRT, |d| (or NULL)
// serves only to compute again a CRT result that fails its check, as the
// dependency does, so that a key whose CRT numbers are wrong but whose d is
// right still signs.
struct rsa_private_key {
    const BIGNUM *n;
    BN_MONT_CTX *mont_n;
    const BIGNUM *e;
    const BIGNUM *p, *q;
    const BIGNUM *dp, *dq;
    const rsa_crt *crt;
    const BIGNUM *d;
};

// Sets |s| = |m|^d mod n for |m| below n. The base is blinded with
// |factors| (drawn on first use, then squared with every call and drawn
// afresh every blinding_renewal calls); with the CRT both halves run in the
// dependency's constant-time exponentiation, at once where it can
// (BN_mod_exp_mont_consttime_x2: AVX-512 IFMA on 2048-bit keys), and are
// joined as s_p crt_p + s_q crt_q mod n. |s| leaves only when s^e mod n
// gives |m| back. |s| must not carry BN_FLG_CONSTTIME, which would send the
// check down the slower ladder.
// Returns 1; 0 when the result fails its check, with no site recorded, so
// that the caller records its own; TESSERA_ERR_NOMEM, TESSERA_ERR_RNG, or
// TESSERA_ERR_NULL for a key with neither the CRT nor d. On any result but
// 1, |s| is zero and |factors| dropped, for fresh ones next time.
int rsa_private(const rsa_private_key &key, blinding_factors *factors, const BIGNUM *m, BIGNUM *s,
                BN_CTX *bn_ctx);

} // namespace tessera

#endif
