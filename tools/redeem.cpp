// redeem: verifies tokens, then records each valid one as spent in the
// store, atomically; a token spent before exits 2, a token of a retired key
// 1. A batch that a store failure stops says how far it got, and --report
// writes what became of every record.
#include <atomic>
#include <string_view>
#include <thread>

#include "commands.hpp"

namespace chaum_token {
namespace {

static_assert(redeem_chunk <= CHAUM_STORE_MAX_BATCH);

struct redeem_options {
    std::string key;
    store_options store;
    std::string in;
    std::string report;
    std::string durability;
    unsigned threads = 0;
    bool quiet = false;
    record_format format;
    scheme_options scheme;
};

struct chunk {
    std::size_t begin;
    std::size_t end;
};

// Verifies tokens in order on threads of its own, for as long as it lives,
// and tells its owner how far from a given token on every one is verified.
class verifier_pool {
  public:
    verifier_pool(const bound_key &key, const std::vector<bytes> &tokens, unsigned threads,
                  std::vector<bytes> &ids, std::vector<verdict> &verdicts)
        : key_(key), tokens_(tokens), ids_(ids), verdicts_(verdicts),
          done_((tokens.size() + step - 1) / step) {
        const unsigned n = threads != 0 ? threads : all_cores();
        for (unsigned t = 0; t < n; t++)
            workers_.emplace_back([this] { work(); });
    }
    ~verifier_pool() {
        stop_ = true;
        for (std::thread &t : workers_)
            t.join();
    }
    verifier_pool(const verifier_pool &) = delete;
    verifier_pool &operator=(const verifier_pool &) = delete;

    // Waits until the tokens from |from| (a multiple of the step) on are
    // verified for a stretch, and returns its end: at least one step, at
    // most |most| tokens on.
    std::size_t verified_from(std::size_t from, std::size_t most) {
        const std::size_t first = from / step;
        for (std::size_t seen = done_[first].load(); seen < step_size(first);
             seen = done_[first].load())
            done_[first].wait(seen);
        std::size_t end = std::min(from + step, tokens_.size());
        const std::size_t limit = std::min(from + most, tokens_.size());
        while (end < limit && done_[end / step].load() == step_size(end / step))
            end = std::min(end + step, limit);
        return end;
    }

  private:
    // Tokens per completion count: the recorder can start after this many.
    static constexpr std::size_t step = 64;

    std::size_t step_size(std::size_t s) const {
        return std::min(step, tokens_.size() - s * step);
    }

    void work() {
        for (std::size_t i = next_++; i < tokens_.size() && !stop_; i = next_++) {
            bytes shown;
            verdicts_[i] = key_.verify(tokens_[i], ids_[i], shown);
            const std::size_t s = i / step;
            if (++done_[s] == step_size(s))
                done_[s].notify_one();
        }
    }

