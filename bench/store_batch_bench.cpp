// SPDX-License-Identifier: Apache-2.0
// The store's batched redemption (chaum_store_redeem_batch) against plain
// INSERTs of the same 32-byte keys into a table of the same shape (a unique
// key on its one column), in the same batches, with the same durability: on
// SQLite a transaction of prepared INSERTs a batch, on PostgreSQL one INSERT
// of an array a batch, each batch its own durable commit. Every round takes
// fresh keys into emptied tables, the two in alternating order.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#ifdef CHAUM_BENCH_POSTGRESQL
#include <libpq-fe.h>
#endif

#include <chaum/store.h>

#include "bench_stores.hpp"
#include "runners.hpp"
#include "token_pool.hpp"

namespace chaum_bench {
namespace {

// A round is 4 batches of 2048 keys, so 8192 keys of 32 bytes go through each side before the
// tables are emptied.
constexpr std::size_t batch_tokens = 2048;
constexpr std::size_t round_batches = 4;
constexpr std::size_t key_len = 32;

using batch = std::vector<bytes>;

// Plain inserts into a table of their own beside the store.
class plain_inserts {
  public:
    virtual ~plain_inserts() = default;
    // Inserts |keys| in one durable commit; false when any fails.
    virtual bool insert(const batch &keys) = 0;
    // Empties the table so that the next round starts from the same size; called outside the timed
    // sections.
    virtual bool clear() = 0;
};

class sqlite_plain final : public plain_inserts {
  public:
    sqlite_plain() : path_(sqlite_location("plain", "")) {
        require_that("sqlite3_open", sqlite3_open(path_.c_str(), &db_) == SQLITE_OK);
        // In WAL mode, synchronous FULL syncs the log at every commit, where NORMAL would leave
        // that to checkpoints. WITHOUT ROWID keeps the keys in the primary key's own tree instead
        // of a table plus a separate index.
        require_that(
            "plain table",
            exec("PRAGMA journal_mode = WAL") && exec("PRAGMA synchronous = FULL") &&
                exec("CREATE TABLE plain (token BLOB PRIMARY KEY NOT NULL) WITHOUT ROWID"));
        require_that("plain insert",
                     sqlite3_prepare_v2(db_, "INSERT INTO plain (token) VALUES (?1)", -1, &insert_,
                                        nullptr) == SQLITE_OK);
    }
    ~sqlite_plain() override {
        // The statement goes first: sqlite3_close refuses to close a connection that still has
        // prepared statements.
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
        // The empty suffix is the database file itself; the other two are the files that WAL mode
        // keeps beside it.
        for (const char *suffix : {"", "-wal", "-shm"})
            std::remove((path_ + suffix).c_str());
    }
    // A copy would finalize and close the same handles a second time.
    sqlite_plain(const sqlite_plain &) = delete;
    sqlite_plain &operator=(const sqlite_plain &) = delete;

    bool insert(const batch &keys) override {
        // Takes the write lock at the start of the transaction rather than at the first INSERT.
        bool ok = exec("BEGIN IMMEDIATE");
        for (const bytes &k : keys) {
            // SQLITE_STATIC makes SQLite read the key in place, which holds because the key
            // outlives the step below. After a failure, ok skips the binding and stepping of the
            // remaining keys.
            ok = ok && sqlite3_bind_blob(insert_, 1, k.data(), static_cast<int>(k.size()),
                                         SQLITE_STATIC) == SQLITE_OK;
            ok = ok && sqlite3_step(insert_) == SQLITE_DONE;
            // A stepped statement must be reset before it can be bound again, and before the
            // transaction ends.
            sqlite3_reset(insert_);
        }
        // A successful ROLLBACK still gives false, because ok is tested after it.
        return exec(ok ? "COMMIT" : "ROLLBACK") && ok;
    }
    bool clear() override {
        return exec("DELETE FROM plain");
    }

