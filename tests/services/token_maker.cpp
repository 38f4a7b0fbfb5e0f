// SPDX-License-Identifier: Apache-2.0
// Tokens made with the library's roles, for the services' tests.
#include "token_maker.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <openssl/evp.h>

#include "common/key_file.hpp"

namespace chaum_test {

namespace {

namespace pp = chaum::privacypass;

// Plays the client's role, and the issuer's when the key file holds a private key, to make tokens
// without a daemon. The constructor loads the key and sets up the roles; a request then carries
// the state that finalize() needs to turn an issuer's answer into a token. mint_token() runs that
// whole exchange in memory, and mint_many() spreads such work over threads. Setup errors end the
// process, while a response that cannot be finalized gives an empty optional.
constexpr std::uint16_t test_extension_type = 0x0001;

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "token_maker: %s\n", what.c_str());
    std::abort();
}

// Takes the result by value so that its content can be moved out, which also allows types that
// cannot be copied.
template <typename T>
T must(chaum::result<T> r, const char *what) {
    if (!r)
        die(std::string(what) + ": " + r.error().message);
    return std::move(r).value();
}

chaum::bytes sha256(const std::string &text) {
    chaum::bytes out(32);
    unsigned int len = 0;
    if (EVP_Digest(text.data(), text.size(), out.data(), &len, EVP_sha256(), nullptr) != 1)
        die("SHA-256");
    return out;
}

chaum::bytes bytes_of(const std::string &text) {
    return chaum::bytes(text.begin(), text.end());
}

} // namespace

token_maker::token_maker(const std::string &key_file, challenge_fields fields)
    : fields_(std::move(fields)) {
    std::string why;
    // Test keys are read as checked out (mode 0644): for what they say,
    // not for who may read them.
    const std::optional<chaum_service::key_file> file =
        chaum_service::read_key_file(key_file, chaum_service::key_kind::public_key, why);
    if (!file)
        die(why);
    // The type read from the file decides how the client and issuer are created and whether
    // extensions are used.
    type_ = file->token_type;
    key_.emplace(must(chaum_service::token_key_of(*file), "key"));
    client_.emplace(must(pp::client::create(*key_, static_cast<pp::token_type>(type_)), "client"));
    // A file with only a public key leaves issuer_ empty: requests still work, but mint_token()
    // aborts.
    if (key_->has_private()) {
        issuer_.emplace(must(pp::issuer::create(static_cast<pp::token_type>(type_)), "issuer"));
        if (!issuer_->add_key(*key_))
            die("issuer key");
    }
    // Only this type carries extensions. They are encoded once, so that request() and
    // authorization() use the same bytes.
    if (type_ == PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA) {
        const pp::extension one{test_extension_type, bytes_of("test metadata")};
        extensions_ = must(pp::encode_extensions({&one, 1}), "extensions");
    }
}

chaum::bytes token_maker::challenge() const {
    // A context value of any length is hashed to 32 bytes; without one the field stays empty.
    const pp::challenge c{type_, bytes_of(fields_.issuer_name),
                          fields_.context_value ? sha256(*fields_.context_value) : chaum::bytes(),
                          bytes_of(fields_.origin_info)};
    return must(c.encode(), "challenge");
}

token_maker::pending token_maker::request() {
    const chaum::bytes c = challenge();
    pp::pending_request p = extensions_ ? must(client_->request(c, *extensions_), "request")
                                        : must(client_->request(c), "request");
    // The state belongs to this request alone and must come back to finalize() with the response
    // to it.
    return {std::move(p.request), std::move(p.state)};
}

std::optional<chaum::bytes> token_maker::finalize(const pending &p, const chaum::bytes &response) {
    // A refused response is returned as nullopt rather than passed to must(), so the caller can
    // check for it.
    chaum::result<chaum::bytes> token = client_->finalize(p.state, response);
    if (!token)
        return std::nullopt;
    return std::move(token).value();
}

token_maker::pending token_maker::request_batch(std::size_t count) {
    // The whole batch shares one challenge and one state, which finalize_batch() needs.
    pp::pending_request p = must(client_->request_batch(challenge(), count), "request batch");
    return {std::move(p.request), std::move(p.state)};
}

std::optional<std::vector<chaum::bytes>> token_maker::finalize_batch(const pending &p,
                                                                     const chaum::bytes &response) {
    chaum::result<std::vector<chaum::bytes>> tokens = client_->finalize_batch(p.state, response);
    if (!tokens)
        return std::nullopt;
    return std::move(tokens).value();
}

std::string token_maker::authorization(const chaum::bytes &token) const {
    return must(pp::write_authorization(token, extensions_), "Authorization");
}

chaum::bytes token_maker::mint_token() {
    if (!issuer_)
        die("mint needs a private key");
    const pending p = request();
    const chaum::bytes response = must(issuer_->answer(p.request), "answer");
    std::optional<chaum::bytes> token = finalize(p, response);
    if (!token)
        die("finalize");
    return std::move(*token);
}

std::vector<std::string> mint_many(const std::string &key_file, const challenge_fields &fields,
                                   std::size_t count, unsigned threads) {
    // Zero threads would leave no worker and make the stride below zero, so at least one is used.
    threads = std::max(1u, threads);
    std::vector<std::vector<std::string>> shares(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; t++)
        workers.emplace_back([&, t] {
            // Each worker builds its own maker and writes only its own share, and shares is never
            // resized meanwhile, so no lock is needed.
            token_maker maker(key_file, fields);
            // Worker t takes every threads-th index from t on. For 5 tokens and 2 threads, worker
            // 0 makes 0, 2 and 4 and worker 1 makes 1 and 3.
            for (std::size_t i = t; i < count; i += threads)
                shares[t].push_back(maker.mint());
        });
    for (std::thread &w : workers)
        w.join();
    std::vector<std::string> out;
    out.reserve(count);
    // Joined share by share, so the output is grouped by worker: 0, 2, 4, 1, 3 in that example.
    for (std::vector<std::string> &share : shares)
        for (std::string &line : share)
            out.push_back(std::move(line));
    return out;
}

} // namespace chaum_test
