// The dependency's own arithmetic that each library operation is compared
// with, on the same keys and numbers.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "parties.hpp"

namespace chaum_bench {
namespace {

struct bn_ctx_owner {
    BN_CTX *ctx = BN_CTX_new();
    ~bn_ctx_owner() {
        BN_CTX_free(ctx);
    }
};

struct bn_owner {
    BIGNUM *bn = BN_new();
    ~bn_owner() {
        BN_clear_free(bn);
    }
};

BIGNUM *number_of(BIGNUM *out, const bytes &encoded, int width) {
    const bytes raw = padded_number(encoded, width);
    return BN_bin2bn(raw.data(), width, out);
}

// The private-key operation without padding: CRT, base blinding and the
// constant-time ladder, with the dependency's own check of the CRT result.
void rsa_private_raw_bench(benchmark::State &state) {
    const protocol_bytes &run = protocol_at(bits_of(state));
    const int k = run.modulus_bytes;
    const bytes in = padded_number(run.request, k);
    bytes out(static_cast<size_t>(k));
    for (auto _ : state) {
        if (RSA_private_encrypt(k, in.data(), out.data(), run.key, RSA_NO_PADDING) != k) {
            state.SkipWithError("RSA_private_encrypt");
            break;
        }
    }
    count_ops(state);
}

void rsa_public_raw_bench(benchmark::State &state) {
    const protocol_bytes &run = protocol_at(bits_of(state));
    const int k = run.modulus_bytes;
    const bytes in = padded_number(run.credential, k);
    bytes out(static_cast<size_t>(k));
    for (auto _ : state) {
        if (RSA_public_decrypt(k, in.data(), out.data(), run.key, RSA_NO_PADDING) != k) {
            state.SkipWithError("RSA_public_decrypt");
            break;
        }
    }
    count_ops(state);
}

// Signing as a single exponentiation with the full private exponent.
void bn_mod_exp_d_bench(benchmark::State &state) {
    const protocol_bytes &run = protocol_at(bits_of(state));
    bn_ctx_owner ctx;
    bn_owner p, a;
    number_of(p.bn, run.request, run.modulus_bytes);
    for (auto _ : state) {
        if (BN_mod_exp(a.bn, p.bn, RSA_get0_d(run.key), RSA_get0_n(run.key), ctx.ctx) != 1) {
            state.SkipWithError("BN_mod_exp");
            break;
        }
    }
    count_ops(state);
}

// Unblinding's arithmetic: one modular multiplication.
void bn_mod_mul_bench(benchmark::State &state) {
    const protocol_bytes &run = protocol_at(bits_of(state));
    bn_ctx_owner ctx;
    bn_owner a, u, t;
    number_of(a.bn, run.signature, run.modulus_bytes);
    number_of(u.bn, run.request, run.modulus_bytes);
    for (auto _ : state) {
        if (BN_mod_mul(t.bn, a.bn, u.bn, RSA_get0_n(run.key), ctx.ctx) != 1) {
            state.SkipWithError("BN_mod_mul");
            break;
        }
    }
    count_ops(state);
}

// A request's arithmetic with the same calls and flags as the library: a
// uniform blinding factor, its e-th power, one product, one inverse and the
// serial's SHA-1 digest.
void request_arithmetic_bench(benchmark::State &state) {
    const protocol_bytes &run = protocol_at(bits_of(state));
    const BIGNUM *n = RSA_get0_n(run.key);
    const BIGNUM *e = RSA_get0_e(run.key);
    bn_ctx_owner ctx;
    bn_owner s, b, c, p, u;
    number_of(s.bn, run.credential, run.modulus_bytes);
    BN_mod_exp(s.bn, s.bn, e, n, ctx.ctx);
    BN_set_flags(b.bn, BN_FLG_CONSTTIME);
    EVP_MD *sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    const unsigned char serial[CHAUM_SERIAL_LEN] = {0};
    unsigned char digest[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        EVP_MD_CTX *md = EVP_MD_CTX_new();
        const bool ok = md != nullptr && EVP_DigestInit_ex(md, sha1, nullptr) == 1 &&
                        EVP_DigestUpdate(md, serial, sizeof serial) == 1 &&
                        EVP_DigestFinal_ex(md, digest, nullptr) == 1 &&
                        BN_priv_rand_range(b.bn, n) == 1 &&
                        BN_mod_exp(c.bn, b.bn, e, n, ctx.ctx) == 1 &&
                        BN_mod_mul(p.bn, s.bn, c.bn, n, ctx.ctx) == 1 &&
                        BN_mod_inverse(u.bn, b.bn, n, ctx.ctx) != nullptr;
        EVP_MD_CTX_free(md);
        if (!ok) {
            state.SkipWithError("request arithmetic");
            break;
        }
    }
    EVP_MD_free(sha1);
    count_ops(state);
}

} // namespace

BENCHMARK(rsa_private_raw_bench)->Name("rsa_private_raw")->Apply(at_key_sizes);
BENCHMARK(rsa_public_raw_bench)->Name("rsa_public_raw")->Apply(at_key_sizes);
BENCHMARK(bn_mod_exp_d_bench)->Name("bn_mod_exp_d")->Apply(at_key_sizes);
BENCHMARK(bn_mod_mul_bench)->Name("bn_mod_mul")->Apply(at_key_sizes);
BENCHMARK(request_arithmetic_bench)->Name("request_arithmetic")->Apply(at_key_sizes);

} // namespace chaum_bench
