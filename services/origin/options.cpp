// SPDX-License-Identifier: Apache-2.0
// chaum-origin's flags on CLI11.
#include "options.hpp"

#include <chaum/store.h>

#include "common/key_file.hpp"
#include "common/options.hpp"

namespace chaum_origin {

namespace {

namespace svc = chaum_service;

// Seconds: 604800, the top of the range --max-age takes.
constexpr long max_challenge_age = 7 * 24 * 3600;
constexpr unsigned max_retry_after = 3600;
// The longest length a two-byte field can state, which is how a TokenChallenge carries the issuer
// name and the origin info.
constexpr std::size_t max_name = 65535;
// Taken from the store library's own limit, so a number it does not allow is refused on the
// command line.
constexpr unsigned max_store_connections = CHAUM_STORE_COMMITTER_MAX_CONNECTIONS;

// Follows CLI11's rule for checks: an empty string means the value passes, and any other string is
// the error shown. The length is in bytes, not characters, and exactly 65535 passes.
std::string check_length(const std::string &text) {
    return text.size() <= max_name ? std::string() : std::string("longer than 65535 bytes");
}

// For the issuer name, which may not be empty. --origin-info uses check_length alone, since an
// empty text there means tokens of any origin.
std::string check_name(const std::string &text) {
    return text.empty() ? std::string("empty") : check_length(text);
}

void add_challenge_options(CLI::Option_group &group, origin_options &options) {
    group
        .add_option("--issuer-name", options.issuer_name,
                    "the issuer's name in every challenge: the host (and :port) whose "
                    "/.well-known/private-token-issuer-directory clients read")
        ->type_name("NAME")
        ->required()
        ->check(check_name);
    group
        .add_option("--origin-info", options.origin_info,
                    "origin names in every challenge, comma-separated (default: none, tokens of "
                    "any origin)")
        ->type_name("TEXT")
        ->check(check_length);
    // The option fills a vector, so CLI11 would let one flag take several following arguments;
    // allow_extra_args(false) holds it to one value per flag, and each further type needs the flag
    // again.
    group
        .add_option("--token-type", options.token_types,
                    "a token type to challenge for: 0x0002, 0xDA7A, 0x0001 or 0x0005; repeat "
                    "for more (default: every type of the issuer keys)")
        ->type_name("TYPE")
        ->allow_extra_args(false)
        ->check([](const std::string &text) {
            // Only tests that the text parses; the number is thrown away and challenged_types
            // parses the stored text again.
            return svc::parse_key_token_type(text)
                       ? std::string()
                       : std::string("none of 0x0002, 0xDA7A, 0x0001 and 0x0005");
        });
    // The default shown in the help is the value options.max_age holds when this runs, so it must
    // be set before the options are added. Both ends of the range are allowed.
    group
        .add_option("--max-age", options.max_age,
                    "seconds a client may keep a challenge (max-age of WWW-Authenticate)")
        ->type_name("SECONDS")
        ->capture_default_str()
        ->check(CLI::Range(0L, max_challenge_age));
    group
        .add_option("--redemption-context-header", options.context_header,
                    "a request header the proxy sets, whose SHA-256 is the redemption context of "
                    "the request's challenge and token (default: the empty context)")
        ->type_name("NAME");
}

void add_key_options(CLI::Option_group &group, origin_options &options) {
    group
        .add_option("--issuer-directory", options.directory_url,
                    "the issuer directory's URL, read at start and again as its Cache-Control "
                    "says, and on SIGHUP")
        ->type_name("URL");
    // Whether the file exists is checked while the command line is parsed, so a mistyped path
    // stops the start instead of showing up at the first directory fetch.
    group
        .add_option("--directory-ca", options.directory_ca,
                    "CA certificates (PEM) to check the directory's server with, instead of the "
                    "system's")
        ->type_name("FILE")
        ->check(CLI::ExistingFile);
    // Uses a function because the field is a mode and not text. default_str only feeds the help;
    // without the flag the function does not set the field, so the "pss" shown must match the
    // field's own initial value.
    group
        .add_option_function<std::string>(
            "--directory-mode",
            [&options](const std::string &text) {
                // Dereferenced without a test because CLI11 runs the IsMember check before this
                // function. A mode added to that list must therefore be one parse_mode knows.
                options.directory_mode = *svc::parse_mode(text);
            },
            "the mode of the directory's keys: pss or psszero")
        ->type_name("MODE")
        ->default_str("pss")
        ->check(CLI::IsMember({"pss", "psszero"}));
    // No check that the file exists is made here: key_book::load_files reads it at start and on
    // each reload, and logs what is wrong. One file per flag, as with --token-type.
    group
        .add_option("--issuer-key", options.key_files,
                    "an issuer's public token key file of token type 0x0002 or 0xDA7A (PEM, "
                    "optionally after token-type:, mode: and not-before: lines); repeat for more "
                    "keys; read again on SIGHUP")
        ->type_name("FILE")
        ->allow_extra_args(false);
    // Kept apart from --issuer-key because the two lists are read by different functions, each of
    // which refuses the other's kind of key.
    group
        .add_option("--issuer-private-key", options.private_key_files,
                    "the issuer's private key file of token type 0x0001 or 0x0005 (its "
                    "token-type: line, then the key as chaum-token keygen writes it; mode 0600), "
                    "whose tokens only it verifies, for an origin that is its own issuer; "
                    "repeat for more keys; read again on SIGHUP")
        ->type_name("FILE")
        ->allow_extra_args(false);
}

} // namespace

// Binds each flag to a field of options by reference, so options must outlive the parsing of app.
// Fields whose flag is not given keep the values they had.
void add_origin_options(CLI::App &app, origin_options &options) {
    CLI::Option_group &group = *app.add_option_group("Origin");
    add_challenge_options(group, options);
    add_key_options(group, options);
    group
        .add_option(
            "--store", options.store,
            "the spent-token store (made with chaum-token store init): an SQLite file or "
            "a postgresql:// URL, shared by every origin instance that accepts these tokens")
        ->type_name("STORE")
        ->required();
    group.add_flag("--allow-insecure-transport", options.allow_insecure_transport,
                   "accept a store server reached over a network with an sslmode weaker than "
                   "verify-ca (an impostor server could make spent tokens redeemable)");
    // 0 is allowed and tells clients to try again at once. main turns the number into text once,
    // for the gate's configuration.
    group
        .add_option("--retry-after", options.retry_after,
                    "seconds in Retry-After when the store cannot be reached (503)")
        ->type_name("SECONDS")
        ->capture_default_str()
        ->check(CLI::Range(0u, max_retry_after));
    // The range starts at 1, so 0 cannot be asked for; main reads a 0 in the field as one
    // connection per worker thread.
    group
        .add_option("--store-connections", options.store_connections,
                    "connections to a PostgreSQL store, each recording the tokens that arrive "
                    "together in one transaction (default: one per worker thread; an SQLite "
                    "store has one)")
        ->type_name("N")
        ->check(CLI::Range(1u, max_store_connections));
    // The route's own deadline in main is this value plus a small margin, so a change here moves
    // both.
    svc::add_seconds_option(group, "--store-deadline", options.store_deadline,
                            "the longest a valid token waits for the store's verdict before "
                            "it is answered 503");
}

// Gives the types of --token-type as numbers. Without the flag the list is empty, which is a
// success and not an error; nullopt is kept for text that does not parse.
std::optional<std::vector<std::uint16_t>> challenged_types(const origin_options &options,
                                                           std::string &why) {
    std::vector<std::uint16_t> types;
    for (const std::string &text : options.token_types) {
        const std::optional<std::uint16_t> type = svc::parse_key_token_type(text);
        if (!type) {
            why = "not a token type: " + text;
            return std::nullopt;
        }
        // Repeats are dropped and the order of first mention is kept: 0x0002, 0x0001, 0x0002 gives
        // 0x0002, 0x0001. Comparing the parsed numbers also catches one type spelled in two ways.
        if (std::find(types.begin(), types.end(), *type) == types.end())
            types.push_back(*type);
    }
    return types;
}

} // namespace chaum_origin
