// The PostgreSQL back end: one connection through libpq, a table per key,
// one round trip per redemption and one statement per batch.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <libpq-fe.h>
#include <poll.h>

#include "store_impl.hpp"
#include "tessera_impl.hpp"

namespace chaum_store_impl {
namespace {

using conn_ptr = std::unique_ptr<PGconn, tessera::free_with<PQfinish>>;
using result_ptr = std::unique_ptr<PGresult, tessera::free_with<PQclear>>;

// Type ids of bytea and bytea[] (pg_type.dat), for binary parameters.
constexpr Oid bytea_oid = 17;
constexpr Oid bytea_array_oid = 1001;
constexpr int binary_format = 1;
// The one lock under which processes create tables, so that two creating the
// same one wait for each other instead of one failing ("CTS1").
constexpr long long create_lock_key = 0x43545331;
// A server that never answers must not hold a verifier forever.
constexpr std::string_view default_connect_timeout = "connect_timeout=10";
constexpr std::size_t sqlstate_class_len = 2;

// The server's message, one line, as the detail.
void set_server_detail(const char *message) {
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    for (char &c : text)
        if (c == '\n' || c == '\t')
            c = ' ';
    set_detail(text);
}

// The store's code for a failed statement (|res| may be NULL) on |conn|.
int failed(PGconn *conn, const PGresult *res) {
    set_server_detail(res != nullptr ? PQresultErrorMessage(res) : PQerrorMessage(conn));
    const char *state = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    // Without a state the error is the client's own: the connection broke.
    if (PQstatus(conn) != CONNECTION_OK || state == nullptr)
        return CHAUM_STORE_ERR_UNREACHABLE;
    const std::string_view sqlstate = state != nullptr ? state : "";
    const std::string_view klass = sqlstate.substr(0, sqlstate_class_len);
    if (klass == "08" || sqlstate.starts_with("57P"))
        return CHAUM_STORE_ERR_UNREACHABLE;
    if (sqlstate == "42703" || sqlstate == "42804" || sqlstate == "42P10")
        return CHAUM_STORE_ERR_NOT_A_STORE;
    if (sqlstate == "40P01" || sqlstate == "55P03")
        return CHAUM_STORE_ERR_BUSY;
    if (sqlstate == "53200")
        return TESSERA_ERR_NOMEM;
    return CHAUM_STORE_ERR_BACKEND;
}

bool succeeded(const PGresult *res) {
    const ExecStatusType status = PQresultStatus(res);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// The URL libpq is given: the caller's, with a connect timeout unless it sets
// one.
std::string connection_url(const std::string &target) {
    if (target.find("connect_timeout=") != std::string::npos)
        return target;
    const char separator = target.find('?') == std::string::npos ? '?' : '&';
    return target + separator + std::string(default_connect_timeout);
}

void ignore_notice(void *, const char *) {}

// The binary form of a bytea[] of |tokens|: dimensions, element type, bounds,
// then each element's length and bytes.
std::string bytea_array(const id_view *tokens, std::size_t count) {
    constexpr std::size_t header_words = 5;
    constexpr std::size_t word = 4;
    std::size_t size = header_words * word;
    for (std::size_t i = 0; i < count; i++)
        size += word + tokens[i].len;
    std::string out(size, '\0');
    auto *at = reinterpret_cast<unsigned char *>(out.data());
    const std::uint32_t header[header_words] = {1, 0, bytea_oid, static_cast<std::uint32_t>(count),
                                                1};
    for (std::uint32_t value : header) {
        tessera::put_be32(at, value);
        at += word;
    }
    for (std::size_t i = 0; i < count; i++) {
        tessera::put_be32(at, static_cast<std::uint32_t>(tokens[i].len));
        std::memcpy(at + word, tokens[i].data, tokens[i].len);
        at += word + tokens[i].len;
    }
    return out;
}

// The names of one key's table and of its prepared statements.
struct key_table {
    std::string key_id;
    std::string insert;
    std::string insert_many;
    std::string select;
};

class postgresql_backend final : public backend {
  public:
    explicit postgresql_backend(conn_ptr conn) : conn_(std::move(conn)) {}

    int set_durability(int durability) override {
        const char *level = durability == CHAUM_STORE_DURABILITY_FULL ? "on" : "off";
        const int rc = simple(std::string("SET synchronous_commit TO ") + level);
        if (rc > 0)
            durability_ = durability;
        return rc;
    }

    int redeem(id_view key_id, id_view token_id) override {
        key_table *table = nullptr;
        const int rc = open_table(key_id, table);
        if (rc <= 0)
            return rc;
        result_ptr res = run_prepared(table->insert, token_id);
        if (!succeeded(res.get()))
            return TESSERA_FAIL(failed(conn_.get(), res.get()));
        return std::strcmp(PQcmdTuples(res.get()), "1") == 0 ? 1 : 0;
    }

    int redeem_batch(id_view key_id, const id_view *tokens, std::size_t count,
                     unsigned char *accepted) override {
        key_table *table = nullptr;
        const int rc = open_table(key_id, table);
        if (rc <= 0)
            return rc;
        const std::string array = bytea_array(tokens, count);
        const char *values[] = {array.data()};
        const int lengths[] = {static_cast<int>(array.size())};
        const int formats[] = {binary_format};
        result_ptr res(PQexecPrepared(conn_.get(), table->insert_many.c_str(), 1, values, lengths,
                                      formats, binary_format));
        if (!succeeded(res.get()))
            return TESSERA_FAIL(failed(conn_.get(), res.get()));
        return mark_returned(res.get(), tokens, count, accepted);
    }

    int is_spent(id_view key_id, id_view token_id) override {
        key_table *table = tables_.find(key_id);
        if (table == nullptr) {
            bool exists = false;
            int rc = table_exists(key_id, exists);
            if (rc <= 0)
                return rc;
            if (!exists)
                return 0;
            rc = open_table(key_id, table);
            if (rc <= 0)
                return rc;
        }
        result_ptr res = run_prepared(table->select, token_id);
        if (!succeeded(res.get()))
            return TESSERA_FAIL(failed(conn_.get(), res.get()));
        return PQntuples(res.get()) > 0 ? 1 : 0;
    }

    int retire_key(id_view key_id) override {
        const int rc = reconnect_if_lost();
        if (rc <= 0)
            return rc;
        forget(key_id);
        const std::string name = table_name(key_id);
        return simple("DROP TABLE IF EXISTS " + name);
    }

  private:
    // A connection lost since the last call (a restarted server) is opened
    // again once; its prepared statements are gone with it. A server that went
    // away while the connection was idle has closed it, which shows as input
    // waiting: that is found before a statement is sent, so that no
    // redemption is left in doubt for it.
    int reconnect_if_lost() {
        if (PQstatus(conn_.get()) == CONNECTION_OK && !closed_by_server())
            return 1;
        tables_.clear();
        PQreset(conn_.get());
        if (PQstatus(conn_.get()) != CONNECTION_OK)
            return TESSERA_FAIL(failed(conn_.get(), nullptr));
        return set_durability(durability_);
    }

    bool closed_by_server() {
        pollfd idle{PQsocket(conn_.get()), POLLIN, 0};
        if (poll(&idle, 1, 0) <= 0)
            return false;
        if ((idle.revents & (POLLHUP | POLLERR)) != 0)
            return true;
        return PQconsumeInput(conn_.get()) == 0 || PQstatus(conn_.get()) != CONNECTION_OK;
    }

    int simple(const std::string &sql) {
        result_ptr res(PQexec(conn_.get(), sql.c_str()));
        if (!succeeded(res.get()))
            return TESSERA_FAIL(failed(conn_.get(), res.get()));
        return 1;
    }

    result_ptr run_prepared(const std::string &name, id_view token_id) {
        const char *values[] = {reinterpret_cast<const char *>(token_id.data)};
        const int lengths[] = {static_cast<int>(token_id.len)};
        const int formats[] = {binary_format};
        return result_ptr(
            PQexecPrepared(conn_.get(), name.c_str(), 1, values, lengths, formats, binary_format));
    }

    int prepare(const std::string &name, const std::string &sql, Oid type) {
        const Oid types[] = {type};
        result_ptr res(PQprepare(conn_.get(), name.c_str(), sql.c_str(), 1, types));
        if (!succeeded(res.get()))
            return TESSERA_FAIL(failed(conn_.get(), res.get()));
        return 1;
    }

    void forget(id_view key_id) {
        key_table *table = tables_.find(key_id);
        if (table == nullptr)
            return;
        for (const std::string *name : {&table->insert, &table->insert_many, &table->select})
            result_ptr(PQexec(conn_.get(), ("DEALLOCATE " + *name).c_str()));
        tables_.forget(key_id);
    }

    int table_exists(id_view key_id, bool &exists) {
        int rc = reconnect_if_lost();
        if (rc <= 0)
            return rc;
        const std::string name = table_name(key_id);
        const char *values[] = {name.c_str()};
        result_ptr res(PQexecParams(conn_.get(), "SELECT to_regclass($1) IS NOT NULL", 1, nullptr,
                                    values, nullptr, nullptr, 0));
        if (!succeeded(res.get()))
            return TESSERA_FAIL(failed(conn_.get(), res.get()));
        exists = PQntuples(res.get()) == 1 && std::strcmp(PQgetvalue(res.get(), 0, 0), "t") == 0;
        return 1;
    }

    // The key's table, created when missing, and its prepared statements.
    int open_table(id_view key_id, key_table *&out) {
        int rc = reconnect_if_lost();
        if (rc <= 0)
            return rc;
        out = tables_.find(key_id);
        if (out != nullptr)
            return 1;
        bool exists = false;
        rc = table_exists(key_id, exists);
        if (rc <= 0)
            return rc;
        const std::string name = table_name(key_id);
        if (!exists) {
            rc = simple("BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(create_lock_key) +
                        "); CREATE TABLE IF NOT EXISTS " + name +
                        " (token bytea PRIMARY KEY); COMMIT");
            if (rc <= 0) {
                result_ptr(PQexec(conn_.get(), "ROLLBACK"));
                return rc;
            }
        }
        const std::string serial = std::to_string(++statements_);
        key_table table{std::string(reinterpret_cast<const char *>(key_id.data), key_id.len),
                        "chaum_insert_" + serial, "chaum_insert_many_" + serial,
                        "chaum_select_" + serial};
        rc = prepare(table.insert,
                     "INSERT INTO " + name + " (token) VALUES ($1) ON CONFLICT DO NOTHING",
                     bytea_oid);
        if (rc > 0)
            rc = prepare(table.insert_many,
                         "INSERT INTO " + name +
                             " (token) SELECT unnest($1) ON CONFLICT DO NOTHING RETURNING token",
                         bytea_array_oid);
        if (rc > 0)
            rc = prepare(table.select, "SELECT 1 FROM " + name + " WHERE token = $1", bytea_oid);
        if (rc <= 0)
            return rc;
        out = &tables_.add(std::move(table));
        return 1;
    }

    // Sets accepted[i] for the first copy of each token the statement
    // returned as inserted; returns how many.
    static int mark_returned(const PGresult *res, const id_view *tokens, std::size_t count,
                             unsigned char *accepted) {
        std::unordered_map<std::string_view, std::size_t> first;
        first.reserve(count);
        for (std::size_t i = count; i-- > 0;)
            first[std::string_view(reinterpret_cast<const char *>(tokens[i].data), tokens[i].len)] =
                i;
        const int rows = PQntuples(res);
        for (int row = 0; row < rows; row++) {
            const std::string_view token(PQgetvalue(res, row, 0),
                                         static_cast<std::size_t>(PQgetlength(res, row, 0)));
            const auto found = first.find(token);
            if (found != first.end())
                accepted[found->second] = 1;
        }
        return rows;
    }

    conn_ptr conn_;
    int durability_ = CHAUM_STORE_DURABILITY_FULL;
    unsigned statements_ = 0;
    table_cache<key_table> tables_;
};

} // namespace

int open_postgresql(const location &where, std::unique_ptr<backend> &out) {
    const std::string url = connection_url(where.target);
    char *why = nullptr;
    PQconninfoOption *options = PQconninfoParse(url.c_str(), &why);
    if (options == nullptr) {
        set_server_detail(why != nullptr ? why : "out of memory");
        const bool out_of_memory = why == nullptr;
        PQfreemem(why);
        return TESSERA_FAIL(out_of_memory ? TESSERA_ERR_NOMEM : CHAUM_STORE_ERR_LOCATION);
    }
    PQconninfoFree(options);
    conn_ptr conn(PQconnectdb(url.c_str()));
    if (!conn)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    if (PQstatus(conn.get()) != CONNECTION_OK)
        return TESSERA_FAIL(failed(conn.get(), nullptr));
    PQsetNoticeProcessor(conn.get(), ignore_notice, nullptr);
    auto made = std::make_unique<postgresql_backend>(std::move(conn));
    const int rc = made->set_durability(where.durability);
    if (rc <= 0)
        return rc;
    out = std::move(made);
    return 1;
}

} // namespace chaum_store_impl
