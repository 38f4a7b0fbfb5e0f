// SPDX-License-Identifier: Apache-2.0
// verify: checks tokens and prints the serial (or message, or Privacy Pass
// nonce) of each valid one.
#include <cstdio>

#include "commands.hpp"

namespace chaum_token {
namespace {

// Checks a batch of tokens against a key and prints what each valid one carries. run_verify loads
// the key and the tokens, checks them in a parallel loop, then reports in input order: hex lines
// go to stdout, refusals and counts to stderr through batch_summary, whose worst status is the
// command's result.
struct verify_options {
    std::string key;
    std::string in;
    verbosity how;
    record_format format;
    scheme_options scheme;
    challenge_option challenge;
};

status run_verify(const verify_options &o) {
    batch_inputs in;
    const batch_source source{o.key, key_need::token_check, o.in, chaum::records::kind::tokens,
                              o.format};
    if (const status rc = load_batch(source, o.scheme, o.challenge, in); rc != status::ok)
        return rc;
    const std::vector<bytes> &tokens = in.records;
    // Both vectors get their full size before the loop, so each index writes its own element and
    // nothing is reallocated while other threads write.
    std::vector<bytes> shown(tokens.size());
    std::vector<verdict> verdicts(tokens.size());
    for_each_index(tokens.size(), 0, "verify", o.how.quiet, [&](std::size_t i) {
        // verify needs somewhere to put the id, which has no further use here: no spent-token
        // store is consulted.
        bytes token_id;
        verdicts[i] = in.key->verify(tokens[i], token_id, shown[i]);
    });
    batch_summary summary(o.in, "tokens", "valid", tokens.size(), o.how);
    for (std::size_t i = 0; i < tokens.size(); i++) {
        if (verdicts[i].code == status::ok)
            std::printf("%s\n", to_hex(shown[i]).c_str());
        summary.add(i, verdicts[i]);
    }
    // stdout may be buffered; flushing it here puts the valid tokens' lines ahead of the summary
    // when both streams go to one place.
    std::fflush(stdout);
    return summary.finish();
}

} // namespace

command add_verify(CLI::App &program) {
    auto o = std::make_shared<verify_options>();
    CLI::App *app = program.add_subcommand(
        "verify",
        "check tokens; prints each valid token's serial, message or Privacy Pass nonce in hex");
    app->add_option("--key", o->key, "the issuer's public key")->required();
    app->add_option("--in", o->in,
                    "the tokens, or lines of Authorization values; - for standard input")
        ->required();
    add_challenge_option(app, o->challenge, challenge_use::tokens);
    add_scheme_options(app, o->scheme);
    add_format_option(app, o->format);
    add_verbosity_options(app, o->how);
    return {app, [o] { return run_verify(*o); }};
}

} // namespace chaum_token
