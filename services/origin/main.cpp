// SPDX-License-Identifier: Apache-2.0
// chaum-origin: the Privacy Pass gate in front of any web server, for
// nginx's auth_request or any proxy's forward authentication: challenges,
// token checks, and each token spent once in the spent-token store, which
// any number of instances may share.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include <curl/curl.h>

#include "common/log.hpp"
#include "common/options.hpp"
#include "common/server.hpp"
#include "directory_client.hpp"
#include "gate.hpp"
#include "key_book.hpp"
#include "options.hpp"
#include "redeemer.hpp"
#include "verifier.hpp"

namespace {

namespace svc = chaum_service;
using namespace chaum_origin;

// Turns the command line into a running gate: options, log, store, issuer keys, routes, then the
// server loop. A bad command line, log, store or key file ends the process before it serves.
// Requests share one configuration and read whatever key snapshot is current, while each worker
// gets a verifier of its own. The objects in main refer to one another, so the order of their
// declarations matters: what is used is declared before its user and destroyed after it.
constexpr std::string_view program = "chaum-origin";
// A subrequest comes with the method of the request it asks about.
constexpr std::string_view gate_methods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};

// Ties libcurl's global setup and cleanup to one object's lifetime. A failed setup is only noted
// in |ok|; main reports it once the command line has been read.
struct curl_library {
    curl_library() {
        ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }
    ~curl_library() {
        curl_global_cleanup();
    }
    bool ok = false;
};

chaum::bytes bytes_of(const std::string &text) {
    return chaum::bytes(text.begin(), text.end());
}

// The route's own deadline comes this much after the committer's, so that
// the committer's answer at its deadline is normally the one sent, and the
// route's is there in case it is late.
constexpr std::chrono::milliseconds route_backstop{50};

} // namespace

int main(int argc, char **argv) {
    const curl_library curl;
    svc::server_options options;
    options.listen = std::string(default_listen);
    origin_options origin;
    CLI::App app{"A Privacy Pass origin gate for nginx's auth_request or any proxy's forward "
                 "authentication: challenges, token checks, each token spent once",
                 std::string(program)};
    app.set_version_flag("--version", std::string(program) + " " CHAUM_SERVICES_VERSION);
    svc::add_server_options(app, options);
    add_origin_options(app, origin);
    if (auto status = svc::parse_command_line(app, argc, argv))
        return *status;
    std::string why;
    const std::optional<std::vector<std::uint16_t>> types = challenged_types(origin, why);
    if (origin.directory_url.empty() && origin.key_files.empty() &&
        origin.private_key_files.empty()) {
        std::fprintf(stderr,
                     "%s: no issuer keys: give --issuer-directory URL, --issuer-key FILE or "
                     "--issuer-private-key FILE\n",
                     program.data());
        return svc::exit_status::usage;
    }
    if (!curl.ok || !svc::log::open(program, options.log_file, options.level, why)) {
        std::fprintf(stderr, "%s: cannot start: %s\n", program.data(),
                     curl.ok ? why.c_str() : "libcurl");
        return svc::exit_status::os_error;
    }
    svc::server server(std::string(program), options);
    auto &tokens = server.metrics().counters(
        "chaum_origin_tokens_total",
        "Tokens presented, by token key id, token type and result (accepted, spent, invalid, "
        "unavailable)",
        {"key", "type", "result"});
    key_book book(origin.key_files, origin.private_key_files, tokens);
    if (!book.load_files())
        return svc::exit_status::config;
    std::optional<directory_client> directory;
    if (!origin.directory_url.empty())
        directory.emplace(
            directory_source{origin.directory_url, origin.directory_ca, origin.directory_mode},
            book);

    const gate_config config{bytes_of(origin.issuer_name),
                             bytes_of(origin.origin_info),
                             types.value_or(std::vector<std::uint16_t>{}),
                             origin.max_age,
                             origin.context_header,
                             std::to_string(origin.retry_after),
                             &tokens};
    // After everything its callbacks use, so that it closes first.
    const redeemer_settings store{
        {origin.store, origin.allow_insecure_transport ? chaum::transport::allow_insecure
                                                       : chaum::transport::verified},
        origin.store_connections > 0 ? origin.store_connections : svc::worker_threads(options),
        origin.store_deadline};
    const std::unique_ptr<redeemer> spent = redeemer::open(store, server.metrics());
    if (spent == nullptr)
        return svc::exit_status::config;
    for (const std::string_view method : gate_methods)
        server.routes().add_deferred(
            std::string(method), std::string(gate_path), "gate",
            [&](const svc::request &r, svc::reply answer) {
                answer_gate(r, std::move(answer), config, book.current(), *spent);
            },
            origin.store_deadline + route_backstop, store_unavailable(config));
    server.set_worker_factory([](unsigned) { return std::make_unique<verifier>(); });
    server.set_reload([&] {
        if (directory)
            directory->refresh_now();
        return book.load_files();
    });
    if (directory)
        directory->start();
    return server.run();
}
