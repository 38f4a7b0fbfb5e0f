// SPDX-License-Identifier: Apache-2.0
// finalize: the wallet turns the issuer's responses into tokens, with the
// saved states of its requests (all the tokens of an amortized batch from its
// one response).
#include <algorithm>
#include <iterator>

#include "commands.hpp"

namespace chaum_token {
namespace {

// Both the word --format accepts and the one names_form looks for, so the option and the checks
// cannot drift apart.
constexpr const char *authorization_form = "authorization";

// Filled by the option parser and read only once run_finalize runs; add_finalize shares its
// ownership with the command's callback.
struct finalize_options {
    std::string key;
    std::string state;
    std::string in;
    std::string out;
    bool force = false;
    verbosity how;
    record_format format;
    scheme_options scheme;
    // The forms --format names: raw for the responses, records or
    // authorization for the tokens.
    std::vector<std::string> forms;
};

// With no --format the list is empty and this is false for all forms, which is how run_finalize
// falls back to record files in and out.
bool names_form(const finalize_options &o, const char *form) {
    return std::find(o.forms.begin(), o.forms.end(), form) != o.forms.end();
}

// Needs only the command line, so it runs before any file is read. raw describes the input and may
// join either token form: raw,authorization passes, records,authorization is a usage error.
status check_forms(const finalize_options &o) {
    if (names_form(o, records_form) && names_form(o, authorization_form))
        return report(status::usage, "--format",
                      "records and authorization are forms of the tokens", "name one");
    return status::ok;
}

// The part of the --format check that depends on the scheme, so it has to wait until state_scheme
// has chosen one.
status check_token_form(const finalize_options &o, const scheme &chosen) {
    if (names_form(o, raw_form))
        if (const status rc = check_raw_form(chosen, 1); rc != status::ok)
            return rc;
    // A token type of 0 marks a scheme without an Authorization value; it matters only when that
    // form was asked for.
    if (!names_form(o, authorization_form) || chosen.token_type() != 0)
        return status::ok;
    return report(status::usage, "--format",
                  "the scheme " + std::string(chosen.name()) + " has no Authorization value");
}

// The tokens as lines of Authorization values, for Privacy Pass.
status write_authorization(const output &out, const scheme_choice &choice,
                           const std::vector<bytes> &tokens,
                           const std::vector<std::string> &inputs) {
    // Stays unset, rather than empty, unless the scheme's metadata is of the extensions kind:
    // authorization_text can then tell no extensions from an empty value.
    std::optional<bytes> extensions;
    if (choice.chosen->metadata() == metadata_kind::extensions)
        extensions = choice.info;
    std::string why;
    const std::string text = authorization_text(tokens, extensions, why);
    // Empty text is the failure signal, with the reason in why; nothing has been written at this
    // point.
    if (text.empty())
        return report(status::software, out.path, "cannot be written", why);
    return write_file(
        out, byte_view(reinterpret_cast<const unsigned char *>(text.data()), text.size()), inputs);
}

// The scheme and metadata the state was made with; options and a responses
// file that say otherwise are refused.
status state_scheme(const finalize_options &o, const state_file &wallet, const record_file &in,
                    scheme_choice &out) {
    // Comes first so that an unknown name is blamed on the state file as malformed data, before
    // the options are compared with it.
    if (find_scheme(wallet.scheme) == nullptr)
        return report(status::data, describe(o.state), "a state of an unknown scheme",
                      wallet.scheme);
    // Dresses the state's scheme and metadata as a record header, the shape scheme_of_file takes,
    // so the command's options are checked against the state. Key ids are left to check_keys.
    const chaum::records::header made{
        chaum::records::kind::responses, wallet.scheme, {}, wallet.info};
    if (status rc = scheme_of_file(o.state, made, o.scheme, out); rc != status::ok)
        return rc;
    // Without a header the responses name no scheme or metadata, so the state alone decides.
    if (!in.header)
        return status::ok;
    if (in.header->scheme != wallet.scheme)
        return report(status::data, describe(o.in), "made with the scheme " + in.header->scheme,
                      "not " + wallet.scheme + " as " + describe(o.state));
    // Metadata is compared byte for byte; the same scheme with different metadata is still
    // refused.
    if (in.header->info != wallet.info)
        return report(status::data, describe(o.in), "made under other metadata than the states",
                      describe(o.state));
    return status::ok;
}

// The states and the responses are those of the key given.
status check_keys(const finalize_options &o, const state_file &wallet, const record_file &in,
                  byte_view id) {
    // The state is checked before the responses, so when both belong to another key the error
    // names the state file. Responses without a header carry no key id and pass here.
    if (const status rc = check_key_of(o.state, wallet.key_id, o.key, id); rc != status::ok)
        return rc;
    return in.header ? check_key_of(o.in, in.header->key, o.key, id) : status::ok;
}

// Steps run from cheap to costly: forms, output, files, scheme, key, then the work on all cores.
// Each failure returns before the output is written, so a token file is either complete or not
// made.
status run_finalize(const finalize_options &o) {
    // Tokens get mode 0600, and the last false says the output is not a private key, so it may not
    // replace one even with --force.
    const output out{o.out, private_mode, o.force, false};
    // Passed to check_output now and to the writers at the end, so the output cannot be one of the
    // files being read.
    const std::vector<std::string> inputs{o.key, o.state, o.in};
    status rc = check_forms(o);
    if (rc != status::ok || (rc = check_output(out, inputs)) != status::ok)
        return rc;
    state_file wallet;
    if ((rc = read_state_file(o.state, o.format, wallet)) != status::ok)
        return rc;
    record_file responses;
    const chaum::records::kind kind = chaum::records::kind::responses;
    // raw changes only how the responses are read; the tokens still go out as records or as
    // authorization lines.
    rc = names_form(o, raw_form) ? read_raw_file(o.in, kind, responses)
                                 : read_record_file(o.in, kind, o.format, responses);
    if (rc != status::ok)
        return rc;
    scheme_choice choice;
    if ((rc = state_scheme(o, wallet, responses, choice)) != status::ok)
        return rc;
    if ((rc = check_token_form(o, *choice.chosen)) != status::ok)
        return rc;
    std::unique_ptr<bound_key> key;
    bytes id;
    // The key is loaded for the scheme in choice, hence after state_scheme, and its id is then
    // matched with both files before any response is processed.
    if ((rc = load_bound_key(o.key, key_need::client, choice, key, id)) != status::ok ||
        (rc = check_keys(o, wallet, responses, id)) != status::ok)
        return rc;
    const std::vector<bytes> &records = responses.records;
    // Responses and states are paired by position, so the counts must agree: 3 responses for 4
    // states is refused as bad data, not finalized in part.
    if (records.size() != wallet.states.size())
        return report(status::data, describe(o.in),
                      std::to_string(records.size()) + " responses for " +
                          std::to_string(wallet.states.size()) + " saved states");
    // A response gives one token, or those of its amortized batch.
    std::vector<std::vector<bytes>> each(records.size());
    // Sized before the threads start, like the token lists: the work for index i writes only slot
    // i, so no lock is needed and no vector grows under another thread.
    std::vector<verdict> verdicts(records.size());
    // The 0 asks for all cores.
    for_each_index(records.size(), 0, "finalize", o.how.quiet, [&](std::size_t i) {
        verdicts[i] = key->finalize_tokens(wallet.states[i], records[i], each[i]);
    });
    // Verdicts are added after the threads finish, in index order, so the summary does not depend
    // on which thread ended first.
    batch_summary summary(o.in, "responses", "finalized", verdicts.size(), o.how);
    for (std::size_t i = 0; i < verdicts.size(); i++)
        summary.add(i, verdicts[i]);
    // When the summary ends in failure nothing is written, not even the tokens that were made.
    if ((rc = summary.finish()) != status::ok)
        return rc;
    std::vector<bytes> tokens;
    // Flattens in request order: two responses giving 3 tokens each become tokens 0 to 2 and 3 to
    // 5. The byte strings are moved, so the lists in each are not to be used afterwards.
    for (std::vector<bytes> &made : each)
        std::move(made.begin(), made.end(), std::back_inserter(tokens));
    if (names_form(o, authorization_form))
        return write_authorization(out, choice, tokens, inputs);
    // The header takes scheme and metadata from the state's choice and the id from the loaded key,
    // not from the responses, which may have no header.
    return write_record_file(out, header_of(chaum::records::kind::tokens, choice, id), tokens,
                             o.format, inputs);
}

} // namespace

command add_finalize(CLI::App &program) {
    // CLI11 keeps references to these fields and fills them when it parses, after this function
    // has returned, so they must live on the heap.
    auto o = std::make_shared<finalize_options>();
    CLI::App *app =
        program.add_subcommand("finalize", "turn the issuer's responses into tokens (mode 0600)");
    app->add_option("--key", o->key, "the issuer's public key")->required();
    app->add_option("--state", o->state, "the state file that request wrote")->required();
    app->add_option("--in", o->in, "the responses, - for standard input")->required();
    app->add_option("--out", o->out, "the tokens, - for standard output")->required();
    // The comma delimiter splits raw,authorization into two entries, and the membership check then
    // applies to each entry.
    app->add_option("--format", o->forms,
                    "records (the default): a token file; authorization: Privacy Pass tokens "
                    "as Authorization values, one line each; raw: the response is the "
                    "TokenResponse (or AmortizedBatchTokenResponse) chaum-issuer answers, the "
                    "whole file; raw,authorization both")
        ->delimiter(',')
        ->check(CLI::IsMember({records_form, authorization_form, raw_form}));
    add_force_option(app, o->force);
    add_scheme_options(app, o->scheme);
    add_format_option(app, o->format);
    add_verbosity_options(app, o->how);
    // The callback's copy of the shared pointer keeps the options alive until the command runs.
    return {app, [o] { return run_finalize(*o); }};
}

} // namespace chaum_token
