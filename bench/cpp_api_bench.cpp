// SPDX-License-Identifier: Apache-2.0
// The C++ API against the C calls it wraps: each protocol step measured both
// ways on the same keys and inputs, so that any cost of the owners, spans and
// vector copies shows as the difference between a BM_c_* and its BM_cpp_*.
// Mirrors the C protocol benchmarks (request, sign, unblind, show, verify at
// 1024 and 2048 bits); both halves are here so the pair runs side by side.
#include <chaum/chaum.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/crypto.h>

#include "support/keys.hpp"

namespace {

using chaum::bytes;

std::string key_pem(int bits) {
    std::ifstream in(test_support::test_data_dir() + "/keys/rsa-" + std::to_string(bits) + ".pem",
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Stops the run: a benchmark on a broken setup measures nothing.
void require(bool ok) {
    if (!ok)
        std::abort();
}

// Keys and messages of one key size, made once through the C++ API; the C
// benchmarks use the same RSA objects and bytes.
struct fixture {
    chaum::rsa_key key;
    bytes request;
    chaum::secret_bytes requested_state;
    bytes signature;
    chaum::secret_bytes holding_state;
    bytes credential;
};

const fixture &fixture_for(int bits) {
    static fixture f1024, f2048;
    fixture &f = bits == 1024 ? f1024 : f2048;
    if (f.key)
        return f;
    auto key = chaum::rsa_key::from_pem(key_pem(bits));
    require(key.ok());
    f.key = std::move(key).value();
    auto user = chaum::wallet::create(f.key);
    auto issuer = chaum::issuer::create(f.key);
    require(user.ok() && issuer.ok());
    auto request = user.value().request();
    require(request.ok());
    f.request = request.value();
    auto saved = user.value().save();
    require(saved.ok());
    f.requested_state = saved.value();
    auto signature = issuer.value().sign(f.request);
    require(signature.ok());
    f.signature = signature.value();
    require(user.value().unblind(f.signature).ok());
    auto held = user.value().save();
    require(held.ok());
    f.holding_state = held.value();
    auto credential = user.value().show();
    require(credential.ok());
    f.credential = credential.value();
    return f;
}

void release_serial_and_free(chaum_ctx *ctx) {
    unsigned char *serial = ctx->serial;
    const int serial_len = ctx->serial_len;
    chaum_free(ctx);
    OPENSSL_clear_free(serial, static_cast<size_t>(serial_len));
}

void BM_c_request(benchmark::State &state) {
    const fixture &f = fixture_for(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        chaum_ctx *user = nullptr;
        require(chaum_new(&user, f.key.get()) == 1);
        unsigned char *out = nullptr;
        int len = 0;
        require(chaum_request(user, nullptr, 0, &out, &len) > 0);
        benchmark::DoNotOptimize(out);
        OPENSSL_free(out);
        release_serial_and_free(user);
    }
}

void BM_cpp_request(benchmark::State &state) {
    const fixture &f = fixture_for(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto user = chaum::wallet::create(f.key);
        require(user.ok());
        auto request = user.value().request();
        require(request.ok());
        benchmark::DoNotOptimize(request.value().data());
    }
}

void BM_c_sign(benchmark::State &state) {
    const fixture &f = fixture_for(static_cast<int>(state.range(0)));
    chaum_ctx *issuer = nullptr;
    require(chaum_new(&issuer, f.key.get()) == 1);
    for (auto _ : state) {
        unsigned char *out = nullptr;
        int len = 0;
        require(chaum_sign(issuer, f.request.data(), static_cast<uint32_t>(f.request.size()), &out,
                           &len) > 0);
        benchmark::DoNotOptimize(out);
        OPENSSL_free(out);
    }
    chaum_free(issuer);
}

void BM_cpp_sign(benchmark::State &state) {
    const fixture &f = fixture_for(static_cast<int>(state.range(0)));
    auto issuer = chaum::issuer::create(f.key);
    require(issuer.ok());
    for (auto _ : state) {
        auto signature = issuer.value().sign(f.request);
        require(signature.ok());
        benchmark::DoNotOptimize(signature.value().data());
    }
}

// Unblinding spends the unblinder, so each round loads the saved request.
void BM_c_unblind(benchmark::State &state) {
    const fixture &f = fixture_for(static_cast<int>(state.range(0)));
    const auto &saved = f.requested_state;
    for (auto _ : state) {
        chaum_ctx *user = nullptr;
        require(chaum_new(&user, f.key.get()) == 1);
        require(chaum_load(user, saved.data(), static_cast<int>(saved.size())) > 0);
        require(chaum_unblind(user, f.signature.data(), static_cast<uint32_t>(f.signature.size())) >
                0);
        release_serial_and_free(user);
    }
}

void BM_cpp_unblind(benchmark::State &state) {
    const fixture &f = fixture_for(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto user = chaum::wallet::load(f.key, f.requested_state);
        require(user.ok());
        require(user.value().unblind(f.signature).ok());
    }
}

// The cheapest step, where a wrapper's cost would stand out most.
void BM_c_show(benchmark::State &state) {
    const fixture &f = fixture_for(static_cast<int>(state.range(0)));
    const auto &saved = f.holding_state;
    chaum_ctx *holder = nullptr;
    require(chaum_new(&holder, f.key.get()) == 1);
    require(chaum_load(holder, saved.data(), static_cast<int>(saved.size())) > 0);
    for (auto _ : state) {
        unsigned char *out = nullptr;
        int len = 0;
        require(chaum_show(holder, &out, &len) > 0);
        benchmark::DoNotOptimize(out);
        OPENSSL_free(out);
    }
    release_serial_and_free(holder);
}

void BM_cpp_show(benchmark::State &state) {
    const fixture &f = fixture_for(static_cast<int>(state.range(0)));
    auto holder = chaum::wallet::load(f.key, f.holding_state);
    require(holder.ok());
    for (auto _ : state) {
        auto credential = holder.value().show();
        require(credential.ok());
        benchmark::DoNotOptimize(credential.value().data());
    }
}

// A C verifier takes a fresh object per credential, since an object adopts
// the first serial it accepts; the C++ verifier does the same inside.
void BM_c_verify(benchmark::State &state) {
    const fixture &f = fixture_for(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        chaum_ctx *verifier = nullptr;
        require(chaum_new(&verifier, f.key.get()) == 1);
        require(chaum_verify(verifier, f.credential.data(),
                             static_cast<uint32_t>(f.credential.size())) > 0);
        release_serial_and_free(verifier);
    }
}

void BM_cpp_verify(benchmark::State &state) {
    const fixture &f = fixture_for(static_cast<int>(state.range(0)));
    auto verifier = chaum::verifier::create(f.key);
    require(verifier.ok());
    for (auto _ : state) {
        auto serial = verifier.value().verify(f.credential);
        require(serial.ok());
        benchmark::DoNotOptimize(serial.value().data());
    }
}

} // namespace

BENCHMARK(BM_c_request)->Arg(1024)->Arg(2048);
BENCHMARK(BM_cpp_request)->Arg(1024)->Arg(2048);
BENCHMARK(BM_c_sign)->Arg(1024)->Arg(2048);
BENCHMARK(BM_cpp_sign)->Arg(1024)->Arg(2048);
BENCHMARK(BM_c_unblind)->Arg(1024)->Arg(2048);
BENCHMARK(BM_cpp_unblind)->Arg(1024)->Arg(2048);
BENCHMARK(BM_c_show)->Arg(1024)->Arg(2048);
BENCHMARK(BM_cpp_show)->Arg(1024)->Arg(2048);
BENCHMARK(BM_c_verify)->Arg(1024)->Arg(2048);
BENCHMARK(BM_cpp_verify)->Arg(1024)->Arg(2048);
