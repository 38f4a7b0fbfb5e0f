// SPDX-License-Identifier: Apache-2.0
// chaum_http_baseline: what the HTTP services' load is measured against, on
// the same machine in the same run (bench/http/services.sh):
//   sign    --key FILE --request FILE --threads T --seconds S
//       blind signatures per second of the library's BlindSign on T
//       threads, each with a signing context on a key copy of its own, on
//       the blinded message of one token request;
//   redeem  --key FILE --tokens FILE --store STORE --threads T
//       tokens per second of the library's verification and the store's
//       insert on T threads, each with an origin and a store connection of
//       its own, over a file of Authorization values (one a line, each token
//       presented once).
// Each prints one line, "sign ops_per_s=..." or "redeem ops_per_s=...",
// after the CPU path of the 2048-bit private-key operation.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <chaum/blindrsa.hpp>
#include <chaum/privacypass.hpp>
#include <chaum/store.hpp>

#include "common/key_file.hpp"
#include "cpu_path.hpp"

namespace {

namespace br = chaum::blindrsa;
namespace pp = chaum::privacypass;
using steady = std::chrono::steady_clock;

constexpr std::size_t request_prefix = 3; // token type and truncated key id

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "chaum_http_baseline: %s\n", what.c_str());
    std::exit(1);
}

chaum_service::key_file key_file_at(const std::string &path) {
    std::string why;
    // The benchmark reads the test keys as checked out (mode 0644).
    std::optional<chaum_service::key_file> file =
        chaum_service::read_key_file(path, chaum_service::key_kind::public_key, why);
    if (!file)
        fail(why);
    return std::move(*file);
}

chaum::bytes read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return chaum::bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

br::variant variant_of(const chaum_service::key_file &file) {
    return file.mode == pp::mode::pss ? br::variant::rsabssa_sha384_pss_deterministic
                                      : br::variant::rsabssa_sha384_psszero_deterministic;
}

double sign_rate(const std::string &key_path, const std::string &request_path, unsigned threads,
                 double seconds) {
    const chaum_service::key_file file = key_file_at(key_path);
    const chaum::bytes request = read_bytes(request_path);
    if (request.size() != request_prefix + PRIVACYPASS_NK)
        fail(request_path + ": not a token request of type 0x0002");
    const chaum::byte_view blinded(request.data() + request_prefix, PRIVACYPASS_NK);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> signed_count{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; t++)
        workers.emplace_back([&] {
            const br::key copy = br::key::from_pem(file.pem).value();
            br::issuer issuer = br::issuer::create(copy, variant_of(file)).value();
            std::uint64_t n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (!issuer.blind_sign(blinded))
                    fail("blind_sign failed");
                n++;
            }
            signed_count += n;
        });
    const auto start = steady::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread &w : workers)
        w.join();
    const double elapsed = std::chrono::duration<double>(steady::now() - start).count();
    return static_cast<double>(signed_count.load()) / elapsed;
}

std::vector<chaum::bytes> tokens_of(const std::string &path) {
    std::ifstream in(path);
    std::vector<chaum::bytes> tokens;
    std::string line;
    while (std::getline(in, line)) {
        auto parsed = pp::parse_authorization(line);
        if (!parsed || parsed.value().size() != 1)
            fail(path + ": a line that is not one PrivateToken credential");
        tokens.push_back(std::move(parsed.value()[0].token));
    }
    return tokens;
}

double redeem_rate(const std::string &key_path, const std::string &tokens_path,
                   const std::string &location, unsigned threads,
                   const pp::challenge &challenge_fields) {
    const chaum_service::key_file file = key_file_at(key_path);
    const std::vector<chaum::bytes> tokens = tokens_of(tokens_path);
    const chaum::bytes challenge = challenge_fields.encode().value();
    std::atomic<std::size_t> refused{0};
    std::vector<std::thread> workers;
    const auto start = steady::now();
    for (unsigned t = 0; t < threads; t++)
        workers.emplace_back([&, t] {
            const pp::key key = pp::key::read(file.pem, file.mode).value();
            pp::origin origin = pp::origin::create(key, pp::token_type::blind_rsa).value();
            chaum::store store = chaum::store::open(location).value();
            for (std::size_t i = t; i < tokens.size(); i += threads) {
                const bool valid = origin.verify(tokens[i], challenge).ok();
                const auto id = pp::token_id(tokens[i]);
                const auto r = valid && id ? store.redeem(key.id(), id.value())
                                           : chaum::result<chaum::redemption>(id.error());
                if (!r || r.value() != chaum::redemption::accepted)
                    refused++;
            }
        });
    for (std::thread &w : workers)
        w.join();
    const double elapsed = std::chrono::duration<double>(steady::now() - start).count();
    if (refused.load() > 0)
        fail(std::to_string(refused.load()) + " tokens not accepted");
    return static_cast<double>(tokens.size()) / elapsed;
}

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"Baselines of the HTTP services' load", "chaum_http_baseline"};
    app.require_subcommand(1);
    std::string key, request, tokens, store, issuer_name = "issuer.test", origin_info;
    unsigned threads = 1;
    double seconds = 5;
    CLI::App *sign = app.add_subcommand("sign", "BlindSign on T threads");
    sign->add_option("--key", key)->required();
    sign->add_option("--request", request)->required();
    sign->add_option("--threads", threads);
    sign->add_option("--seconds", seconds);
    CLI::App *redeem = app.add_subcommand("redeem", "verify and store insert on T threads");
    redeem->add_option("--key", key)->required();
    redeem->add_option("--tokens", tokens)->required();
    redeem->add_option("--store", store)->required();
    redeem->add_option("--threads", threads);
    redeem->add_option("--issuer-name", issuer_name);
    redeem->add_option("--origin-info", origin_info);
    CLI11_PARSE(app, argc, argv);
    chaum_bench::print_cpu_path(std::cout);
    if (*sign) {
        std::printf("sign ops_per_s=%.1f threads=%u\n", sign_rate(key, request, threads, seconds),
                    threads);
        return 0;
    }
    const pp::challenge fields{PRIVACYPASS_TOKEN_TYPE_BLIND_RSA,
                               chaum::bytes(issuer_name.begin(), issuer_name.end()),
                               {},
                               chaum::bytes(origin_info.begin(), origin_info.end())};
    std::printf("redeem ops_per_s=%.1f threads=%u\n",
                redeem_rate(key, tokens, store, threads, fields), threads);
    return 0;
}