  private:
    bool exec(const char *sql) {
        return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    std::string path_;
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
};

#ifdef CHAUM_BENCH_POSTGRESQL

// The binary form of a one-dimensional bytea[] of |keys|, as libpq sends a
// parameter: dimensions, flags, element type, length and lower bound, then
// each element's length and bytes.
std::string bytea_array(const batch &keys) {
    constexpr unsigned bytea_oid = 17;
    std::string out;
    // Appends the value in network byte order, highest byte first: 2048 becomes 00 00 08 00.
    const auto put32 = [&out](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>(v >> shift));
    };
    // Five words make a 20-byte header; the flags word is 0 because no element is null. Each
    // 32-byte key then adds 4 + 32 bytes, so a batch of 2048 takes 20 + 2048 * 36 = 73748 bytes.
    for (std::uint32_t v : {1U, 0U, bytea_oid, static_cast<std::uint32_t>(keys.size()), 1U})
        put32(v);
    for (const bytes &k : keys) {
        put32(static_cast<std::uint32_t>(k.size()));
        out.append(reinterpret_cast<const char *>(k.data()), k.size());
    }
    return out;
}

class postgresql_plain final : public plain_inserts {
  public:
    // The process id in the table name keeps benchmark processes running on one host from sharing
    // a table.
    explicit postgresql_plain(const std::string &url)
        : conn_(PQconnectdb(url.c_str())), table_("plain_" + std::to_string(getpid())) {
        require_that("PQconnectdb", PQstatus(conn_) == CONNECTION_OK);
        require_that("plain table",
                     command("SET synchronous_commit = on") &&
                         command("CREATE TABLE " + table_ + " (token bytea PRIMARY KEY)"));
        // No parameter types are passed; the server takes the type from the cast in the statement.
        PGresult *res = PQprepare(
            conn_, "plain_insert",
            ("INSERT INTO " + table_ + " (token) SELECT unnest($1::bytea[])").c_str(), 1, nullptr);
        require_that("plain insert", PQresultStatus(res) == PGRES_COMMAND_OK);
        PQclear(res);
    }
    ~postgresql_plain() override {
        // The table is an ordinary one that would outlast the session, so it is dropped while the
        // connection is still open.
        command("DROP TABLE " + table_);
        PQfinish(conn_);
    }
    postgresql_plain(const postgresql_plain &) = delete;
    postgresql_plain &operator=(const postgresql_plain &) = delete;

    bool insert(const batch &keys) override {
        const std::string array = bytea_array(keys);
        const char *values[] = {array.data()};
        const int lengths[] = {static_cast<int>(array.size())};
        // Format 1 marks the parameter as binary, so its size comes from lengths and zero bytes in
        // keys do not end it.
        const int formats[] = {1};
        PGresult *res = PQexecPrepared(conn_, "plain_insert", 1, values, lengths, formats, 1);
        // The single statement is its own transaction: one duplicate key fails it and none of the
        // batch is kept.
        const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
        PQclear(res);
        return ok;
    }
    bool clear() override {
        return command("TRUNCATE " + table_);
    }

  private:
    // Only for statements that return no rows; a SELECT would report PGRES_TUPLES_OK and count as
    // failed.
    bool command(const std::string &sql) {
        PGresult *res = PQexec(conn_, sql.c_str());
        const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
        PQclear(res);
        return ok;
    }

