// The SQLite back end: one connection in WAL mode, a table per key, every
// write waiting for the other processes' locks rather than failing.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "store_impl.hpp"
#include "tessera_impl.hpp"

namespace chaum_store_impl {
namespace {

using db_ptr = std::unique_ptr<sqlite3, tessera::free_with<sqlite3_close_v2>>;
using stmt_ptr = std::unique_ptr<sqlite3_stmt, tessera::free_with<sqlite3_finalize>>;

// Marks a database file as a store ("CTS1").
constexpr int store_application_id = 0x43545331;
constexpr int open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
constexpr int primary_code_mask = 0xff;
// How long to let other connections get on before trying a lock again that
// the busy handler does not wait for (a change of journal mode).
constexpr auto retry_pause = std::chrono::milliseconds(2);
constexpr auto busy_timeout = std::chrono::milliseconds(CHAUM_STORE_BUSY_TIMEOUT_MS);

int store_code(int rc) {
    switch (rc & primary_code_mask) {
    case SQLITE_NOMEM:
        return TESSERA_ERR_NOMEM;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return CHAUM_STORE_ERR_NOT_A_STORE;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return CHAUM_STORE_ERR_BUSY;
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return CHAUM_STORE_ERR_UNREACHABLE;
    default:
        return CHAUM_STORE_ERR_BACKEND;
    }
}

// The store's code for the failed result |rc| of a call on |db|, with
// SQLite's explanation as the detail.
int failed(sqlite3 *db, int rc) {
    set_detail(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    return store_code(rc);
}

bool is_busy(int rc) {
    const int primary = rc & primary_code_mask;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Steps |stmt| once, trying again while other connections hold a lock it
// needs, up to the busy timeout.
int step_waiting(sqlite3_stmt *stmt) {
    const auto deadline = std::chrono::steady_clock::now() + busy_timeout;
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (!is_busy(rc) || std::chrono::steady_clock::now() >= deadline)
            return rc;
        sqlite3_reset(stmt);
        std::this_thread::sleep_for(retry_pause);
    }
}

int prepare(sqlite3 *db, const std::string &sql, stmt_ptr &out) {
    sqlite3_stmt *stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    out.reset(stmt);
    if (rc != SQLITE_OK)
        return TESSERA_FAIL(failed(db, rc));
    return 1;
}

// Runs a prepared statement to its first row (SQLITE_ROW) or its end
// (SQLITE_DONE), stored in *result. A statement that ended or failed is reset
// for its next run; one on a row is the caller's to reset once it is read.
int run(sqlite3 *db, sqlite3_stmt *stmt, int *result = nullptr) {
    const int rc = step_waiting(stmt);
    if (result != nullptr)
        *result = rc;
    if (rc == SQLITE_ROW)
        return 1;
    const int code = rc == SQLITE_DONE ? 1 : failed(db, rc);
    sqlite3_reset(stmt);
    if (code <= 0)
        return TESSERA_FAIL(code);
    return 1;
}

// Prepares |sql| into |stmt| and runs it to its first row; *step is
// SQLITE_ROW when there is one.
int query(sqlite3 *db, const std::string &sql, stmt_ptr &stmt, int *step) {
    const int rc = prepare(db, sql, stmt);
    if (rc <= 0)
        return rc;
    return run(db, stmt.get(), step);
}

int exec(sqlite3 *db, const std::string &sql) {
    stmt_ptr stmt;
    return query(db, sql, stmt, nullptr);
}

// Whether the file is a store (1), may become one (0: no application id and
// no tables), or is something else (CHAUM_STORE_ERR_NOT_A_STORE). One
// statement reads both, so that another process's claim and first table
// cannot fall in between.
int ownership(sqlite3 *db) {
    stmt_ptr stmt;
    int step = 0;
    const int rc = query(db,
                         "SELECT (SELECT application_id FROM pragma_application_id()),"
                         " (SELECT count(*) FROM sqlite_schema)",
                         stmt, &step);
    if (rc <= 0)
        return rc;
    const int app_id = sqlite3_column_int(stmt.get(), 0);
    const int tables = sqlite3_column_int(stmt.get(), 1);
    if (app_id == store_application_id)
        return 1;
    if (app_id != 0 || tables != 0) {
        set_detail("a database of something else");
        return TESSERA_FAIL(CHAUM_STORE_ERR_NOT_A_STORE);
    }
    return 0;
}

// Marks a new file as a store; of several processes at once, the first does
// and the others find it done.
int claim(sqlite3 *db) {
    int rc = ownership(db);
    if (rc != 0)
        return rc;
    rc = exec(db, "BEGIN IMMEDIATE");
    if (rc <= 0)
        return rc;
    rc = ownership(db);
    if (rc == 0)
        rc = exec(db, "PRAGMA application_id = " + std::to_string(store_application_id));
    if (rc <= 0) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return rc;
    }
    return exec(db, "COMMIT");
}

int use_wal(sqlite3 *db) {
    stmt_ptr stmt;
    int step = 0;
    const int rc = query(db, "PRAGMA journal_mode = WAL", stmt, &step);
    if (rc <= 0)
        return rc;
    const auto *mode = reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), 0));
    if (step != SQLITE_ROW || mode == nullptr || std::string(mode) != "wal") {
        set_detail("the database cannot use a write-ahead log");
        return TESSERA_FAIL(CHAUM_STORE_ERR_BACKEND);
    }
    return 1;
}

