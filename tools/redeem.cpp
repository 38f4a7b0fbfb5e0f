// redeem: verifies tokens, then records each valid one as spent in the
// store, atomically; a token spent before exits 2.
#include "commands.hpp"

namespace chaum_token {
namespace {

struct redeem_options {
    std::string key;
    std::string store;
    std::string in;
    std::string durability;
    unsigned threads = 0;
    verbosity how;
    record_format format;
    scheme_options scheme;
};

int durability_of(const std::string &name) {
    if (name.empty())
        return 0;
    return name == "normal" ? CHAUM_STORE_DURABILITY_NORMAL : CHAUM_STORE_DURABILITY_FULL;
}

status run_redeem(const redeem_options &o) {
    batch_inputs in;
    status rc =
        load_batch(o.key, false, o.scheme, o.in, chaum::records::kind::tokens, o.format, in);
    if (rc != status::ok)
        return rc;
    chaum_store *store = nullptr;
    if (rc = open_store(o.store, durability_of(o.durability), store); rc != status::ok)
        return rc;
    const redemption done =
        redeem_tokens(*in.key, in.key_id, store, in.records, o.threads, o.how.quiet);
    const std::string detail = chaum_store_detail();
    chaum_store_close(store);
    batch_summary summary(o.in, "tokens", "accepted", in.records.size(), o.how);
    for (std::size_t i = 0; i < done.decided; i++)
        summary.add(i, done.verdicts[i]);
    rc = summary.finish();
    if (done.store_code < 0)
        rc = worst(rc, report_store_failure(o.store, done.store_code, detail));
    return rc;
}

} // namespace

command add_redeem(CLI::App &program) {
    auto o = std::make_shared<redeem_options>();
    CLI::App *app = program.add_subcommand(
        "redeem", "verify tokens and record them as spent; exits 2 for a token spent before");
    app->add_option("--key", o->key, "the issuer's public key")->required();
    app->add_option("--store", o->store,
                    "the spent-token store: an SQLite file, or a postgresql:// URL")
        ->required();
    app->add_option("--in", o->in, "the tokens, - for standard input")->required();
    app->add_option("--durability", o->durability,
                    "full (the default): a redemption survives a power cut; normal: faster")
        ->check(CLI::IsMember({"full", "normal"}));
    add_threads_option(app, o->threads, "verify");
    add_scheme_options(app, o->scheme);
    add_format_option(app, o->format);
    add_verbosity_options(app, o->how);
    return {app, [o] { return run_redeem(*o); }};
}

} // namespace chaum_token