    PGconn *conn_;
    std::string table_;
};

#endif

// True only when the call returns the full number of keys. The ids point into |keys| without
// copying, and the per-key results in accepted are not looked at.
bool redeem_batch(chaum_store *store, const bytes &key_id, const batch &keys) {
    std::vector<chaum_store_id> ids;
    for (const bytes &k : keys)
        ids.push_back({k.data(), k.size()});
    std::vector<unsigned char> accepted(keys.size());
    return chaum_store_redeem_batch(store, key_id.data(), key_id.size(), ids.data(), ids.size(),
                                    accepted.data()) == static_cast<int>(keys.size());
}

std::vector<batch> fresh_round() {
    std::vector<batch> round(round_batches);
    for (batch &b : round) {
        // One random draw of 65536 bytes is cut into keys: key 0 is bytes 0 to 31, key 1 is bytes
        // 32 to 63.
        const bytes all = random_bytes(batch_tokens * key_len);
        for (std::size_t i = 0; i < batch_tokens; i++)
            b.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(i * key_len),
                           all.begin() + static_cast<std::ptrdiff_t>((i + 1) * key_len));
    }
    return round;
}

void batch_vs_plain(benchmark::State &state, const std::string &location, plain_inserts &plain) {
    store_owner store = open_store(location);
    const bytes key_id = random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
    // SQLite has no TRUNCATE statement, so the verb follows the location's prefix.
    const char *empty = location.starts_with("postgres") ? "TRUNCATE " : "DELETE FROM ";
    const auto clear = [&] {
        return exec_at(location, empty + key_table(location, key_id)) && plain.clear();
    };
    // The key's table is made before the first round.
    require_that("first batch", redeem_batch(store.get(), key_id, fresh_round()[0]) && clear());
    std::vector<double> batch_times, plain_times;
    bool batch_first = true;
    for (auto _ : state) {
        // Keys are drawn before either timer starts, so their generation is in neither figure.
        const std::vector<batch> round = fresh_round();
        bool ok = true;
        // The call stands before && ok so that a failed batch does not skip the later ones; the
        // same holds for the plain inserts.
        const auto batched = [&] {
            for (const batch &b : round)
                ok = redeem_batch(store.get(), key_id, b) && ok;
        };
        const auto inserted = [&] {
            for (const batch &b : round)
                ok = plain.insert(b) && ok;
        };
        // Even rounds, counting from 0, time the store first and odd rounds the plain inserts
        // first, so neither side always gains or loses from its position.
        if (batch_first)
            batch_times.push_back(seconds_of(batched));
        plain_times.push_back(seconds_of(inserted));
        if (!batch_first)
            batch_times.push_back(seconds_of(batched));
        batch_first = !batch_first;
        if (!ok || !clear()) {
            state.SkipWithError("a batch or a plain insert failed");
            return;
        }
    }
    // With median times of 0.5 s for the store and 0.4 s for the plain inserts, the rates are 8192
    // / 0.5 = 16384 and 8192 / 0.4 = 20480 keys a second, a ratio of 0.8.
    const double n = static_cast<double>(round_batches * batch_tokens);
    const double batch_rate = n / median_of(batch_times);
    const double plain_rate = n / median_of(plain_times);
    state.counters[op_rate_counter] = batch_rate;
    state.counters[base_rate_counter] = plain_rate;
    state.counters[ratio_counter] = batch_rate / plain_rate;
}

void register_batch(const char *name, const std::string &location,
                    std::shared_ptr<plain_inserts> (*make)(const std::string &)) {
    // The lambda copies location and make because it runs after this function has returned. The
    // plain table is made inside it, so each call of the benchmark gets a new one, removed when
    // the call ends.
    benchmark::RegisterBenchmark(paired_name(name, "plain_insert").c_str(),
                                 [location, make](benchmark::State &state) {
                                     const std::shared_ptr<plain_inserts> plain = make(location);
                                     batch_vs_plain(state, location, *plain);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void register_batch_benchmarks() {
    register_batch("store_batch_sqlite", sqlite_location("batch", ""),
                   [](const std::string &) -> std::shared_ptr<plain_inserts> {
                       return std::make_shared<sqlite_plain>();
                   });
#ifdef CHAUM_BENCH_POSTGRESQL
    // Without a server only the SQLite benchmark, registered above, remains.
    const std::string server = server_url();
    if (server.empty())
        return;
    register_batch("store_batch_postgresql", server,
                   [](const std::string &url) -> std::shared_ptr<plain_inserts> {
                       return std::make_shared<postgresql_plain>(url);
                   });
#endif
}

// The initializer's comma expression registers the benchmarks during static initialization; the
// value itself only gives the call a place to run.
const bool registered = (register_batch_benchmarks(), true);

} // namespace
} // namespace chaum_bench
