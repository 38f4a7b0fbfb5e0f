// SPDX-License-Identifier: Apache-2.0
// Standard and partially blind RSA: each step on its own, and paired with the
// dependency's own arithmetic for the ratio table. Runs on the fixed
// safe-prime keys, which serve both schemes; the partially blind steps run
// under one info string whose derived key the contexts have cached.
#include <cstddef>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "blindrsa_impl.hpp"
#include "runners.hpp"
#include "support.hpp"
#include "thread_pairs.hpp"

namespace chaum_bench {
namespace {

using blindrsa_test::bn_ptr;
using blindrsa_test::ctx_ptr;
using blindrsa_test::pkey_ptr;
using blindrsa_test::state_ptr;

const bytes bench_message = {'b', 'e', 'n', 'c', 'h'};
const bytes bench_info = {'e', 'p', 'o', 'c', 'h'};

// One fixed run of a variant on the safe-prime key of |bits| bits, and the
// key's RSA and EVP forms under the exponent the run signs with.
struct blind_run {
    int variant = 0;
    EVP_PKEY *key = nullptr;
    bytes info;
    blindrsa_test::run_bytes run;
    int k = 0;
    pkey_ptr signing_key; // the key, or the one derived for |info|
    bn_ptr e;             // its public exponent
};

blind_run make_run(int bits, int variant) {
    blind_run r;
    r.variant = variant;
    r.key = blindrsa_test::fixed_key("pbrsa-" + std::to_string(bits));
    if (variant == BLINDRSA_RSAPBSSA_SHA384_PSS_RANDOMIZED)
        r.info = bench_info;
    r.run = blindrsa_test::protocol_run(r.key, r.key, variant, bench_message, r.info);
    ctx_ptr ctx = blindrsa_test::make_ctx(r.key, variant);
    r.k = ctx->k;
    blindrsa_internal::exponents x{};
    require("exponents_for",
            blindrsa_internal::exponents_for(ctx.get(), r.info.data(), r.info.size(), false, &x));
    r.e.reset(BN_dup(x.e));
    r.signing_key = blindrsa_test::key_from_primes(ctx->p.get(), ctx->q.get(), x.e);
    return r;
}

template <int Variant>
const blind_run &run_at(int bits) {
    static std::map<int, blind_run> *runs = new std::map<int, blind_run>;
    auto found = runs->find(bits);
    if (found == runs->end())
        found = runs->emplace(bits, make_run(bits, Variant)).first;
    return found->second;
}
constexpr auto plain_run = &run_at<BLINDRSA_RSABSSA_SHA384_PSS_RANDOMIZED>;
constexpr auto partial_run = &run_at<BLINDRSA_RSAPBSSA_SHA384_PSS_RANDOMIZED>;

// The library's steps, each on a context made once, writing into a buffer of
// its own as a server would.
class step_base {
  protected:
    explicit step_base(const blind_run &r)
        : r_(r), ctx_(blindrsa_test::make_ctx(r.key, r.variant)), out_(static_cast<size_t>(r.k)) {}
    unsigned char *slot() {
        data_ = out_.data();
        len_ = static_cast<int>(out_.size());
        return data_;
    }
    const blind_run &r_;
    ctx_ptr ctx_;
    bytes out_;
    unsigned char *data_ = nullptr;
    int len_ = 0;
};

class blind_op : step_base {
  public:
    explicit blind_op(const blind_run &r) : step_base(r) {}
    bool operator()() {
        slot();
        blindrsa_state *state = nullptr;
        const bytes &in = r_.run.prepared;
        const int rc = blindrsa_blind(ctx_.get(), in.data(), in.size(), r_.info.data(),
                                      r_.info.size(), &state, &data_, &len_);
        blindrsa_state_free(state);
        return rc == r_.k;
    }
};

class blind_sign_op : step_base {
  public:
    explicit blind_sign_op(const blind_run &r) : step_base(r) {}
    bool operator()() {
        slot();
        const bytes &in = r_.run.blinded;
        return blindrsa_blind_sign(ctx_.get(), in.data(), in.size(), r_.info.data(), r_.info.size(),
                                   &data_, &len_) == r_.k;
    }
};

class finalize_op : step_base {
  public:
    explicit finalize_op(const blind_run &r) : step_base(r) {
        blindrsa_state *state = nullptr;
        require("blindrsa_state_load",
                blindrsa_state_load(ctx_.get(), r.run.saved.data(), r.run.saved.size(), &state));
        state_.reset(state);
    }
    bool operator()() {
        slot();
        const bytes &in = r_.run.blind_sig;
        return blindrsa_finalize(ctx_.get(), state_.get(), in.data(), in.size(), &data_, &len_) ==
               r_.k;
    }

