// SPDX-License-Identifier: Apache-2.0
// chaum_http_baseline: what the HTTP services' load is measured against, on
// the same machine in the same run (bench/http/services.sh):
//   sign    --key FILE --request FILE --threads T --seconds S
//       blind signatures per second of the library's BlindSign on T
//       threads, each with a signing context on a key copy of its own, on
//       the blinded message of one token request;
//   verify  --key FILE --tokens FILE --threads T --seconds S
//       tokens per second of the library's verification on T threads, each
//       with an origin of its own: an Authorization value (one a line of
//       FILE, taken in turn) read, its token verified and its token id
//       made, as chaum-origin does before the store;
//   batch   --key FILE --store STORE --connections C --group G --seconds S
//       tokens per second of the store's batched redemption: fresh random
//       32-byte token ids of the key (spread over the store's index as
//       SHA-256 token ids are, so that each lands on a page of its own),
//       G to a chaum_store_redeem_batch (one
//       transaction, one commit at the store's durability) on C
//       connections at once, each on a thread of its own.
// Each prints one line, "sign ops_per_s=...", "verify ops_per_s=..." or
// "batch ops_per_s=...", after the CPU path of the 2048-bit private-key
// operation.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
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
constexpr std::size_t batch_id_len = 32;  // a token id's length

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

std::vector<std::string> lines_of(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(std::move(line));
    if (lines.empty())
        fail(path + ": no Authorization values");
    return lines;
}

// Runs |work| on |threads| threads until |seconds| have passed: the
// operations per second of them all. |work| takes the thread's number and
// the stop flag, and gives how many operations it did.
template <typename Work>
double rate_of(unsigned threads, double seconds, Work work) {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> done{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; t++)
        workers.emplace_back([&, t] { done += work(t, stop); });
    const auto start = steady::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread &w : workers)
        w.join();
    const double elapsed = std::chrono::duration<double>(steady::now() - start).count();
    return static_cast<double>(done.load()) / elapsed;
}

double sign_rate(const std::string &key_path, const std::string &request_path, unsigned threads,
                 double seconds) {
    const chaum_service::key_file file = key_file_at(key_path);
    const chaum::bytes request = read_bytes(request_path);
    if (request.size() != request_prefix + PRIVACYPASS_NK)
        fail(request_path + ": not a token request of type 0x0002");
    const chaum::byte_view blinded(request.data() + request_prefix, PRIVACYPASS_NK);
    return rate_of(threads, seconds, [&](unsigned, const std::atomic<bool> &stop) {
        const br::key copy = br::key::from_pem(file.pem).value();
        br::issuer issuer = br::issuer::create(copy, variant_of(file)).value();
        std::uint64_t n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            if (!issuer.blind_sign(blinded))
                fail("blind_sign failed");
            n++;
        }
        return n;
    });
}

double verify_rate(const std::string &key_path, const std::string &tokens_path, unsigned threads,
                   double seconds, const pp::challenge &challenge_fields) {
    const chaum_service::key_file file = key_file_at(key_path);
    const std::vector<std::string> lines = lines_of(tokens_path);
    const chaum::bytes challenge = challenge_fields.encode().value();
    return rate_of(threads, seconds, [&](unsigned t, const std::atomic<bool> &stop) {
        const pp::key key = pp::key::read(file.pem, file.mode).value();
        pp::origin origin = pp::origin::create(key, pp::token_type::blind_rsa).value();
        std::uint64_t n = 0;
        for (std::size_t i = t; !stop.load(std::memory_order_relaxed); i += threads, n++) {
            auto parsed = pp::parse_authorization(lines[i % lines.size()]);
            if (!parsed || parsed.value().size() != 1)
                fail(tokens_path + ": a line that is not one PrivateToken credential");
            const chaum::bytes &token = parsed.value()[0].token;
            if (!origin.verify(token, challenge) || !pp::token_id(token))
                fail(tokens_path + ": a token that does not verify");
        }
        return n;
    });
}

double batch_rate(const std::string &key_path, const std::string &location, unsigned connections,
                  std::size_t group, double seconds) {
    const chaum_service::key_file file = key_file_at(key_path);
    const pp::key key = pp::key::read(file.pem, file.mode).value();
    const pp::key_id key_id = key.id();
    return rate_of(connections, seconds, [&](unsigned t, const std::atomic<bool> &stop) {
        chaum::store store = chaum::store::open(location).value();
        // Random ids, as token ids are: ids made of a counter would share
        // their prefixes and so a few of the index's pages, which a real
        // token's id does not.
        std::vector<chaum::bytes> ids(group, chaum::bytes(batch_id_len));
        std::vector<chaum::byte_view> views(ids.begin(), ids.end());
        std::seed_seq seed{std::random_device{}(), std::random_device{}(), t};
        std::mt19937_64 random(seed);
        std::uint64_t n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            for (chaum::bytes &id : ids)
                for (std::size_t at = 0; at < batch_id_len; at += sizeof(std::uint64_t)) {
                    const std::uint64_t word = random();
                    std::memcpy(id.data() + at, &word, sizeof word);
                }
            const auto answers = store.redeem(key_id, views);
            if (!answers)
                fail(std::string("store: ") + answers.error().message);
            n += group;
        }
        return n;
    });
}

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"Baselines of the HTTP services' load", "chaum_http_baseline"};
    app.require_subcommand(1);
    std::string key, request, tokens, store, issuer_name = "issuer.test", origin_info;
    unsigned threads = 1, connections = 1;
    std::size_t group = CHAUM_STORE_COMMITTER_DEFAULT_GROUP;
    double seconds = 5;
    CLI::App *sign = app.add_subcommand("sign", "BlindSign on T threads");
    sign->add_option("--key", key)->required();
    sign->add_option("--request", request)->required();
    sign->add_option("--threads", threads);
    sign->add_option("--seconds", seconds);
    CLI::App *verify = app.add_subcommand("verify", "token verification on T threads");
    verify->add_option("--key", key)->required();
    verify->add_option("--tokens", tokens)->required();
    verify->add_option("--threads", threads);
    verify->add_option("--seconds", seconds);
    verify->add_option("--issuer-name", issuer_name);
    verify->add_option("--origin-info", origin_info);
    CLI::App *batch = app.add_subcommand("batch", "the store's batched redemption");
    batch->add_option("--key", key)->required();
    batch->add_option("--store", store)->required();
    batch->add_option("--connections", connections);
    batch->add_option("--group", group)
        ->check(CLI::Range(std::size_t{1}, std::size_t{CHAUM_STORE_MAX_BATCH}));
    batch->add_option("--seconds", seconds);
    CLI11_PARSE(app, argc, argv);
    chaum_bench::print_cpu_path(std::cout);
    std::cout.flush();
    if (*sign) {
        std::printf("sign ops_per_s=%.1f threads=%u\n", sign_rate(key, request, threads, seconds),
                    threads);
        return 0;
    }
    if (*batch) {
        std::printf("batch ops_per_s=%.1f connections=%u group=%zu\n",
                    batch_rate(key, store, connections, group, seconds), connections, group);
        return 0;
    }
    const pp::challenge fields{PRIVACYPASS_TOKEN_TYPE_BLIND_RSA,
                               chaum::bytes(issuer_name.begin(), issuer_name.end()),
                               {},
                               chaum::bytes(origin_info.begin(), origin_info.end())};
    std::printf("verify ops_per_s=%.1f threads=%u\n",
                verify_rate(key, tokens, threads, seconds, fields), threads);
    return 0;
}
