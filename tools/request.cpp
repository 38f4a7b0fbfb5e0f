// request: blinded requests for the issuer, and the wallet's saved states.
#include "commands.hpp"

namespace chaum_token {
namespace {

struct request_options {
    std::string key;
    std::string state;
    std::string out;
    std::size_t count = 1;
    std::string message_hex;
    bool force = false;
    bool quiet = false;
    record_format format;
    scheme_options scheme;
};

status message_of(const request_options &o, const scheme &chosen, std::optional<bytes> &out) {
    if (o.message_hex.empty())
        return status::ok;
    out = from_hex(o.message_hex);
    if (!out)
        return report(status::usage, "--message", "not hex");
    if (o.count > 1 && !chosen.repeats_messages())
        return report(status::usage, "--message",
                      "one message in several requests of " + std::string(chosen.name()) +
                          " gives tokens that spend each other");
    return status::ok;
}

status run_request(const request_options &o) {
    std::unique_ptr<bound_key> key;
    bytes id;
    status rc = load_bound_key(o.key, false, o.scheme, key, id);
    if (rc != status::ok)
        return rc;
    std::optional<bytes> message;
    if (rc = message_of(o, *find_scheme(o.scheme.name), message); rc != status::ok)
        return rc;
    if (!o.force && (rc = refuse_existing(o.state)) != status::ok)
        return rc;

    std::vector<bytes> requests(o.count);
    state_file wallet{o.scheme.name, id, {}, std::vector<secret_bytes>(o.count)};
    metadata_of(o.scheme, *find_scheme(o.scheme.name), wallet.info);
    std::vector<verdict> verdicts(o.count);
    for_each_index(o.count, 0, "request", o.quiet, [&](std::size_t i) {
        verdicts[i] = key->request(message, requests[i], wallet.states[i]);
    });
    for (std::size_t i = 0; i < o.count; i++)
        rc = report_record(rc, "request", i, verdicts[i]);
    if (rc != status::ok)
        return rc;
    rc = write_file(o.state, write_state_file(wallet, o.format), {private_file.mode, o.force});
    if (rc != status::ok)
        return rc;
    return write_file(o.out, write_records(requests, o.format), public_file);
}

} // namespace

command add_request(CLI::App &program) {
    auto o = std::make_shared<request_options>();
    CLI::App *app = program.add_subcommand(
        "request", "make blinded requests and the saved states that finalize them");
    app->add_option("--key", o->key, "the issuer's public key")->required();
    app->add_option("--state", o->state, "the wallet's state file to write (mode 0600)")
        ->required();
    app->add_option("--out", o->out, "the requests for the issuer, - for standard output")
        ->required();
    app->add_option("--count", o->count, "how many requests (default 1)")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 24));
    app->add_option("--message", o->message_hex,
                    "the message (chaum: the serial) in hex instead of a random one");
    app->add_flag("--force", o->force, "replace an existing state file");
    add_scheme_options(app, o->scheme);
    add_format_option(app, o->format);
    add_quiet_option(app, o->quiet);
    return {app, [o] { return run_request(*o); }};
}

} // namespace chaum_token