// The key's table name as an SQL identifier. (Appended, since gcc 12 at -O3
// warns wrongly about a string literal added before a temporary string.)
std::string quoted_table(id_view key_id) {
    std::string quoted(1, '"');
    quoted.append(table_name(key_id)).push_back('"');
    return quoted;
}

// The indexes of |tokens| in the order of their bytes, as SQLite compares
// blobs; equal tokens keep their order.
std::vector<std::size_t> sorted_order(const id_view *tokens, std::size_t count) {
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; i++)
        order[i] = i;
    const auto view = [tokens](std::size_t i) {
        return std::string_view(reinterpret_cast<const char *>(tokens[i].data), tokens[i].len);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return view(a) < view(b); });
    return order;
}

int bind_id(sqlite3 *db, sqlite3_stmt *stmt, id_view token) {
    const int rc =
        sqlite3_bind_blob(stmt, 1, token.data, static_cast<int>(token.len), SQLITE_STATIC);
    if (rc != SQLITE_OK)
        return TESSERA_FAIL(failed(db, rc));
    return 1;
}

// The statements of one key's table.
struct key_table {
    std::string key_id;
    stmt_ptr insert;
    stmt_ptr select;
};

class sqlite_backend final : public backend {
  public:
    explicit sqlite_backend(db_ptr db) : db_(std::move(db)) {}

    int prepare_transactions() {
        int rc = prepare(db_.get(), "BEGIN IMMEDIATE", begin_);
        if (rc > 0)
            rc = prepare(db_.get(), "COMMIT", commit_);
        if (rc > 0)
            rc = prepare(db_.get(), "ROLLBACK", rollback_);
        return rc;
    }

    int set_durability(int durability) override {
        const char *level = durability == CHAUM_STORE_DURABILITY_FULL ? "FULL" : "NORMAL";
        return exec(db_.get(), std::string("PRAGMA synchronous = ") + level);
    }

    int redeem(id_view key_id, id_view token_id) override {
        key_table *table = nullptr;
        const int rc = open_table(key_id, table);
        if (rc <= 0)
            return rc;
        return insert(*table, token_id);
    }

    int redeem_batch(id_view key_id, const id_view *tokens, std::size_t count,
                     unsigned char *accepted) override {
        key_table *table = nullptr;
        int rc = open_table(key_id, table);
        if (rc > 0)
            rc = run(db_.get(), begin_.get());
        // In the index's order the inserts walk the tree from one leaf to the
        // next; the copies of a token keep theirs, so the first one wins.
        const std::vector<std::size_t> order = sorted_order(tokens, count);
        if (rc <= 0)
            return rc;
        int total = 0;
        for (std::size_t k = 0; k < count && rc >= 0; k++) {
            const std::size_t i = order[k];
            rc = insert(*table, tokens[i]);
            accepted[i] = rc == 1 ? 1 : 0;
            total += accepted[i];
        }
        if (rc >= 0)
            rc = run(db_.get(), commit_.get());
        if (rc < 0) {
            sqlite3_step(rollback_.get());
            sqlite3_reset(rollback_.get());
            return rc;
        }
        return total;
    }

