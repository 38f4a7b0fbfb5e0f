// SPDX-License-Identifier: Apache-2.0
// redeem: verifies tokens, then records each valid one as spent in the
// store, atomically; a token spent before exits 2, a token of a retired key
// 1. A batch that a store failure stops says how far it got, and --report
// writes what became of every record.
#include <string_view>

#include "commands.hpp"

namespace chaum_token {
namespace {

struct redeem_options {
    std::string key;
    store_options store;
    std::string in;
    std::string report;
    bool force = false;
    std::string durability;
    unsigned threads = 0;
    verbosity how;
    record_format format;
    scheme_options scheme;
    challenge_option challenge;
};

int durability_of(const std::string &name) {
    if (name.empty())
        return 0;
    return name == "normal" ? CHAUM_STORE_DURABILITY_NORMAL : CHAUM_STORE_DURABILITY_FULL;
}

// What became of record |i|, in the words of the report file.
std::string_view outcome(const redemption &done, std::size_t i, bool retired) {
    if (i >= done.decided)
        return retired ? "invalid" : "not recorded";
    switch (done.verdicts[i].code) {
    case status::ok:
        return "accepted";
    case status::spent:
        return "spent";
    default:
        return "invalid";
    }
}

output report_output(const redeem_options &o) {
    return {o.report, public_mode, o.force, false};
}

// What a report must not replace: the command's files, the store among them.
std::vector<std::string> inputs_of(const redeem_options &o) {
    return {o.key, o.in, store_file(o.store), challenge_file(o.challenge)};
}

status write_report(const redeem_options &o, const redemption &done, bool retired) {
    std::string text;
    for (std::size_t i = 0; i < done.verdicts.size(); i++)
        text.append(outcome(done, i, retired)).push_back('\n');
    return write_file(report_output(o),
                      byte_view(reinterpret_cast<const unsigned char *>(text.data()), text.size()),
                      inputs_of(o));
}

// A batch that the store stopped: how far it got, so that a rerun from the
// first record not recorded does not read the ones before as spent twice.
status report_stop(const std::string &in, const redemption &done, status code) {
    const std::size_t total = done.verdicts.size();
    return report(code, describe(in),
                  std::to_string(done.decided) + " of " + std::to_string(total) +
                      " records recorded; record " + std::to_string(done.decided + 1) +
                      " is the first not recorded");
}

// With --verbose, what became of the records the batch did not decide: the
// retired key refused them, or the store stopped before them.
void name_undecided(const redeem_options &o, const redemption &done, bool retired) {
    if (!o.how.verbose)
        return;
    const std::string path = describe(o.in);
    for (std::size_t i = done.decided; i < done.verdicts.size(); i++)
        report(status::ok, path, "record " + std::to_string(i + 1),
               retired ? std::string_view(done.store_detail) : outcome(done, i, false));
}

status run_redeem(const redeem_options &o) {
    // A report that cannot be written is refused before any token is spent.
    if (!o.report.empty())
        if (const status rc = check_output(report_output(o), inputs_of(o)); rc != status::ok)
            return rc;
    batch_inputs in;
    const batch_source source{o.key, key_need::public_part, o.in, chaum::records::kind::tokens,
                              o.format};
    status rc = load_batch(source, o.scheme, o.challenge, in);
    if (rc != status::ok)
        return rc;
    chaum_store *store = nullptr;
    if (rc = open_store(o.store, CHAUM_STORE_OPEN_EXISTING, durability_of(o.durability), store);
        rc != status::ok) {
        // Nothing recorded: the report says so of every record.
        redemption none;
        none.verdicts.resize(in.records.size());
        return o.report.empty() ? rc : worst(rc, write_report(o, none, false));
    }
    const redemption done =
        redeem_tokens(*in.key, in.key_id, store, in.records, o.threads, o.how.quiet);
    const std::string &detail = done.store_detail;
    chaum_store_close(store);
    const bool retired = done.store_code == CHAUM_STORE_ERR_KEY_RETIRED;
    // A key retired before the batch refuses all of its tokens, as the
    // report says of each: the one line says so, with no summary of a batch
    // that never ran.
    if (!retired || done.decided > 0) {
        batch_summary summary(o.in, "tokens", "accepted", in.records.size(), o.how);
        for (std::size_t i = 0; i < done.decided; i++)
            summary.add(i, done.verdicts[i]);
        name_undecided(o, done, retired);
        rc = summary.finish();
    } else {
        name_undecided(o, done, retired);
    }
    if (retired) {
        rc = worst(rc, report(status::invalid, o.key, detail));
    } else if (done.store_code < 0) {
        const status failure = report_store_failure(o.store.location, done.store_code, detail);
        rc = worst(rc, report_stop(o.in, done, failure));
    }
    if (!o.report.empty())
        rc = worst(rc, write_report(o, done, retired));
    return rc;
}

} // namespace

command add_redeem(CLI::App &program) {
    auto o = std::make_shared<redeem_options>();
    CLI::App *app = program.add_subcommand(
        "redeem", "verify tokens and record them as spent; exits 2 for a token spent before");
    app->add_option("--key", o->key, "the issuer's public key")->required();
    add_store_options(app, o->store);
    app->add_option("--in", o->in,
                    "the tokens, or lines of Authorization values; - for standard input")
        ->required();
    add_challenge_option(app, o->challenge, challenge_use::tokens);
    app->add_option("--report", o->report,
                    "write one line per record, in order: accepted, spent, invalid or not "
                    "recorded; also when the batch fails");
    add_force_option(app, o->force);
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