  private:
    state_ptr state_;
};

class verify_op : step_base {
  public:
    explicit verify_op(const blind_run &r) : step_base(r) {}
    bool operator()() {
        const bytes &in = r_.run.prepared;
        return blindrsa_verify(ctx_.get(), in.data(), in.size(), r_.info.data(), r_.info.size(),
                               r_.run.sig.data(), r_.run.sig.size()) == 1;
    }
};

// The dependency's arithmetic on the same keys and messages.

// The RSA form of the (derived) key, for the dependency's PSS calls.
tessera::rsa_ptr rsa_of(const blind_run &r) {
    tessera::rsa_ptr rsa(EVP_PKEY_get1_RSA(r.signing_key.get()));
    require("EVP_PKEY_get1_RSA", rsa ? 1 : 0);
    return rsa;
}

// The raw private-key operation without padding on the (derived) key
// (RSA_private_decrypt): CRT, base blinding and the dependency's own check of
// the CRT. On the key the run holds, or with |own_key| on a copy of this
// step's own: on several threads, the machine's ceiling, with no lock of a
// shared key.
class rsa_private_op {
  public:
    explicit rsa_private_op(const blind_run &r, bool own_key = false)
        : r_(r), rsa_(own_key ? RSAPrivateKey_dup(rsa_of(r).get()) : rsa_of(r).release()),
          out_(static_cast<size_t>(r.k)) {
        require("RSAPrivateKey_dup", rsa_ ? 1 : 0);
    }
    bool operator()() {
        const bytes &in = r_.run.blinded;
        return RSA_private_decrypt(r_.k, in.data(), out_.data(), rsa_.get(), RSA_NO_PADDING) ==
               r_.k;
    }

  private:
    const blind_run &r_;
    tessera::rsa_ptr rsa_;
    bytes out_;
};

struct rsa_private_own_key_op : rsa_private_op {
    explicit rsa_private_own_key_op(const blind_run &r) : rsa_private_op(r, true) {}
};

// SHA-384 of the message the signature covers.
bool message_hash(const blind_run &r, const EVP_MD *md, unsigned char *out) {
    tessera::md_ctx_ptr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        return false;
    if (r.variant == BLINDRSA_RSAPBSSA_SHA384_PSS_RANDOMIZED) {
        unsigned char length[4] = {0, 0, 0, static_cast<unsigned char>(r.info.size())};
        if (EVP_DigestUpdate(ctx.get(), "msg", 3) != 1 ||
            EVP_DigestUpdate(ctx.get(), length, sizeof length) != 1 ||
            EVP_DigestUpdate(ctx.get(), r.info.data(), r.info.size()) != 1)
            return false;
    }
    return EVP_DigestUpdate(ctx.get(), r.run.prepared.data(), r.run.prepared.size()) == 1 &&
           EVP_DigestFinal_ex(ctx.get(), out, nullptr) == 1;
}

// Blind's own arithmetic: the PSS encoding, a uniform r, r^e, the inverse of
// r, the coprimality test of m as a gcd, and the product.
class blind_arithmetic_op {
  public:
    explicit blind_arithmetic_op(const blind_run &r)
        : r_(r), rsa_(rsa_of(r)), md_(EVP_MD_fetch(nullptr, "SHA384", nullptr)),
          bn_ctx_(BN_CTX_new()), mont_(BN_MONT_CTX_new()), m_(BN_new()), g_(BN_new()),
          rr_(BN_new()), inv_(BN_new()), x_(BN_new()), em_(static_cast<size_t>(r.k)) {
        require("mont",
                mont_ && BN_MONT_CTX_set(mont_.get(), RSA_get0_n(rsa_.get()), bn_ctx_.get()));
    }
    bool operator()() {
        const BIGNUM *n = RSA_get0_n(rsa_.get());
        unsigned char m_hash[BLINDRSA_HASH_LEN];
        BN_CTX *ctx = bn_ctx_.get();
        return message_hash(r_, md_.get(), m_hash) &&
               RSA_padding_add_PKCS1_PSS_mgf1(rsa_.get(), em_.data(), m_hash, md_.get(), md_.get(),
                                              BLINDRSA_SALT_LEN) == 1 &&
               BN_bin2bn(em_.data(), r_.k, m_.get()) != nullptr &&
               BN_gcd(g_.get(), m_.get(), n, ctx) == 1 && BN_is_one(g_.get()) &&
               BN_rand_range(rr_.get(), n) == 1 &&
               BN_mod_inverse(inv_.get(), rr_.get(), n, ctx) != nullptr &&
               BN_mod_exp_mont(x_.get(), rr_.get(), r_.e.get(), n, ctx, mont_.get()) == 1 &&
               BN_mod_mul(x_.get(), x_.get(), m_.get(), n, ctx) == 1 &&
               BN_bn2binpad(x_.get(), em_.data(), r_.k) == r_.k;
    }

