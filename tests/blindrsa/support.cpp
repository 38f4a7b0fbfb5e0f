// SPDX-License-Identifier: Apache-2.0
#include "support.hpp"

#include "support/keys.hpp"
#include "support/vectors.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace blindrsa_test {

const int all_variants[8] = {
    BLINDRSA_RSABSSA_SHA384_PSS_RANDOMIZED,     BLINDRSA_RSABSSA_SHA384_PSSZERO_RANDOMIZED,
    BLINDRSA_RSABSSA_SHA384_PSS_DETERMINISTIC,  BLINDRSA_RSABSSA_SHA384_PSSZERO_DETERMINISTIC,
    BLINDRSA_RSAPBSSA_SHA384_PSS_RANDOMIZED,    BLINDRSA_RSAPBSSA_SHA384_PSSZERO_RANDOMIZED,
    BLINDRSA_RSAPBSSA_SHA384_PSS_DETERMINISTIC, BLINDRSA_RSAPBSSA_SHA384_PSSZERO_DETERMINISTIC,
};

bool is_partial(int variant) {
    return variant >= BLINDRSA_RSAPBSSA_SHA384_PSS_RANDOMIZED;
}

[[noreturn]] static void die(const std::string &what) {
    std::fprintf(stderr, "test support: %s\n", what.c_str());
    std::abort();
}

bn_ptr bn_from_hex(const std::string &hex) {
    return test_support::bn_from(test_support::hex(hex));
}

bytes bn_bytes(const BIGNUM *x, int width) {
    bytes out(static_cast<size_t>(width));
    if (BN_bn2binpad(x, out.data(), width) != width)
        die("number wider than its field");
    return out;
}

pkey_ptr key_from_primes(const BIGNUM *p, const BIGNUM *q, const BIGNUM *e) {
    tessera::bn_ctx_ptr ctx(BN_CTX_new());
    bn_ptr n(BN_new()), d(BN_new()), dp(BN_new()), dq(BN_new()), qinv(BN_new()), p1(BN_dup(p)),
        q1(BN_dup(q)), phi(BN_new());
    if (!ctx || !qinv || !phi || !p1 || !q1 || BN_mul(n.get(), p, q, ctx.get()) != 1 ||
        BN_sub_word(p1.get(), 1) != 1 || BN_sub_word(q1.get(), 1) != 1 ||
        BN_mul(phi.get(), p1.get(), q1.get(), ctx.get()) != 1 ||
        !BN_mod_inverse(d.get(), e, phi.get(), ctx.get()) ||
        BN_mod(dp.get(), d.get(), p1.get(), ctx.get()) != 1 ||
        BN_mod(dq.get(), d.get(), q1.get(), ctx.get()) != 1 ||
        !BN_mod_inverse(qinv.get(), q, p, ctx.get()))
        die("key numbers");
    tessera::param_bld_ptr bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get()) != 1)
        die("key parameters");
    tessera::params_ptr params(OSSL_PARAM_BLD_to_param(bld.get()));
    tessera::pkey_ctx_ptr pctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *key = nullptr;
    if (!params || !pctx || EVP_PKEY_fromdata_init(pctx.get()) != 1 ||
        EVP_PKEY_fromdata(pctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1)
        die("key from numbers");
    return pkey_ptr(key);
}

pkey_ptr public_part(const EVP_PKEY *key) {
    unsigned char *pem = nullptr;
    int len = 0;
    if (blindrsa_key_write_pem(key, BLINDRSA_PEM_SPKI_PUBLIC, &pem, &len) <= 0)
        die("public PEM");
    EVP_PKEY *out = nullptr;
    const int rc = blindrsa_key_read_pem(&out, pem, static_cast<size_t>(len));
    OPENSSL_free(pem);
    if (rc != TESSERA_OK)
        die("public key");
    return pkey_ptr(out);
}

EVP_PKEY *fixed_key(const std::string &name) {
    static std::mutex lock;
    // Never destroyed, so the keys stay reachable until exit and leak checkers
    // at exit do not count them.
    static auto *keys = new std::map<std::string, EVP_PKEY *>;
    std::lock_guard<std::mutex> hold(lock);
    if (auto found = keys->find(name); found != keys->end())
        return found->second;
    const bytes pem = test_support::read_data_file("keys/" + name + ".pem");
    EVP_PKEY *key = nullptr;
    if (blindrsa_key_read_pem(&key, pem.data(), pem.size()) != TESSERA_OK)
        die("unreadable key " + name);
    (*keys)[name] = key;
    return key;
}

EVP_PKEY *draft_key() {
    static EVP_PKEY *key = [] {
        const test_support::json doc = test_support::read_json("blindrsa/pbrsa-vectors.json");
        const auto &k = doc["key"];
        return key_from_primes(bn_from_hex(k["p"]).get(), bn_from_hex(k["q"]).get(),
                               bn_from_hex(k["e"]).get())
            .release();
    }();
    return key;
}

ctx_ptr make_ctx(EVP_PKEY *key, int variant) {
    blindrsa_ctx *ctx = nullptr;
    if (blindrsa_new(&ctx, key, variant) != TESSERA_OK)
        die("blindrsa_new");
    return ctx_ptr(ctx);
}

run_bytes protocol_run(EVP_PKEY *private_key, EVP_PKEY *public_key, int variant, const bytes &msg,
                       const bytes &info) {
    ctx_ptr client = make_ctx(public_key, variant);
    ctx_ptr issuer = make_ctx(private_key, variant);
    run_bytes run;
    int rc = 0;
    run.prepared = collect(&rc, [&](unsigned char **buf, int *len) {
        return blindrsa_prepare(client.get(), msg.data(), msg.size(), buf, len);
    });
    if (rc <= 0)
        die("prepare");
    blindrsa_state *raw_state = nullptr;
    run.blinded = collect(&rc, [&](unsigned char **buf, int *len) {
        return blindrsa_blind(client.get(), run.prepared.data(), run.prepared.size(), info.data(),
                              info.size(), &raw_state, buf, len);
    });
    state_ptr state(raw_state);
    if (rc <= 0)
        die("blind");
    run.saved = collect(&rc, [&](unsigned char **buf, int *len) {
        return blindrsa_state_save(state.get(), buf, len);
    });
    run.blind_sig = collect(&rc, [&](unsigned char **buf, int *len) {
        return blindrsa_blind_sign(issuer.get(), run.blinded.data(), run.blinded.size(),
                                   info.data(), info.size(), buf, len);
    });
    if (rc <= 0)
        die("blind_sign");
    run.sig = collect(&rc, [&](unsigned char **buf, int *len) {
        return blindrsa_finalize(client.get(), state.get(), run.blind_sig.data(),
                                 run.blind_sig.size(), buf, len);
    });
    if (rc <= 0)
        die("finalize");
    return run;
}

} // namespace blindrsa_test
