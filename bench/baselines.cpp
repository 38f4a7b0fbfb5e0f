// SPDX-License-Identifier: Apache-2.0
#include "baselines.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "chaum.h"

namespace chaum_bench {

namespace {

// Reads exactly |width| big-endian bytes, so the padded buffer must be that long. Leading zeros
// leave the value unchanged.
bn_owner number_of(const bytes &encoded, int width) {
    const bytes raw = padded_number(encoded, width);
    bn_owner x(BN_bin2bn(raw.data(), width, nullptr));
    require("BN_bin2bn", x ? 1 : 0);
    return x;
}

bn_owner fresh_number() {
    bn_owner x(BN_new());
    require("BN_new", x ? 1 : 0);
    return x;
}

bn_ctx_owner fresh_ctx() {
    bn_ctx_owner ctx(BN_CTX_new());
    require("BN_CTX_new", ctx ? 1 : 0);
    return ctx;
}

} // namespace

// Without padding, RSA takes only input as long as the modulus, 256 bytes for a 2048-bit key,
// hence the padded request. run_ is a reference, so the run must outlive the step.
rsa_private_raw_op::rsa_private_raw_op(const protocol_bytes &run)
    : run_(run), in_(padded_number(run.request, run.modulus_bytes)),
      out_(static_cast<size_t>(run.modulus_bytes)) {}

bool rsa_private_raw_op::operator()() {
    const int k = run_.modulus_bytes;
    return RSA_private_decrypt(k, in_.data(), out_.data(), run_.key, RSA_NO_PADDING) == k;
}

// Keeps the duplicated key and a copy of the size, so unlike the other steps it holds no reference
// to the run.
rsa_private_own_key_op::rsa_private_own_key_op(const protocol_bytes &run)
    : key_(RSAPrivateKey_dup(run.key)), k_(run.modulus_bytes),
      in_(padded_number(run.request, run.modulus_bytes)),
      out_(static_cast<size_t>(run.modulus_bytes)) {
    require("RSAPrivateKey_dup", key_ ? 1 : 0);
}

bool rsa_private_own_key_op::operator()() {
    return RSA_private_decrypt(k_, in_.data(), out_.data(), key_.get(), RSA_NO_PADDING) == k_;
}

rsa_public_raw_op::rsa_public_raw_op(const protocol_bytes &run)
    : run_(run), in_(padded_number(run.credential, run.modulus_bytes)),
      out_(static_cast<size_t>(run.modulus_bytes)) {}

// Success means only that k bytes came out; the recovered number is not compared with anything.
bool rsa_public_raw_op::operator()() {
    const int k = run_.modulus_bytes;
    return RSA_public_decrypt(k, in_.data(), out_.data(), run_.key, RSA_NO_PADDING) == k;
}

bn_mod_exp_d_op::bn_mod_exp_d_op(const protocol_bytes &run)
    : run_(run), ctx_(fresh_ctx()), p_(number_of(run.request, run.modulus_bytes)),
      a_(fresh_number()) {}

bool bn_mod_exp_d_op::operator()() {
    return BN_mod_exp(a_.get(), p_.get(), RSA_get0_d(run_.key), RSA_get0_n(run_.key), ctx_.get()) ==
           1;
}

// u_ is loaded from the request, not from an inverse, so the product is no real credential; only
// its cost matters.
bn_mod_mul_op::bn_mod_mul_op(const protocol_bytes &run)
    : run_(run), ctx_(fresh_ctx()), a_(number_of(run.signature, run.modulus_bytes)),
      u_(number_of(run.request, run.modulus_bytes)), t_(fresh_number()) {}

bool bn_mod_mul_op::operator()() {
    return BN_mod_mul(t_.get(), a_.get(), u_.get(), RSA_get0_n(run_.key), ctx_.get()) == 1;
}

// s_ starts as the credential t and is overwritten with t^e here, which keeps that exponentiation
// out of the measured call.
request_arithmetic_op::request_arithmetic_op(const protocol_bytes &run)
    : run_(run), ctx_(fresh_ctx()), s_(number_of(run.credential, run.modulus_bytes)),
      b_(fresh_number()), c_(fresh_number()), p_(fresh_number()), u_(fresh_number()),
      sha1_(EVP_MD_fetch(nullptr, "SHA1", nullptr)) {
    // s = t^e is the padded serial message the request blinds.
    require("BN_mod_exp",
            BN_mod_exp(s_.get(), s_.get(), RSA_get0_e(run.key), RSA_get0_n(run.key), ctx_.get()));
    require("EVP_MD_fetch", sha1_ ? 1 : 0);
    // The flag sends the inversion of b_ down OpenSSL's constant-time path. It stays set when
    // later calls draw new values into b_.
    BN_set_flags(b_.get(), BN_FLG_CONSTTIME);
}

bool request_arithmetic_op::operator()() {
    const BIGNUM *n = RSA_get0_n(run_.key);
    const BIGNUM *e = RSA_get0_e(run_.key);
    BN_CTX *ctx = ctx_.get();
    const unsigned char serial[CHAUM_SERIAL_LEN] = {0};
    unsigned char digest[EVP_MAX_MD_SIZE];
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    // The chain stops at the first failure, and the context is freed below either way. With n =
    // 33, e = 3, s = 5 and b = 2, c is 8, p is 40 mod 33 = 7 and u is 17, since 2 * 17 = 34 leaves
    // 1. The inverse does not exist if b shares a factor with n, and the step then reports
    // failure.
    const bool ok = md != nullptr && EVP_DigestInit_ex(md, sha1_.get(), nullptr) == 1 &&
                    EVP_DigestUpdate(md, serial, sizeof serial) == 1 &&
                    EVP_DigestFinal_ex(md, digest, nullptr) == 1 &&
                    BN_priv_rand_range(b_.get(), n) == 1 &&
                    BN_mod_exp(c_.get(), b_.get(), e, n, ctx) == 1 &&
                    BN_mod_mul(p_.get(), s_.get(), c_.get(), n, ctx) == 1 &&
                    BN_mod_inverse(u_.get(), b_.get(), n, ctx) != nullptr;
    EVP_MD_CTX_free(md);
    return ok;
}

} // namespace chaum_bench
