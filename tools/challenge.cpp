// SPDX-License-Identifier: Apache-2.0
// challenge: the origin's side of Privacy Pass: prints the WWW-Authenticate
// value that asks for a token of the issuer's key, for the origin to send and
// for request and redeem to read back (--challenge).
#include <cstdio>

#include <chaum/privacypass.hpp>

#include "commands.hpp"

namespace chaum_token {
namespace {

namespace pp = chaum::privacypass;

// Turns the parsed options into one header value on standard output. add_challenge fills a shared
// options object while the command line is read, and run_challenge works from it afterwards. The
// scheme is settled first, since the key is then loaded under it and the token type comes from it.
// The challenge is encoded to bytes, paired with the issuer's published key and written as text.
// The first step that fails ends the run with its status, before anything is printed.
struct challenge_options {
    std::string key;
    std::string issuer;
    std::vector<std::string> origins;
    std::string redemption_context_hex;
    scheme_options scheme;
};

bytes bytes_of(const std::string &text) {
    return bytes(text.begin(), text.end());
}

// The origin info: the names joined by commas, which is why no name holds
// one.
status origin_info_of(const challenge_options &o, bytes &out) {
    std::string joined;
    for (const std::string &name : o.origins) {
        // An empty name is refused too: it would vanish from the front of the list, as the comma
        // below is added only once joined holds text. The names a.example and b.example give
        // "a.example,b.example"; no names give an empty origin info.
        if (name.empty() || name.find(',') != std::string::npos)
            return report(status::usage, "--origin-info", "an origin name, without commas", name);
        joined += (joined.empty() ? "" : ",") + name;
    }
    out = bytes_of(joined);
    return status::ok;
}

status redemption_context_of(const challenge_options &o, bytes &out) {
    std::optional<bytes> context = from_hex(o.redemption_context_hex);
    // Two lengths pass: zero bytes, which stands for no context, and the full 32 bytes, or 64 hex
    // digits. A 31-byte value is refused here.
    if (!context || (!context->empty() && context->size() != PRIVACYPASS_REDEMPTION_CONTEXT_LEN))
        return report(status::usage, "--redemption-context", "not 32 bytes in hex",
                      o.redemption_context_hex);
    out = std::move(*context);
    return status::ok;
}

status run_challenge(const challenge_options &o) {
    // A copy, because scheme_of_key_file writes the scheme it finds into its argument and o is
    // const.
    scheme_options options = o.scheme;
    status rc = scheme_of_key_file(o.key, options, false);
    if (rc != status::ok)
        return rc;
    // Must follow scheme_of_key_file, so that the default applies only when neither --scheme nor
    // the key file has named a scheme.
    if (!options.given)
        options.name = CHAUM_RECORDS_PRIVACYPASS;
    const scheme *chosen = find_scheme(options.name);
    pp::challenge c;
    if ((rc = origin_info_of(o, c.origin_info)) != status::ok ||
        (rc = redemption_context_of(o, c.redemption_context)) != status::ok)
        return rc;
    std::unique_ptr<bound_key> key;
    if ((rc = load_plain_key(o.key, options, key)) != status::ok)
        return rc;
    c.type = chosen->token_type();
    c.issuer_name = bytes_of(o.issuer);
    chaum::result<bytes> encoded = c.encode();
    if (!encoded)
        return report(status::usage, "--issuer", "no challenge can hold it",
                      encoded.error().message);
    // entry takes over the encoded bytes, and the writer below gets a pointer to it as a list of
    // one.
    const pp::www_challenge entry{std::move(encoded).value(), key->published(), -1};
    chaum::result<std::string> value = pp::write_www_authenticate({&entry, 1});
    if (!value)
        return report(status::software, "challenge", "cannot be written", value.error().message);
    std::printf("%s\n", value.value().c_str());
    // The line may still sit in stdio's buffer, so a failed write can first show at this flush; it
    // then becomes the exit status.
    return std::fflush(stdout) == 0
               ? status::ok
               : report(status::software, "standard output", "cannot be written");
}

} // namespace

command add_challenge(CLI::App &program) {
    // CLI11 keeps references to these fields and fills them after this function has returned, so
    // the options live on the heap.
    auto o = std::make_shared<challenge_options>();
    CLI::App *app = program.add_subcommand(
        "challenge", "print a Privacy Pass WWW-Authenticate value for the issuer's key (origin)");
    app->add_option("--issuer", o->issuer, "the issuer's name, as clients reach it")->required();
    app->add_option("--origin-info", o->origins,
                    "the names of the origins where the token may be spent (none: any)");
    app->add_option("--redemption-context", o->redemption_context_hex,
                    "32 bytes in hex that bind the token to this context (default: none)");
    app->add_option("--key", o->key, "the issuer's public key")->required();
    add_scheme_option(app, o->scheme,
                      "privacypass, privacypass-zero, privacypass-metadata, "
                      "privacypass-voprf-p384 or privacypass-voprf-ristretto255 (default: the key "
                      "file's token-type and mode lines, else privacypass)",
                      true);
    // The lambda holds its own shared_ptr, which keeps the options alive until the command runs.
    return {app, [o] { return run_challenge(*o); }};
}

} // namespace chaum_token
