// SPDX-License-Identifier: Apache-2.0
// request: blinded requests for the issuer, and the wallet's saved states;
// under Privacy Pass's VOPRF types --count N is one amortized batch, one
// request and one state for N tokens.
#include <chaum/privacypass.h>

#include "commands.hpp"

namespace chaum_token {
namespace {

struct request_options {
    std::string key;
    std::string state;
    std::string out;
    std::size_t count = 1;
    // Empty means that no --message was given; message_of then leaves its result unset.
    std::string message_hex;
    bool force = false;
    verbosity how;
    record_format format;
    std::string form = records_form;
    scheme_options scheme;
    challenge_option challenge;
};

// Leaves |out| unset when there is no --message, which bound_key::request takes as the order for a
// fresh random message or serial. The checks that need the scheme come here because it is only
// known after choice_of.
status message_of(const request_options &o, const scheme &chosen, std::optional<bytes> &out) {
    if (o.message_hex.empty())
        return status::ok;
    if (!chosen.takes_messages())
        return report(status::usage, "--message",
                      "the scheme " + std::string(chosen.name()) + " takes no message",
                      "a Privacy Pass token's message is its nonce and its challenge");
    out = from_hex(o.message_hex);
    if (!out)
        return report(status::usage, "--message", "not hex");
    if (o.count > 1 && !chosen.repeats_messages())
        return report(status::usage, "--message",
                      "one message in several requests of " + std::string(chosen.name()) +
                          " gives tokens that spend each other");
    return status::ok;
}

// The options and the challenge: the scheme and metadata, and the
// challenge the requests answer.
status choice_of(const request_options &o, scheme_choice &choice) {
    // A working copy, since |o| is const. choose_scheme and the extensions check below see the
    // options as read_challenges left them, so the challenges have to be read first.
    scheme_options options = o.scheme;
    std::vector<challenge_entry> challenges;
    status rc = read_challenges(o.challenge, options, challenges);
    // The order matters: choose_scheme sets choice.chosen, which challenges_for dereferences, and
    // || stops at the first failure, before that pointer is used unset.
    if (rc != status::ok || (rc = choose_scheme(options, choice)) != status::ok ||
        (rc = challenges_for(o.challenge, *choice.chosen, true, challenges)) != status::ok)
        return rc;
    if (choice.chosen->metadata() == metadata_kind::extensions && !options.extensions_given)
        return report(status::usage, "--extensions-hex",
                      "the scheme " + std::string(choice.chosen->name()) +
                          " needs the extensions its tokens carry");
    choice.challenges = std::move(challenges);
    return status::ok;
}

// Whether --count asks for one amortized batch: several tokens of a scheme
// that has them, whose one request may hold at most its max_batch.
status batch_of(const request_options &o, const scheme &chosen, bool &batch) {
    // A count of 1 is an ordinary request even under a scheme with batches. With a max_batch of 1,
    // --count 5 gives false and five separate requests; with a max_batch of 10 it gives true and
    // one request, and --count 11 is refused.
    batch = o.count > 1 && chosen.max_batch() > 1;
    if (batch && o.count > chosen.max_batch())
        return report(status::usage, "--count",
                      "one amortized batch of " + std::string(chosen.name()) + " holds at most " +
                          std::to_string(chosen.max_batch()) + " tokens");
    return status::ok;
}

// The requests and states: one request and state per token, or one of each
// for the whole batch.
status make_requests(const request_options &o, const bound_key &key, bool batch,
                     const std::optional<bytes> &message, std::vector<bytes> &requests,
                     std::vector<secret_bytes> &states) {
    const std::size_t n = batch ? 1 : o.count;
    // Both vectors get their full size before any thread starts, so each call writes only to the
    // slots of its own index and nothing is reallocated under another thread. Request i and state
    // i belong together.
    requests.assign(n, {});
    states.assign(n, {});
    std::vector<verdict> verdicts(n);
    if (batch)
        verdicts[0] = key.request_batch(o.count, requests[0], states[0]);
    else
        for_each_index(n, 0, "request", o.how.quiet, [&](std::size_t i) {
            verdicts[i] = key.request(message, requests[i], states[i]);
        });
    // The summary counts requests, not tokens, so a batch of any size counts as one. run_request
    // writes no file unless the status from here is ok.
    batch_summary summary("request", "requests", "made", n, o.how);
    for (std::size_t i = 0; i < n; i++)
        summary.add(i, verdicts[i]);
    return summary.finish();
}

// Settles everything that options and paths can decide before it loads the key, and makes all
// requests in memory before it writes the first file, so a refusal up to then leaves no output
// behind.
status run_request(const request_options &o) {
    scheme_choice choice;
    status rc = choice_of(o, choice);
    if (rc != status::ok)
        return rc;
    std::optional<bytes> message;
    if ((rc = message_of(o, *choice.chosen, message)) != status::ok)
        return rc;
    bool batch = false;
    if ((rc = batch_of(o, *choice.chosen, batch)) != status::ok)
        return rc;
    const bool raw = o.form == raw_form;
    // The raw form is checked against the number of requests, not of tokens: --count 5 passes 1
    // for an amortized batch and 5 otherwise.
    if (raw && (rc = check_raw_form(*choice.chosen, batch ? 1 : o.count)) != status::ok)
        return rc;
    const output state_out{o.state, private_mode, o.force, false};
    const output requests_out{o.out, public_mode, o.force, false};
    const std::vector<std::string> inputs{o.key, challenge_file(o.challenge)};
    // Both outputs are checked before either is written. They must also differ, since the requests
    // are written last and would replace the states that finalize them.
    if ((rc = check_output(state_out, inputs)) != status::ok ||
        (rc = check_output(requests_out, inputs)) != status::ok ||
        (rc = check_distinct(state_out, requests_out)) != status::ok)
        return rc;
    std::unique_ptr<bound_key> key;
    bytes id;
    if ((rc = load_bound_key(o.key, key_need::client, choice, key, id)) != status::ok)
        return rc;

    std::vector<bytes> requests;
    // The states start out empty and make_requests fills them in; the scheme's name, the key id
    // and the metadata are stored beside them.
    state_file wallet{std::string(choice.chosen->name()), id, choice.info, {}};
    if ((rc = make_requests(o, *key, batch, message, requests, wallet.states)) != status::ok)
        return rc;
    const secret_bytes saved = write_state_file(wallet, o.format);
    // An empty result is how write_state_file reports failure, so it must be caught before
    // write_file puts an empty state file in place.
    if (saved.empty())
        return report(status::software, o.state, "cannot be written", "a record too large");
    // The states go to disk before the requests go out. If the second write fails, an unused state
    // file is left; in the other order the issuer could answer requests whose responses nobody can
    // finalize.
    if ((rc = write_file(state_out, saved, inputs)) != status::ok)
        return rc;
    // front() is there because --count starts at 1. The state file just written now counts among
    // the files that the requests must not replace.
    if (raw)
        return write_file(requests_out, requests.front(), {o.key, o.state});
    return write_record_file(requests_out, header_of(chaum::records::kind::requests, choice, id),
                             requests, o.format, {o.key, o.state});
}

} // namespace

command add_request(CLI::App &program) {
    // The options are shared because CLI11 keeps references to these fields and fills them when it
    // parses, after this function has returned. The returned lambda holds a copy of the pointer,
    // which keeps them alive until the command runs.
    auto o = std::make_shared<request_options>();
    CLI::App *app = program.add_subcommand(
        "request", "make blinded requests and the saved states that finalize them");
    app->add_option("--key", o->key, "the issuer's public key")->required();
    app->add_option("--state", o->state, "the wallet's state file to write (mode 0600)")
        ->required();
    app->add_option("--out", o->out, "the requests for the issuer, - for standard output")
        ->required();
    add_form_option(app, o->form,
                    "the TokenRequest (AmortizedBatchTokenRequest for a batch) for the issuer's "
                    "/token-request");
    // The range here holds for every scheme, up to 16777216; the tighter limit of a batch waits
    // for batch_of, when the scheme is known.
    app->add_option("--count", o->count,
                    "how many requests (default 1); privacypass-voprf-p384 and "
                    "privacypass-voprf-ristretto255: how many tokens, in one amortized batch "
                    "of at most " +
                        std::to_string(PRIVACYPASS_MAX_BATCH))
        ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 24));
    app->add_option("--message", o->message_hex,
                    "the message (chaum: the serial) in hex instead of a random one");
    add_challenge_option(app, o->challenge, challenge_use::request);
    add_force_option(app, o->force);
    add_scheme_options(app, o->scheme);
    add_format_option(app, o->format);
    add_verbosity_options(app, o->how);
    return {app, [o] { return run_request(*o); }};
}

} // namespace chaum_token
