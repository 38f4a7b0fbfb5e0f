// SPDX-License-Identifier: Apache-2.0
// chaum-issuer's own flags, beside the server's (common/options.hpp).
#ifndef CHAUM_ISSUER_OPTIONS_HPP
#define CHAUM_ISSUER_OPTIONS_HPP

#include <CLI/CLI.hpp>

#include <chaum/privacypass.h>

#include <cstddef>
#include <optional>
#include <string>

#include "key_set.hpp"

namespace chaum_issuer {

inline constexpr std::string_view default_listen = "127.0.0.1:8081";

struct issuer_options {
    key_sources keys;
    // What the directory publishes as issuer-request-uri: a path, or an
    // absolute URL whose path this service serves.
    std::string request_uri = "/token-request";
    unsigned directory_max_age = 300;
    // Who gets tokens: the attesters of this file, or, with open_issuance,
    // anyone who asks. One of the two is required.
    std::string attesters_file;
    bool open_issuance = false;
    // Where the attesters' quotas are counted when several issuers share
    // them (a PostgreSQL store); empty: in this process's memory.
    std::string quota_store;
    // Which 0xDA7A extension lists are signed: those of this file, or, with
    // any_metadata, whatever the client proposes. One of the two is required
    // to serve 0xDA7A keys.
    std::string metadata_policy_file;
    bool any_metadata = false;
    // The most tokens one batch request asks for, amortized (0x0001, 0x0005)
    // or generic; the body limit bounds a batch too.
    std::size_t max_batch = PRIVACYPASS_DEFAULT_MAX_BATCH;
};

// add_issuer_options adds --key, --key-dir, --request-uri,
// --directory-max-age, --max-batch, --attesters, --open-issuance,
// --quota-store, --metadata-policy and --any-metadata to |app|, writing
// |options|, which must outlive the parse.
void add_issuer_options(CLI::App &app, issuer_options &options);

// request_path gives the path that |uri| names: |uri| itself when it starts
// with '/', the path of an http:// or https:// URL; nullopt for anything
// else or a URL without a path.
std::optional<std::string> request_path(std::string_view uri);

} // namespace chaum_issuer

#endif
