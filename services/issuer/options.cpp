// SPDX-License-Identifier: Apache-2.0
// chaum-issuer's flags on CLI11.
#include "options.hpp"

namespace chaum_issuer {

namespace {

// One week, 604800 seconds.
constexpr unsigned max_directory_age = 7 * 24 * 3600;

// Binds the flags that decide who gets tokens and under which metadata. Their relations are
// enforced while parsing; that one of --attesters and --open-issuance is given at all is checked
// by check_gate in main.cpp.
void add_gate_options(CLI::App &app, issuer_options &options) {
    CLI::Option_group &group = *app.add_option_group("Who gets tokens");
    // Kept as a pointer because the two options after it refer to it, which also means it has to
    // be added first.
    CLI::Option *attesters =
        group
            .add_option("--attesters", options.attesters_file,
                        "the attesters trusted to say who gets tokens, and how many (JSON; "
                        "readable by the service alone), read again on SIGHUP")
            ->type_name("FILE");
    group
        .add_flag("--open-issuance", options.open_issuance,
                  "sign for anyone who asks, with no attester: for a test, or behind a front "
                  "that limits clients itself")
        ->excludes(attesters);
    // Quotas belong to attesters, so a store without --attesters is refused as a usage error.
    group
        .add_option("--quota-store", options.quota_store,
                    "count the attesters' quotas in this PostgreSQL store (postgresql://...), "
                    "shared by every issuer on it, instead of in memory")
        ->type_name("URL")
        ->needs(attesters);
    CLI::Option *policy =
        group
            .add_option("--metadata-policy", options.metadata_policy_file,
                        "the 0xDA7A extension lists signed (JSON), read again on SIGHUP")
            ->type_name("FILE");
    // A policy file and signing everything contradict each other, so giving both is refused.
    group
        .add_flag("--any-metadata", options.any_metadata,
                  "sign 0xDA7A requests under whatever extensions the client proposes")
        ->excludes(policy);
}

} // namespace

// Gives the path on which main registers the token request route. The flag's check calls it too,
// so a value given on the command line that has no path is refused before main dereferences the
// result.
std::optional<std::string> request_path(std::string_view uri) {
    if (uri.starts_with("/"))
        return std::string(uri);
    for (const std::string_view scheme : {"https://", "http://"}) {
        if (!uri.starts_with(scheme))
            continue;
        const std::size_t slash = uri.find('/', scheme.size());
        if (slash == std::string_view::npos || slash == scheme.size())
            return std::nullopt;
        const std::string_view path = uri.substr(slash);
        return std::string(path.substr(0, path.find_first_of("?#")));
    }
    return std::nullopt;
}

// The options are bound to the fields of |options| by reference, so that object must outlive the
// parsing of |app|.
void add_issuer_options(CLI::App &app, issuer_options &options) {
    CLI::Option_group &group = *app.add_option_group("Issuer");
    // Each --key takes one value and repeats append to the vector; without allow_extra_args(false)
    // a vector option would also swallow the arguments that follow it.
    group
        .add_option("--key", options.keys.files,
                    "a private token key file (PEM, or the text block of a 0x0001 or 0x0005 "
                    "key, optionally after token-type:, mode: and not-before: lines); repeat "
                    "for more keys")
        ->type_name("FILE")
        ->allow_extra_args(false);
    group
        .add_option("--key-dir", options.keys.folders,
                    "a folder whose *.pem files are key files; read again on SIGHUP, as --key is")
        ->type_name("DIR")
        ->allow_extra_args(false);
    group
        .add_option("--request-uri", options.request_uri,
                    "where token requests are sent, as the directory publishes it: a path, or an "
                    "absolute URL whose path is served")
        ->type_name("URI")
        ->capture_default_str()
        ->check([](const std::string &text) {
            // CLI11 takes an empty string as success and anything else as the error text.
            return request_path(text) ? std::string()
                                      : std::string("neither a path nor an http(s) URL with one");
        });
    // Zero is allowed and makes caches ask again each time, which the ETag answers cheaply.
    group
        .add_option("--directory-max-age", options.directory_max_age,
                    "seconds clients and origins may cache the directory (Cache-Control max-age)")
        ->type_name("SECONDS")
        ->capture_default_str()
        ->check(CLI::Range(0u, max_directory_age));
    // At least 1, since a limit of 0 would leave no batch to accept. Both bounds are size_t
    // because CLI::Range deduces one type from the two.
    group
        .add_option("--max-batch", options.max_batch,
                    "the most tokens one batch request may ask for, amortized (0x0001, 0x0005) "
                    "or generic; more get 422 (--max-body-bytes bounds a batch too)")
        ->type_name("TOKENS")
        ->capture_default_str()
        ->check(CLI::Range(std::size_t{1}, std::size_t{PRIVACYPASS_MAX_BATCH}));
    add_gate_options(app, options);
}

} // namespace chaum_issuer