    const bound_key &key_;
    const std::vector<bytes> &tokens_;
    std::vector<bytes> &ids_;
    std::vector<verdict> &verdicts_;
    std::vector<std::atomic<std::size_t>> done_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::vector<std::thread> workers_;
};

// Records the chunk's valid tokens; those spent before become status::spent.
int record_chunk(chaum_store *store, byte_view key_id, const std::vector<bytes> &ids, chunk c,
                 std::vector<verdict> &verdicts) {
    std::vector<std::size_t> valid;
    std::vector<chaum_store_id> refs;
    for (std::size_t i = c.begin; i < c.end; i++) {
        if (verdicts[i].code != status::ok)
            continue;
        valid.push_back(i);
        refs.push_back({ids[i].data(), ids[i].size()});
    }
    if (valid.empty())
        return 1;
    std::vector<unsigned char> accepted(valid.size());
    // One token, one round trip.
    const int rc =
        valid.size() == 1
            ? chaum_store_redeem(store, key_id.data(), key_id.size(), refs[0].data, refs[0].len)
            : chaum_store_redeem_batch(store, key_id.data(), key_id.size(), refs.data(),
                                       refs.size(), accepted.data());
    if (rc < 0)
        return rc;
    if (valid.size() == 1)
        accepted[0] = static_cast<unsigned char>(rc);
    for (std::size_t k = 0; k < valid.size(); k++)
        if (accepted[k] != 1)
            verdicts[valid[k]] = refused(status::spent, "already spent");
    return 1;
}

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

status write_report(const std::string &path, const redemption &done, bool retired) {
    std::string text;
    for (std::size_t i = 0; i < done.verdicts.size(); i++)
        text.append(outcome(done, i, retired)).push_back('\n');
    return write_file(path,
                      byte_view(reinterpret_cast<const unsigned char *>(text.data()), text.size()),
                      public_file);
}

// A batch that the store stopped: how far it got, so that a rerun from the
// first record not recorded does not read the ones before as spent twice.
status report_stop(const std::string &in, const redemption &done, status code) {
    const std::size_t total = done.verdicts.size();
    return report(code, in == "-" ? "standard input" : in,
                  std::to_string(done.decided) + " of " + std::to_string(total) +
                      " records recorded; record " + std::to_string(done.decided + 1) +
                      " is the first not recorded");
}

status run_redeem(const redeem_options &o) {
    batch_inputs in;
    status rc = load_batch(o.key, false, o.scheme, o.in, o.format, in);
    if (rc != status::ok)
        return rc;
    chaum_store *store = nullptr;
    if (rc = open_store(o.store, CHAUM_STORE_OPEN_EXISTING, durability_of(o.durability), store);
        rc != status::ok) {
        // Nothing recorded: the report says so of every record.
        redemption none;
        none.verdicts.resize(in.records.size());
        return o.report.empty() ? rc : worst(rc, write_report(o.report, none, false));
    }
    const redemption done =
        redeem_tokens(*in.key, in.key_id, store, in.records, o.threads, o.quiet);
    const std::string detail = chaum_store_detail();
    chaum_store_close(store);
    const bool retired = done.store_code == CHAUM_STORE_ERR_KEY_RETIRED;
    for (std::size_t i = 0; i < done.decided; i++)
        rc = report_record(rc, o.in, i, done.verdicts[i]);
    if (retired) {
        rc = worst(rc, report(status::invalid, o.key, detail));
    } else if (done.store_code < 0) {
        const status failure = report_store_failure(o.store.location, done.store_code, detail);
        rc = worst(rc, report_stop(o.in, done, failure));
    }
    if (!o.report.empty())
        rc = worst(rc, write_report(o.report, done, retired));
    return rc;
}

} // namespace

redemption redeem_tokens(const bound_key &key, byte_view key_id, chaum_store *store,
                         const std::vector<bytes> &tokens, unsigned threads, bool quiet) {
    redemption out;
    out.verdicts.assign(tokens.size(), {});
    std::vector<bytes> ids(tokens.size());
    // Verification runs ahead on all cores; the recorder takes whatever is
    // verified by the time it is free, so that it starts early, batches more
    // when it falls behind and has little left when verification ends.
    verifier_pool verifiers(key, tokens, threads, ids, out.verdicts);
    while (out.decided < tokens.size()) {
        const chunk part{out.decided, verifiers.verified_from(out.decided, redeem_chunk)};
        const int rc = record_chunk(store, key_id, ids, part, out.verdicts);
        if (rc < 0) {
            out.store_code = rc;
            break;
        }
        out.decided = part.end;
        show_progress("redeem", out.decided, tokens.size(), quiet);
    }
    end_progress(tokens.size(), quiet);
    return out;
}

command add_redeem(CLI::App &program) {
    auto o = std::make_shared<redeem_options>();
    CLI::App *app = program.add_subcommand(
        "redeem", "verify tokens and record them as spent; exits 2 for a token spent before");
    app->add_option("--key", o->key, "the issuer's public key")->required();
    add_store_options(app, o->store);
    app->add_option("--in", o->in, "the tokens, - for standard input")->required();
    app->add_option("--report", o->report,
                    "write one line per record, in order: accepted, spent, invalid or not "
                    "recorded; also when the batch fails");
    app->add_option("--durability", o->durability,
                    "full (the default): a redemption survives a power cut; normal: faster")
        ->check(CLI::IsMember({"full", "normal"}));
    app->add_option("--threads", o->threads, "threads to verify on (default: all cores)");
    add_scheme_options(app, o->scheme);
    add_format_option(app, o->format);
    add_quiet_option(app, o->quiet);
    return {app, [o] { return run_redeem(*o); }};
}

} // namespace chaum_token