  private:
    const blind_run &r_;
    tessera::rsa_ptr rsa_;
    tessera::md_ptr md_;
    tessera::bn_ctx_ptr bn_ctx_;
    tessera::bn_mont_ptr mont_;
    bn_ptr m_, g_, rr_, inv_, x_;
    bytes em_;
};

// One raw public-key operation and the dependency's PSS check of it.
class public_pss_op {
  public:
    explicit public_pss_op(const blind_run &r)
        : r_(r), rsa_(rsa_of(r)), md_(EVP_MD_fetch(nullptr, "SHA384", nullptr)),
          em_(static_cast<size_t>(r.k)) {}
    bool operator()() {
        unsigned char m_hash[BLINDRSA_HASH_LEN];
        return RSA_public_decrypt(r_.k, r_.run.sig.data(), em_.data(), rsa_.get(),
                                  RSA_NO_PADDING) == r_.k &&
               message_hash(r_, md_.get(), m_hash) &&
               RSA_verify_PKCS1_PSS_mgf1(rsa_.get(), m_hash, md_.get(), md_.get(), em_.data(),
                                         BLINDRSA_SALT_LEN) == 1;
    }

  private:
    const blind_run &r_;
    tessera::rsa_ptr rsa_;
    tessera::md_ptr md_;
    bytes em_;
};

// Standard blind RSA at every key size, and partially blind signing, whose
// baseline is the dependency's private-key operation; the other partially
// blind steps up to 3072 bits, the largest modulus on which the dependency
// takes a public exponent as wide as a derived one.
void plain_sizes(benchmark::internal::Benchmark *b) {
    at_key_sizes(b);
}
void partial_sizes(benchmark::internal::Benchmark *b) {
    for (int bits : {1024, 2048, 3072})
        b->Arg(bits);
    b->Unit(benchmark::kMicrosecond);
}

template <class Step, auto RunAt>
void step_alone(benchmark::State &state) {
    Step step(RunAt(bits_of(state)));
    for (auto _ : state) {
        if (!step()) {
            state.SkipWithError("the operation failed");
            break;
        }
    }
    count_ops(state);
}

} // namespace

BENCHMARK(step_alone<blind_op, plain_run>)->Name("blindrsa_blind")->Apply(plain_sizes);
BENCHMARK(step_alone<blind_sign_op, plain_run>)->Name("blindrsa_blind_sign")->Apply(plain_sizes);
BENCHMARK(step_alone<finalize_op, plain_run>)->Name("blindrsa_finalize")->Apply(plain_sizes);
BENCHMARK(step_alone<verify_op, plain_run>)->Name("blindrsa_verify")->Apply(plain_sizes);
BENCHMARK(step_alone<blind_op, partial_run>)->Name("blindrsa_pb_blind")->Apply(partial_sizes);
BENCHMARK(step_alone<blind_sign_op, partial_run>)
    ->Name("blindrsa_pb_blind_sign")
    ->Apply(partial_sizes);
BENCHMARK(step_alone<finalize_op, partial_run>)->Name("blindrsa_pb_finalize")->Apply(partial_sizes);
BENCHMARK(step_alone<verify_op, partial_run>)->Name("blindrsa_pb_verify")->Apply(partial_sizes);

BENCHMARK(paired<blind_sign_op, rsa_private_op, plain_run>)
    ->Name(paired_name("blindrsa_blind_sign", "rsa_private_raw"))
    ->Apply(plain_sizes);
BENCHMARK(threads_paired<blind_sign_op, rsa_private_own_key_op, plain_run>)
    ->Name(paired_name("blindrsa_blind_sign_8_threads", "rsa_private_own_keys"))
    ->Apply(plain_sizes)
    ->UseRealTime();
BENCHMARK(paired<blind_op, blind_arithmetic_op, plain_run>)
    ->Name(paired_name("blindrsa_blind", "blind_arithmetic"))
    ->Apply(plain_sizes);
BENCHMARK(paired<finalize_op, public_pss_op, plain_run>)
    ->Name(paired_name("blindrsa_finalize", "public_pss"))
    ->Apply(plain_sizes);
BENCHMARK(paired<verify_op, public_pss_op, plain_run>)
    ->Name(paired_name("blindrsa_verify", "public_pss"))
    ->Apply(plain_sizes);
BENCHMARK(paired<blind_sign_op, rsa_private_op, partial_run>)
    ->Name(paired_name("blindrsa_pb_blind_sign", "rsa_private_raw"))
    ->Apply(plain_sizes);
BENCHMARK(threads_paired<blind_sign_op, rsa_private_own_key_op, partial_run>)
    ->Name(paired_name("blindrsa_pb_blind_sign_8_threads", "rsa_private_own_keys"))
    ->Apply(plain_sizes)
    ->UseRealTime();
BENCHMARK(paired<blind_op, blind_arithmetic_op, partial_run>)
    ->Name(paired_name("blindrsa_pb_blind", "blind_arithmetic"))
    ->Apply(partial_sizes);
BENCHMARK(paired<finalize_op, public_pss_op, partial_run>)
    ->Name(paired_name("blindrsa_pb_finalize", "public_pss"))
    ->Apply(partial_sizes);
BENCHMARK(paired<verify_op, public_pss_op, partial_run>)
    ->Name(paired_name("blindrsa_pb_verify", "public_pss"))
    ->Apply(partial_sizes);

} // namespace chaum_bench
