// sign: the issuer's responses to a batch of requests, on all cores.
#include "commands.hpp"

namespace chaum_token {
namespace {

struct sign_options {
    std::string key;
    std::string in;
    std::string out;
    unsigned threads = 0;
    bool quiet = false;
    record_format format;
    scheme_options scheme;
};

status run_sign(const sign_options &o) {
    batch_inputs in;
    status rc = load_batch(o.key, true, o.scheme, o.in, o.format, in);
    if (rc != status::ok)
        return rc;
    std::vector<bytes> responses;
    std::vector<verdict> verdicts;
    sign_requests(*in.key, in.records, o.threads, o.quiet, responses, verdicts);
    for (std::size_t i = 0; i < verdicts.size(); i++)
        rc = report_record(rc, o.in, i, verdicts[i]);
    if (rc != status::ok)
        return rc;
    return write_file(o.out, write_records(responses, o.format), public_file);
}

} // namespace

void sign_requests(const bound_key &key, const std::vector<bytes> &requests, unsigned threads,
                   bool quiet, std::vector<bytes> &responses, std::vector<verdict> &verdicts) {
    responses.assign(requests.size(), {});
    verdicts.assign(requests.size(), {});
    for_each_index(requests.size(), threads, "sign", quiet,
                   [&](std::size_t i) { verdicts[i] = key.sign(requests[i], responses[i]); });
}

command add_sign(CLI::App &program) {
    auto o = std::make_shared<sign_options>();
    CLI::App *app = program.add_subcommand("sign", "sign a batch of requests (issuer)");
    app->add_option("--key", o->key, "the issuer's private key")->required();
    app->add_option("--in", o->in, "the requests, - for standard input")->required();
    app->add_option("--out", o->out, "the responses, - for standard output")->required();
    app->add_option("--threads", o->threads, "threads to sign on (default: all cores)");
    add_scheme_options(app, o->scheme);
    add_format_option(app, o->format);
    add_quiet_option(app, o->quiet);
    return {app, [o] { return run_sign(*o); }};
}

} // namespace chaum_token
