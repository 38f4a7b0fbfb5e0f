// SPDX-License-Identifier: Apache-2.0
// Redemption through chaum-token's own batch path on each store back end,
// beside its two parts alone with the same durability: plain verification of
// the same tokens on the same threads, and the store's own insert of their
// serials in chunks of the same size. The ratio is redemption's throughput
// over the lower of the two. Also how large a store grows per token.
//
// PostgreSQL is measured when CHAUM_TEST_PG_URL names a server
// (tests/store/pg_server.sh run starts one for the benchmark check).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#ifdef CHAUM_BENCH_POSTGRESQL
#include <libpq-fe.h>
#endif

#include <chaum/store.h>

#include "bench_stores.hpp"
#include "runners.hpp"
#include "token_pool.hpp"

namespace chaum_bench {
namespace {

constexpr int redeem_bits = 2048;
// Verification threads of the redemptions and of their baseline: a verifier
// with a few cores, which every machine here has. The _all_cores rows run the
// program's default instead, and the _all_but_one rows leave the thread that
// records a core of its own (--threads one less than the cores), both against
// verification on all cores: on many cores recording is as slow as
// verification, and that, not either part alone, bounds the batch.
constexpr unsigned redeem_threads = 4;
constexpr std::size_t pool_tokens = 4 * chaum_token::redeem_chunk;
constexpr std::size_t growth_tokens = 200000;
constexpr std::size_t growth_batch = 10000;
constexpr std::size_t serial_len = 20;
constexpr double per_million = 1e6;
constexpr double megabyte = 1e6;

// Inserts |ids| of |key_id| in batches of |batch|; true when all were new.
bool insert_all(chaum_store *store, const bytes &key_id, const std::vector<bytes> &ids,
                std::size_t batch) {
    std::vector<chaum_store_id> refs;
    std::vector<unsigned char> accepted(batch);
    for (std::size_t at = 0; at < ids.size(); at += batch) {
        refs.clear();
        for (std::size_t i = at; i < std::min(at + batch, ids.size()); i++)
            refs.push_back({ids[i].data(), ids[i].size()});
        const int rc = chaum_store_redeem_batch(store, key_id.data(), key_id.size(), refs.data(),
                                                refs.size(), accepted.data());
        if (rc != static_cast<int>(refs.size()))
            return false;
    }
    return true;
}

bool retire(chaum_store *store, const bytes &key_id) {
    return chaum_store_retire_key(store, key_id.data(), key_id.size(), nullptr) == 1;
}

// Forgets the tokens of |key_id| between rounds, straight in the key's
// table: retiring the key would refuse its tokens, the pool's, for good.
bool clear_tokens(const std::string &location, const bytes &key_id) {
    const char *verb = location.starts_with("postgres") ? "TRUNCATE " : "DELETE FROM ";
    return exec_at(location, verb + key_table(location, key_id));
}

// One round of the three, in an order that alternates between rounds.
struct round_times {
    double redeem = 0, verify = 0, insert = 0;
};

// Verification threads of a redemption, and of its verification baseline.
struct thread_counts {
    unsigned redeem;
    unsigned verify;
};

bool run_round(const token_pool &pool, const std::string &location, chaum_store *store,
               thread_counts threads, bool redeem_first, round_times &out) {
    const bytes insert_key = random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
    bool ok = true;
    const auto redeem = [&] {
        const chaum_token::redemption done = chaum_token::redeem_tokens(
            *pool.key, pool.key_id, store, pool.tokens, threads.redeem, true);
        for (const chaum_token::verdict &v : done.verdicts)
            ok = ok && v.code == chaum_token::status::ok;
        ok = ok && done.store_code == 1;
    };
    const auto verify = [&] {
        std::vector<chaum_token::verdict> verdicts(pool.tokens.size());
        chaum_token::for_each_index(pool.tokens.size(), threads.verify, "verify", true,
                                    [&](std::size_t i) {
                                        bytes id, shown;
                                        verdicts[i] = pool.key->verify(pool.tokens[i], id, shown);
                                    });
        for (const chaum_token::verdict &v : verdicts)
            ok = ok && v.code == chaum_token::status::ok;
    };
    const auto insert = [&] {
        ok = insert_all(store, insert_key, pool.serials, chaum_token::redeem_chunk) && ok;
    };
    if (redeem_first)
        out.redeem = seconds_of(redeem);
    out.verify = seconds_of(verify);
    out.insert = seconds_of(insert);
    if (!redeem_first)
        out.redeem = seconds_of(redeem);
    return ok && clear_tokens(location, pool.key_id) && retire(store, insert_key);
}

void redeem_vs_parts(benchmark::State &state, const std::string &location, thread_counts threads) {
    const token_pool &pool = token_pool_at(redeem_bits, pool_tokens);
    store_owner store = open_store(location);
    std::vector<double> redeem_times, verify_times, insert_times;
    bool redeem_first = true;
    for (auto _ : state) {
        round_times times;
        if (!run_round(pool, location, store.get(), threads, redeem_first, times)) {
            state.SkipWithError("a redemption, verification or insert failed");
            return;
        }
        redeem_times.push_back(times.redeem);
        verify_times.push_back(times.verify);
        insert_times.push_back(times.insert);
        redeem_first = !redeem_first;
    }
    const double n = static_cast<double>(pool.tokens.size());
    const double redeem_rate = n / median_of(redeem_times);
    const double verify_rate = n / median_of(verify_times);
    const double insert_rate = n / median_of(insert_times);
    const double lower = std::min(verify_rate, insert_rate);
    state.counters[op_rate_counter] = redeem_rate;
    state.counters[base_rate_counter] = lower;
    state.counters[ratio_counter] = redeem_rate / lower;
    state.counters["verify/s"] = verify_rate;
    state.counters["insert/s"] = insert_rate;
    state.counters["threads"] = threads.redeem;
}

long file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// |growth_tokens| random serials in batches, with normal durability.
void insert_growth_tokens(chaum_store *store, const bytes &key_id) {
    std::vector<bytes> ids(growth_tokens);
    for (bytes &id : ids)
        id = random_bytes(serial_len);
    require_that("insert", insert_all(store, key_id, ids, growth_batch));
}

void report_growth(benchmark::State &state, double bytes_used) {
    state.counters["MB per million"] = bytes_used / growth_tokens * per_million / megabyte;
    state.counters["bytes/token"] = bytes_used / growth_tokens;
}

void store_growth_sqlite(benchmark::State &state) {
    double used = 0;
    for (auto _ : state) {
        const std::string path = sqlite_location("growth", "");
        {
            store_owner store = open_store(path + "?durability=normal");
            const long empty = file_size(path);
            insert_growth_tokens(store.get(), random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN));
            store.reset();
            used = static_cast<double>(file_size(path) - empty);
        }
        std::remove(path.c_str());
    }
    report_growth(state, used);
}

thread_counts on_few_cores() {
    const unsigned n = std::min(redeem_threads, chaum_token::all_cores());
    return {n, n};
}

thread_counts on_all_cores() {
    const unsigned n = chaum_token::all_cores();
    return {n, n};
}

thread_counts on_all_but_one() {
    const unsigned n = chaum_token::all_cores();
    return {std::max(1U, n - 1), n};
}

#ifdef CHAUM_BENCH_POSTGRESQL

// The bytes that the store's tables take on the server.
double server_tables_size(const std::string &url) {
    PGconn *conn = PQconnectdb(url.c_str());
    require_that("PQconnectdb", PQstatus(conn) == CONNECTION_OK);
    PGresult *res = PQexec(conn, "SELECT coalesce(sum(pg_total_relation_size(oid)), 0) FROM "
                                 "pg_class WHERE relkind = 'r' AND relname LIKE 'spent\\_%'");
    require_that("size query", PQresultStatus(res) == PGRES_TUPLES_OK);
    const double size = std::strtod(PQgetvalue(res, 0, 0), nullptr);
    PQclear(res);
    PQfinish(conn);
    return size;
}

void store_growth_postgresql(benchmark::State &state, const std::string &url) {
    double used = 0;
    for (auto _ : state) {
        store_owner store = open_store(with_option(url, "durability=normal"));
        const bytes key_id = random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
        const double before = server_tables_size(url);
        insert_growth_tokens(store.get(), key_id);
        used = server_tables_size(url) - before;
        require_that("retire", retire(store.get(), key_id));
    }
    report_growth(state, used);
}

#endif

// Redemption at |location| on |threads|, named |name|.
void register_redeem(const std::string &name, const std::string &location, thread_counts threads) {
    benchmark::RegisterBenchmark(
        paired_name(name.c_str(), "verify_or_insert").c_str(),
        [location, threads](benchmark::State &state) { redeem_vs_parts(state, location, threads); })
        ->Arg(redeem_bits)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void register_store_benchmarks() {
    const std::string file = sqlite_location("redeem", "");
    register_redeem("token_redeem_sqlite", file, on_few_cores());
    register_redeem("token_redeem_sqlite_normal", with_option(file, "durability=normal"),
                    on_few_cores());
    register_redeem("token_redeem_sqlite_all_cores", file, on_all_cores());
    register_redeem("token_redeem_sqlite_all_but_one", file, on_all_but_one());
    benchmark::RegisterBenchmark("store_growth_sqlite", store_growth_sqlite)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
#ifdef CHAUM_BENCH_POSTGRESQL
    const std::string server = server_url();
    if (server.empty())
        return;
    register_redeem("token_redeem_postgresql", server, on_few_cores());
    register_redeem("token_redeem_postgresql_normal", with_option(server, "durability=normal"),
                    on_few_cores());
    register_redeem("token_redeem_postgresql_all_cores", server, on_all_cores());
    register_redeem("token_redeem_postgresql_all_but_one", server, on_all_but_one());
    benchmark::RegisterBenchmark(
        "store_growth_postgresql",
        [server](benchmark::State &state) { store_growth_postgresql(state, server); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
#endif
}

const bool registered = (register_store_benchmarks(), true);

} // namespace
} // namespace chaum_bench
