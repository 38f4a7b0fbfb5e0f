// redeem: verifies tokens, then records each valid one as spent in the
// store, atomically; a token spent before exits 2.
#include <thread>

#include "commands.hpp"

namespace chaum_token {
namespace {

// Tokens verified, and recorded, together. A chunk is also one transaction
// or statement of the store.
constexpr std::size_t chunk_size = 4096;
static_assert(chunk_size <= CHAUM_STORE_MAX_BATCH);

struct redeem_options {
    std::string key;
    std::string store;
    std::string in;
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

void verify_chunk(const bound_key &key, const std::vector<bytes> &tokens, chunk c, unsigned threads,
                  std::vector<bytes> &ids, std::vector<verdict> &verdicts) {
    for_each_index(c.end - c.begin, threads, "redeem", true, [&](std::size_t i) {
        bytes shown;
        verdicts[c.begin + i] = key.verify(tokens[c.begin + i], ids[c.begin + i], shown);
    });
}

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

status run_redeem(const redeem_options &o) {
    std::unique_ptr<bound_key> key;
    bytes id;
    status rc = load_bound_key(o.key, false, o.scheme, key, id);
    if (rc != status::ok)
        return rc;
    std::vector<bytes> tokens;
    if (rc = read_record_file(o.in, o.format, tokens); rc != status::ok)
        return rc;
    chaum_store *store = nullptr;
    if (rc = open_store(o.store, durability_of(o.durability), store); rc != status::ok)
        return rc;
    const redemption done = redeem_tokens(*key, id, store, tokens, o.threads, o.quiet);
    const std::string detail = chaum_store_detail();
    chaum_store_close(store);
    for (std::size_t i = 0; i < done.decided; i++)
        rc = report_record(rc, o.in, i, done.verdicts[i]);
    if (done.store_code < 0)
        rc = worst(rc, report_store_failure(o.store, done.store_code, detail));
    return rc;
}

} // namespace

redemption redeem_tokens(const bound_key &key, byte_view key_id, chaum_store *store,
                         const std::vector<bytes> &tokens, unsigned threads, bool quiet) {
    redemption out;
    out.verdicts.assign(tokens.size(), {});
    std::vector<bytes> ids(tokens.size());
    std::vector<chunk> chunks;
    for (std::size_t at = 0; at < tokens.size(); at += chunk_size)
        chunks.push_back({at, std::min(at + chunk_size, tokens.size())});
    if (chunks.empty())
        return out;
    verify_chunk(key, tokens, chunks[0], threads, ids, out.verdicts);
    for (std::size_t c = 0; c < chunks.size(); c++) {
        std::thread ahead;
        if (c + 1 < chunks.size())
            ahead = std::thread(
                [&, c] { verify_chunk(key, tokens, chunks[c + 1], threads, ids, out.verdicts); });
        const int rc = record_chunk(store, key_id, ids, chunks[c], out.verdicts);
        if (ahead.joinable())
            ahead.join();
        if (rc < 0) {
            out.store_code = rc;
            break;
        }
        out.decided = chunks[c].end;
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
    app->add_option("--store", o->store,
                    "the spent-token store: an SQLite file, or a postgresql:// URL")
        ->required();
    app->add_option("--in", o->in, "the tokens, - for standard input")->required();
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
