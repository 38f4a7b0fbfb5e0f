// SPDX-License-Identifier: Apache-2.0
// chaum-issuer: a Privacy Pass issuer (RFC 9578) for token types 0x0001,
// 0x0002, 0x0005 and 0xDA7A, on the server layer: the issuer directory, token
// requests and batches of them (draft-ietf-privacypass-batched-tokens) of
// the attesters it trusts signed on the worker threads under their quotas
// and the metadata policy, keys and files reloaded on SIGHUP.
#include <cstdio>
#include <ctime>

#include "common/log.hpp"
#include "common/options.hpp"
#include "common/server.hpp"
#include "directory.hpp"
#include "options.hpp"
#include "published.hpp"
#include "quota_store.hpp"
#include "signer.hpp"
#include "token_request.hpp"

namespace {

namespace svc = chaum_service;
using namespace chaum_issuer;

// Ties the flags, log, server, key loading and routes into one process. The order in main matters:
// flags are parsed and the log opened before load() writes to it, the counter family exists before
// load() hands it to the keys, and a first load must succeed before routes are added and the
// server runs. Handlers and reloads meet only in the published snapshot: load() replaces it, the
// directory handler reads it per request, and each worker's signer follows it.
constexpr std::string_view program = "chaum-issuer";

// Loads the keys and files of |options| and publishes them with their
// directory; false, logged, when one does not load, and what was published
// stays.
bool load(const issuer_options &options, svc::metrics::counter_family &issued,
          published_snapshot &current) {
    std::string why;
    std::shared_ptr<const published> next = load_published(options, issued, why);
    if (next == nullptr) {
        svc::log::error(why);
        return false;
    }
    std::string line = "serving " + std::to_string(next->keys->keys.size()) + " keys:";
    for (const issuer_key &k : next->keys->keys)
        svc::append_key(line, k.file.token_type, k.id_hex);
    line += next->attesters == nullptr
                ? "; open issuance"
                : "; " + std::to_string(next->attesters->attesters.size()) + " attesters";
    svc::log::info(line);
    current.publish(std::move(next));
    return true;
}

// The refusal of a command line that says nothing of who gets tokens.
std::optional<int> check_gate(const issuer_options &issuer) {
    if (issuer.keys.files.empty() && issuer.keys.folders.empty()) {
        std::fprintf(stderr, "%s: no keys: give --key FILE or --key-dir DIR\n", program.data());
        return svc::exit_status::usage;
    }
    if (issuer.attesters_file.empty() && !issuer.open_issuance) {
        std::fprintf(stderr,
                     "%s: who gets tokens? give --attesters FILE, the attesters that decide, or "
                     "--open-issuance to sign for anyone who asks\n",
                     program.data());
        return svc::exit_status::usage;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char **argv) {
    svc::server_options options;
    options.listen = std::string(default_listen);
    issuer_options issuer;
    CLI::App app{"A Privacy Pass issuer of token types 0x0001, 0x0002, 0x0005 and 0xDA7A (RFC "
                 "9578), single and in batches, behind a proxy that does TLS, for the attesters "
                 "it trusts",
                 std::string(program)};
    app.set_version_flag("--version", std::string(program) + " " CHAUM_SERVICES_VERSION);
    svc::add_server_options(app, options);
    add_issuer_options(app, issuer);
    if (auto status = svc::parse_command_line(app, argc, argv))
        return *status;
    if (auto status = check_gate(issuer))
        return *status;
    std::string why;
    if (!svc::log::open(program, options.log_file, options.level, why)) {
        std::fprintf(stderr, "%s: cannot open the log: %s\n", program.data(), why.c_str());
        return svc::exit_status::os_error;
    }

    svc::server server(std::string(program), options);
    auto &issued =
        server.metrics().counters("chaum_issuer_tokens_issued_total",
                                  "Tokens issued, by token key id and token type", {"key", "type"});
    attester_metrics per_attester(server.metrics());
    published_snapshot state;
    if (!load(issuer, issued, state))
        return svc::exit_status::config;
    std::unique_ptr<quota_book> quota = make_quota_book(issuer.quota_store, why);
    if (quota == nullptr) {
        svc::log::error("quota store not opened: " + why);
        return svc::exit_status::config;
    }

    const issuance context{&state, quota.get(), &per_attester,
                           [] { return static_cast<std::int64_t>(std::time(nullptr)); },
                           issuer.max_batch};
    svc::router &routes = server.routes();
    routes.add("GET", std::string(directory_path), "directory", [&](const svc::request &r) {
        return serve_directory(r, state.current()->directory, issuer.directory_max_age);
    });
    routes.add("POST", *request_path(issuer.request_uri), "token_request",
               [&](const svc::request &r) { return answer_token_request(r, context); });
    server.set_worker_factory(
        [&issuer](unsigned) { return std::make_unique<signer>(issuer.max_batch); });
    server.set_reload([&] { return load(issuer, issued, state); });
    return server.run();
}