    int is_spent(id_view key_id, id_view token_id) override {
        key_table *table = tables_.find(key_id);
        if (table == nullptr) {
            int exists = 0;
            const int rc = table_exists(key_id, exists);
            if (rc <= 0)
                return rc;
            if (exists == 0)
                return 0;
            if (const int opened = open_table(key_id, table); opened <= 0)
                return opened;
        }
        int rc = bind_id(db_.get(), table->select.get(), token_id);
        if (rc <= 0)
            return rc;
        int step = 0;
        rc = run(db_.get(), table->select.get(), &step);
        if (rc <= 0)
            return rc;
        sqlite3_reset(table->select.get());
        return step == SQLITE_ROW ? 1 : 0;
    }

    int retire_key(id_view key_id) override {
        tables_.forget(key_id);
        return exec(db_.get(), std::string("DROP TABLE IF EXISTS ") + quoted_table(key_id));
    }

  private:
    int table_exists(id_view key_id, int &exists) {
        stmt_ptr stmt;
        int rc =
            prepare(db_.get(),
                    "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = ?1", stmt);
        if (rc <= 0)
            return rc;
        const std::string name = table_name(key_id);
        rc = sqlite3_bind_text(stmt.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (rc != SQLITE_OK)
            return TESSERA_FAIL(failed(db_.get(), rc));
        int step = 0;
        rc = run(db_.get(), stmt.get(), &step);
        if (rc <= 0)
            return rc;
        exists = sqlite3_column_int(stmt.get(), 0);
        return 1;
    }

    // The key's table, created when missing, and its statements.
    int open_table(id_view key_id, key_table *&out) {
        out = tables_.find(key_id);
        if (out != nullptr)
            return 1;
        const std::string quoted = quoted_table(key_id);
        key_table table{
            std::string(reinterpret_cast<const char *>(key_id.data), key_id.len), {}, {}};
        int rc = exec(db_.get(), "CREATE TABLE IF NOT EXISTS " + quoted +
                                     " (token BLOB PRIMARY KEY NOT NULL) WITHOUT ROWID");
        if (rc > 0)
            rc = prepare(db_.get(),
                         "INSERT INTO " + quoted + " (token) VALUES (?1) ON CONFLICT DO NOTHING",
                         table.insert);
        if (rc > 0)
            rc = prepare(db_.get(), "SELECT 1 FROM " + quoted + " WHERE token = ?1", table.select);
        if (rc <= 0)
            return rc;
        out = &tables_.add(std::move(table));
        return 1;
    }

    // 1 when the insert recorded the token, 0 when it was there already.
    int insert(key_table &table, id_view token_id) {
        sqlite3_stmt *stmt = table.insert.get();
        int rc = bind_id(db_.get(), stmt, token_id);
        if (rc > 0)
            rc = run(db_.get(), stmt);
        if (rc <= 0)
            return rc;
        return sqlite3_changes(db_.get()) == 1 ? 1 : 0;
    }

    db_ptr db_;
    stmt_ptr begin_, commit_, rollback_;
    table_cache<key_table> tables_;
};

int connect(const std::string &path, db_ptr &out) {
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, open_flags, nullptr);
    out.reset(db);
    if (rc != SQLITE_OK)
        return TESSERA_FAIL(failed(db, rc));
    sqlite3_extended_result_codes(db, 1);
    if (sqlite3_busy_timeout(db, CHAUM_STORE_BUSY_TIMEOUT_MS) != SQLITE_OK)
        return TESSERA_FAIL(failed(db, SQLITE_ERROR));
    return 1;
}

} // namespace

int open_sqlite(const location &where, std::unique_ptr<backend> &out) {
    db_ptr db;
    int rc = connect(where.target, db);
    if (rc <= 0)
        return rc;
    if (sqlite3_db_readonly(db.get(), "main") == 1) {
        set_detail("the file cannot be written");
        return TESSERA_FAIL(CHAUM_STORE_ERR_UNREACHABLE);
    }
    rc = claim(db.get());
    if (rc > 0)
        rc = use_wal(db.get());
    if (rc <= 0)
        return rc;
    auto made = std::make_unique<sqlite_backend>(std::move(db));
    rc = made->prepare_transactions();
    if (rc > 0)
        rc = made->set_durability(where.durability);
    if (rc <= 0)
        return rc;
    out = std::move(made);
    return 1;
}

} // namespace chaum_store_impl
