// SPDX-License-Identifier: Apache-2.0
// Key generation for the self-test and for callers, and release of keys. The
// dependency refuses moduli below 512 bits, which the self-test accepts down to
// 338, so one generator built on its prime generation serves every size.
#include <initializer_list>

#include <openssl/bn.h>
#include <openssl/rsa.h>

#include "chaum_impl.hpp"
#include "tessera_impl.hpp"

namespace chaum_internal {
namespace {

using tessera::bn_ctx_ptr;
using tessera::bn_ptr;
using tessera::rsa_ptr;
using tessera::secret_bn_ptr;

constexpr unsigned long public_exponent = 65537;
// Only a broken generator fails this often; it bounds the loop.
constexpr int max_attempts = 1000;

// A prime of |bits| bits (top two set, so that two of them multiply to the
// full width) with p - 1 prime to e.
bool generate_prime(BIGNUM *p, int bits, const BIGNUM *e, BN_CTX *ctx) {
    for (int attempt = 0; attempt < max_attempts; attempt++) {
        if (BN_generate_prime_ex2(p, bits, 0, nullptr, nullptr, nullptr, ctx) != 1)
            return false;
        const BN_ULONG rem = BN_mod_word(p, BN_get_word(e));
        if (rem == static_cast<BN_ULONG>(-1))
            return false;
        if (rem != 1)
            return true;
    }
    return false;
}

} // namespace

RSA *generate_key(int bits) {
    bn_ctx_ptr ctx(BN_CTX_secure_new());
    bn_ptr e(BN_new()), n(BN_new());
    secret_bn_ptr p(BN_secure_new()), q(BN_secure_new()), d(BN_secure_new());
    secret_bn_ptr p1(BN_secure_new()), q1(BN_secure_new()), phi(BN_secure_new());
    secret_bn_ptr dmp1(BN_secure_new()), dmq1(BN_secure_new()), iqmp(BN_secure_new());
    if (!ctx || !e || !n || !p || !q || !d || !p1 || !q1 || !phi || !dmp1 || !dmq1 || !iqmp)
        return nullptr;
    if (BN_set_word(e.get(), public_exponent) != 1)
        return nullptr;
    for (BIGNUM *secret : {p.get(), q.get(), d.get(), p1.get(), q1.get(), phi.get()})
        BN_set_flags(secret, BN_FLG_CONSTTIME);

    const int p_bits = bits - bits / 2;
    const int q_bits = bits / 2;
    bool found = false;
    for (int attempt = 0; attempt < max_attempts && !found; attempt++) {
        if (!generate_prime(p.get(), p_bits, e.get(), ctx.get()) ||
            !generate_prime(q.get(), q_bits, e.get(), ctx.get()) ||
            BN_mul(n.get(), p.get(), q.get(), ctx.get()) != 1)
            return nullptr;
        found = BN_cmp(p.get(), q.get()) != 0 && BN_num_bits(n.get()) == bits;
    }
    if (!found)
        return nullptr;
    if (BN_sub(p1.get(), p.get(), BN_value_one()) != 1 ||
        BN_sub(q1.get(), q.get(), BN_value_one()) != 1 ||
        BN_mul(phi.get(), p1.get(), q1.get(), ctx.get()) != 1 ||
        BN_mod_inverse(d.get(), e.get(), phi.get(), ctx.get()) == nullptr ||
        BN_mod(dmp1.get(), d.get(), p1.get(), ctx.get()) != 1 ||
        BN_mod(dmq1.get(), d.get(), q1.get(), ctx.get()) != 1 ||
        BN_mod_inverse(iqmp.get(), q.get(), p.get(), ctx.get()) == nullptr)
        return nullptr;

    rsa_ptr key(RSA_new());
    if (!key || RSA_set0_key(key.get(), n.get(), e.get(), d.get()) != 1)
        return nullptr;
    n.release();
    e.release();
    d.release();
    if (RSA_set0_factors(key.get(), p.get(), q.get()) != 1)
        return nullptr;
    p.release();
    q.release();
    if (RSA_set0_crt_params(key.get(), dmp1.get(), dmq1.get(), iqmp.get()) != 1)
        return nullptr;
    dmp1.release();
    dmq1.release();
    iqmp.release();
    return key.release();
}

} // namespace chaum_internal

extern "C" {

int chaum_generate_key(RSA **key, int bits) {
    if (key == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    *key = nullptr;
    const int rc = chaum_key_check_bits(bits, nullptr);
    if (rc <= 0) {
        return TESSERA_FAIL(rc);
    }
    *key = chaum_internal::generate_key(bits);
    if (*key == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    }
    return 1;
}

int chaum_key_free(RSA *key) {
    RSA_free(key);
    return 1;
}

} // extern "C"
