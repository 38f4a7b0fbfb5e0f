// SPDX-License-Identifier: Apache-2.0
// chaum-origin's own flags, beside the server's (common/options.hpp).
#ifndef CHAUM_ORIGIN_OPTIONS_HPP
#define CHAUM_ORIGIN_OPTIONS_HPP

#include <CLI/CLI.hpp>

#include <chaum/privacypass.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace chaum_origin {

inline constexpr std::string_view default_listen = "127.0.0.1:8082";
// The path a proxy's subrequest asks, with any method.
inline constexpr std::string_view gate_path = "/auth";

struct origin_options {
    std::string issuer_name;
    std::string origin_info;
    std::string directory_url;
    std::string directory_ca;
    chaum::privacypass::mode directory_mode = chaum::privacypass::mode::pss;
    std::vector<std::string> key_files;
    std::vector<std::string> private_key_files; // 0x0001 and 0x0005: the issuer's
    std::vector<std::string> token_types;       // as given; empty: every type of the keys
    long max_age = 60;
    std::string context_header; // empty: the fixed empty redemption context
    std::string store;
    bool allow_insecure_transport = false;
    unsigned retry_after = 1;
    // Connections to a PostgreSQL store, each recording groups of tokens;
    // 0: one per worker thread. An SQLite store has one.
    unsigned store_connections = 0;
    // The longest a token waits for its verdict before it gets 503.
    std::chrono::milliseconds store_deadline{2000};
};

// add_origin_options adds the origin's flags to |app|, writing |options|,
// which must outlive the parse.
void add_origin_options(CLI::App &app, origin_options &options);

// challenged_types reads |options|' --token-type values (any type a key
// file may name); nullopt with |why|
// for a value that is no token type. Empty when none was given.
std::optional<std::vector<std::uint16_t>> challenged_types(const origin_options &options,
                                                           std::string &why);

} // namespace chaum_origin

#endif
