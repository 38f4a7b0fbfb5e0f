// SPDX-License-Identifier: Apache-2.0
// sign: the issuer's responses to a batch of requests, on all cores.
#include "commands.hpp"

namespace chaum_token {
namespace {

// Signs a batch of requests with the issuer's private key and writes the responses. add_sign ties
// the command line to one shared sign_options, which the returned callback passes to run_sign.
// That goes through its refusals in order (output path, key and requests, metadata), then signs,
// and writes nothing until the summary has returned ok.
struct sign_options {
    std::string key;
    std::string in;
    std::string out;
    unsigned threads = 0;
    bool force = false;
    verbosity how;
    record_format format;
    std::string form = records_form;
    scheme_options scheme;
};

// The issuer names the metadata it signs under: signing whatever the
// requests' header asks for would let each requester choose its own.
status check_metadata_named(const sign_options &o, const batch_inputs &in) {
    // Dereferenced unchecked, so load_batch must have returned ok before this runs.
    const scheme &chosen = *in.choice.chosen;
    if (!chosen.takes_info() || o.scheme.info_given)
        return status::ok;
    // Extensions have to be named even when the requests' file states none; the other kinds of
    // metadata pass in that case, just below.
    if (!in.choice.from_file && chosen.metadata() == metadata_kind::extensions)
        return report(status::usage, "--extensions-hex",
                      "the issuer names the extensions it signs under");
    if (!in.choice.from_file)
        return status::ok;
    return report(status::usage, metadata_option(chosen),
                  "the issuer names the metadata it signs under",
                  describe(o.in) + " asks for " + shown_metadata(in.choice.info));
}

status run_sign(const sign_options &o) {
    const output out{o.out, public_mode, o.force, false};
    const std::vector<std::string> inputs{o.key, o.in};
    // Comes before the key is loaded, so that an unusable output costs no signing.
    status rc = check_output(out, inputs);
    if (rc != status::ok)
        return rc;
    batch_inputs in;
    const bool raw = o.form == raw_form;
    const batch_source source{
        o.key, key_need::private_key, o.in, chaum::records::kind::requests, o.format, raw};
    if ((rc = load_batch(source, o.scheme, {}, in)) != status::ok)
        return rc;
    if ((rc = check_metadata_named(o, in)) != status::ok)
        return rc;
    std::vector<bytes> responses;
    std::vector<verdict> verdicts;
    sign_requests(*in.key, in.records, o.threads, o.how.quiet, responses, verdicts);
    batch_summary summary(o.in, "requests", "signed", verdicts.size(), o.how);
    // Added by index, so the messages follow the order of the requests whichever thread signed
    // them.
    for (std::size_t i = 0; i < verdicts.size(); i++)
        summary.add(i, verdicts[i]);
    // One refused request stops the command here: with 99 signed and 1 malformed, no response is
    // written at all.
    if ((rc = summary.finish()) != status::ok)
        return rc;
    if (raw)
        return write_file(out, responses.front(), inputs);
    return write_record_file(out, header_of(chaum::records::kind::responses, in.choice, in.key_id),
                             responses, o.format, inputs);
}

} // namespace

command add_sign(CLI::App &program) {
    auto o = std::make_shared<sign_options>();
    CLI::App *app = program.add_subcommand("sign", "sign a batch of requests (issuer)");
    app->add_option("--key", o->key, "the issuer's private key")->required();
    app->add_option("--in", o->in, "the requests, - for standard input")->required();
    app->add_option("--out", o->out, "the responses, - for standard output")->required();
    add_form_option(app, o->form,
                    "a TokenRequest (or AmortizedBatchTokenRequest) in, its response out,");
    add_threads_option(app, o->threads, "sign");
    add_force_option(app, o->force);
    add_scheme_options(app, o->scheme);
    add_format_option(app, o->format);
    add_verbosity_options(app, o->how);
    // The lambda holds its own shared pointer, since the options are filled in by the parser after
    // add_sign has returned.
    return {app, [o] { return run_sign(*o); }};
}

} // namespace chaum_token
