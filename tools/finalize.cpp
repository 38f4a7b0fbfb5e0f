// finalize: the wallet turns the issuer's responses into tokens, with the
// saved states of its requests.
#include "commands.hpp"

namespace chaum_token {
namespace {

struct finalize_options {
    std::string key;
    std::string state;
    std::string in;
    std::string out;
    bool quiet = false;
    record_format format;
    scheme_options scheme;
};

// The scheme and metadata the state was made with; options that say
// otherwise are refused.
status state_scheme(const finalize_options &o, const state_file &wallet, scheme_options &out) {
    if (find_scheme(wallet.scheme) == nullptr)
        return report(status::data, o.state, "a state of an unknown scheme", wallet.scheme);
    if (o.scheme.given && o.scheme.name != wallet.scheme)
        return report(status::usage, o.state, "a state of the scheme " + wallet.scheme,
                      "not " + o.scheme.name);
    bytes info;
    if (const status rc = metadata_of(o.scheme, *find_scheme(wallet.scheme), info);
        rc != status::ok)
        return rc;
    const bool info_given = !o.scheme.info.empty() || !o.scheme.info_hex.empty();
    if (info_given && info != wallet.info)
        return report(status::usage, o.state, "a state made with other metadata than --info");
    out.name = wallet.scheme;
    out.info_hex = to_hex(wallet.info);
    return status::ok;
}

status run_finalize(const finalize_options &o) {
    state_file wallet;
    status rc = read_state_file(o.state, o.format, wallet);
    if (rc != status::ok)
        return rc;
    scheme_options chosen;
    if (rc = state_scheme(o, wallet, chosen); rc != status::ok)
        return rc;
    std::unique_ptr<bound_key> key;
    bytes id;
    if (rc = load_bound_key(o.key, false, chosen, key, id); rc != status::ok)
        return rc;
    if (id != wallet.key_id)
        return report(status::data, o.state, "a state of another key",
                      "made for key " + to_hex(wallet.key_id) + ", not " + to_hex(id));
    std::vector<bytes> responses;
    if (rc = read_record_file(o.in, o.format, responses); rc != status::ok)
        return rc;
    if (responses.size() != wallet.states.size())
        return report(status::data, o.in,
                      std::to_string(responses.size()) + " responses for " +
                          std::to_string(wallet.states.size()) + " saved states");
    std::vector<bytes> tokens(responses.size());
    std::vector<verdict> verdicts(responses.size());
    for_each_index(responses.size(), 0, "finalize", o.quiet, [&](std::size_t i) {
        verdicts[i] = key->finalize(wallet.states[i], responses[i], tokens[i]);
    });
    for (std::size_t i = 0; i < verdicts.size(); i++)
        rc = report_record(rc, o.in, i, verdicts[i]);
    if (rc != status::ok)
        return rc;
    return write_file(o.out, write_records(tokens, o.format), private_file);
}

} // namespace

command add_finalize(CLI::App &program) {
    auto o = std::make_shared<finalize_options>();
    CLI::App *app =
        program.add_subcommand("finalize", "turn the issuer's responses into tokens (mode 0600)");
    app->add_option("--key", o->key, "the issuer's public key")->required();
    app->add_option("--state", o->state, "the state file that request wrote")->required();
    app->add_option("--in", o->in, "the responses, - for standard input")->required();
    app->add_option("--out", o->out, "the tokens, - for standard output")->required();
    add_scheme_options(app, o->scheme);
    add_format_option(app, o->format);
    add_quiet_option(app, o->quiet);
    return {app, [o] { return run_finalize(*o); }};
}

} // namespace chaum_token
