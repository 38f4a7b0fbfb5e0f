// SPDX-License-Identifier: Apache-2.0
// The store's own place on a PostgreSQL server: the schema chaum_store of
// the connecting role and its tombstones' table, made on purpose, and the
// check that a relation the store is about to use is the store's own.
#include <string>
#include <string_view>
#include <vector>

#include "postgresql_impl.hpp"

namespace chaum_store_impl {
namespace {

// The lock under which processes create the schema, so that two creating it
// at once wait for each other: "CTS1", the key under which earlier versions
// created their tables. Any role may take an advisory lock; the store waits
// for it only up to its timeout.
constexpr std::string_view create_lock_key = "1129599793";
constexpr std::string_view create_lock =
    "the lock on creating the store (advisory lock 1129599793)";

// A relation's kind, persistence and owner, and whether it has a unique,
// immediate, valid index on exactly the column $3 of type bytea, with the
// type's default operator class: what ON CONFLICT relies on to keep a token
// once.
constexpr const char *relation_sql =
    "SELECT c.relkind::text, c.relpersistence::text, pg_get_userbyid(c.relowner)::text,"
    " current_user::text, c.relowner = (SELECT oid FROM pg_roles WHERE rolname = current_user),"
    " EXISTS (SELECT 1 FROM pg_index i"
    "  JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = i.indkey[0]"
    "  JOIN pg_opclass o ON o.oid = i.indclass[0]"
    "  WHERE i.indrelid = c.oid AND i.indisunique AND i.indimmediate AND i.indisvalid"
    "  AND i.indnatts = 1 AND i.indpred IS NULL AND i.indexprs IS NULL"
    "  AND a.attname = $3 AND a.atttypid = 'bytea'::regtype AND o.opcdefault)"
    " FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
    " WHERE n.nspname = $1 AND c.relname = $2";

std::string kind_problem(std::string_view kind) {
    if (kind == "v")
        return "is a view, not an ordinary table";
    if (kind == "m")
        return "is a materialized view, not an ordinary table";
    if (kind == "p")
        return "is a partitioned table, not an ordinary table";
    if (kind == "f")
        return "is a foreign table, not an ordinary table";
    return "is not an ordinary table";
}

int inspect_in(pg_session &session, std::string_view schema, std::string_view table,
               std::string_view column, relation_state &out) {
    out = relation_state();
    const std::string names[] = {std::string(schema), std::string(table), std::string(column)};
    const char *values[] = {names[0].c_str(), names[1].c_str(), names[2].c_str()};
    result_ptr res = session.exec_params(relation_sql, 3, values, nullptr, nullptr, text_format);
    if (!succeeded(res.get()))
        return TESSERA_FAIL(session.failed(res.get(), "the server's catalog"));
    if (PQntuples(res.get()) != 1)
        return 1;
    out.exists = true;
    const std::string_view kind = PQgetvalue(res.get(), 0, 0);
    const std::string_view persistence = PQgetvalue(res.get(), 0, 1);
    const std::string where = std::string(schema) + "." + std::string(table) + " ";
    if (kind != "r")
        out.why = where + kind_problem(kind);
    else if (std::string_view(PQgetvalue(res.get(), 0, 4)) != "t")
        out.why = where + "is owned by role " + PQgetvalue(res.get(), 0, 2) +
                  ", not by the connecting role " + PQgetvalue(res.get(), 0, 3);
    else if (persistence != "p")
        out.why = where + "is not a logged table, so a crash of the server would empty it";
    else if (std::string_view(PQgetvalue(res.get(), 0, 5)) != "t")
        out.why = where + "has no primary key or unique index on exactly its " +
                  std::string(column) + " column";
    out.own = out.why.empty();
    return 1;
}

// Whether the store's schema exists, and is the connecting role's.
int read_schema(pg_session &session, bool &exists, std::string &problem) {
    const std::string schema(store_schema);
    const char *values[] = {schema.c_str()};
    result_ptr res =
        session.exec_params("SELECT pg_get_userbyid(nspowner)::text, current_user::text,"
                            " nspowner = (SELECT oid FROM pg_roles WHERE rolname = current_user)"
                            " FROM pg_namespace WHERE nspname = $1",
                            1, values, nullptr, nullptr, text_format);
    if (!succeeded(res.get()))
        return TESSERA_FAIL(session.failed(res.get(), "the server's catalog"));
    exists = PQntuples(res.get()) == 1;
    problem.clear();
    if (exists && std::string_view(PQgetvalue(res.get(), 0, 2)) != "t")
        problem = "schema " + schema + " is owned by role " + PQgetvalue(res.get(), 0, 0) +
                  ", not by the connecting role " + PQgetvalue(res.get(), 0, 1);
    return 1;
}

// The store's schema and tombstones as they are: 1 when both are the
// store's own, else the code (not recorded) with the detail set.
int store_state(pg_session &session) {
    bool exists = false;
    std::string problem;
    int rc = read_schema(session, exists, problem);
    if (rc <= 0)
        return rc;
    if (!exists) {
        set_detailf("the database has no schema %.*s", static_cast<int>(store_schema.size()),
                    store_schema.data());
        return CHAUM_STORE_ERR_NO_STORE;
    }
    if (!problem.empty()) {
        set_detail(problem);
        return CHAUM_STORE_ERR_NOT_A_STORE;
    }
    relation_state tombstones;
    rc = inspect_relation(session, tombstone_table, key_column, tombstones);
    if (rc <= 0)
        return rc;
    if (!tombstones.exists) {
        set_detailf("schema %.*s holds no table %.*s", static_cast<int>(store_schema.size()),
                    store_schema.data(), static_cast<int>(tombstone_table.size()),
                    tombstone_table.data());
        return CHAUM_STORE_ERR_NO_STORE;
    }
    if (!tombstones.own) {
        set_detail(tombstones.why);
        return CHAUM_STORE_ERR_NOT_A_STORE;
    }
    return 1;
}

// Moves the key tables of an earlier version of the store, which kept them
// in the connection's current schema, into the store's schema: only tables
// of the connecting role with the store's shape, so that one planted by
// another role stays where it is, unused.
int adopt_old_tables(pg_session &session) {
    const std::string &old = session.old_schema();
    if (old.empty() || old == store_schema)
        return 1;
    const std::string schemas[] = {old, std::string(store_schema)};
    const char *values[] = {schemas[0].c_str(), schemas[1].c_str()};
    result_ptr res = session.exec_params(
        "SELECT c.relname::text FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
        " WHERE n.nspname = $1 AND c.relkind = 'r' AND c.relname ~ '^spent_[a-z2-7]+$'"
        " AND c.relowner = (SELECT oid FROM pg_roles WHERE rolname = current_user)"
        " AND NOT EXISTS (SELECT 1 FROM pg_class d JOIN pg_namespace m"
        "  ON m.oid = d.relnamespace WHERE m.nspname = $2 AND d.relname = c.relname)",
        2, values, nullptr, nullptr, text_format);
    if (!succeeded(res.get()))
        return TESSERA_FAIL(session.failed(res.get(), "the server's catalog"));
    for (int row = 0; row < PQntuples(res.get()); row++) {
        const std::string name = PQgetvalue(res.get(), row, 0);
        relation_state state;
        int rc = inspect_in(session, old, name, token_column, state);
        if (rc > 0 && state.own)
            rc = session.simple("ALTER TABLE " + quoted_identifier(old) + "." +
                                    quoted_identifier(name) + " SET SCHEMA " +
                                    quoted_identifier(store_schema),
                                "a lock on " + old + "." + name);
        if (rc <= 0)
            return rc;
    }
    return 1;
}

int make_store(pg_session &session, bool exclusive) {
    bool exists = false;
    std::string problem;
    relation_state tombstones;
    const std::string key(create_lock_key);
    const char *values[] = {key.c_str()};
    result_ptr locked = session.exec_params("SELECT pg_advisory_xact_lock($1::bigint)", 1, values,
                                            nullptr, nullptr, text_format);
    if (!succeeded(locked.get()))
        return TESSERA_FAIL(session.failed(locked.get(), create_lock));
    int rc = read_schema(session, exists, problem);
    if (rc > 0 && exists)
        rc = inspect_relation(session, tombstone_table, key_column, tombstones);
    if (rc <= 0)
        return rc;
    if (!problem.empty()) {
        set_detail(problem);
        return TESSERA_FAIL(CHAUM_STORE_ERR_NOT_A_STORE);
    }
    if (exclusive && tombstones.exists) {
        set_detail("the database holds a spent-token store already");
        return TESSERA_FAIL(CHAUM_STORE_ERR_EXISTS);
    }
    if (!exists)
        rc = session.simple("CREATE SCHEMA " + quoted_identifier(store_schema), create_lock);
    if (rc > 0 && !tombstones.exists)
        rc = session.simple("CREATE TABLE " + pg_qualified(tombstone_table) +
                                " (key_id bytea PRIMARY KEY,"
                                " retired_at timestamptz NOT NULL DEFAULT now())",
                            create_lock);
    if (rc > 0)
        rc = adopt_old_tables(session);
    return rc;
}

int create_store(pg_session &session, bool exclusive) {
    pg_transaction transaction(session);
    int rc = transaction.begin(create_lock);
    if (rc > 0)
        rc = make_store(session, exclusive);
    if (rc > 0)
        rc = transaction.commit(create_lock);
    return rc;
}

} // namespace

int inspect_relation(pg_session &session, std::string_view table, std::string_view column,
                     relation_state &out) {
    return inspect_in(session, store_schema, table, column, out);
}

int open_schema(pg_session &session, bool create, bool exclusive) {
    int rc = store_state(session);
    if (rc > 0 && exclusive) {
        set_detail("the database holds a spent-token store already");
        return TESSERA_FAIL(CHAUM_STORE_ERR_EXISTS);
    }
    if (rc > 0)
        return 1;
    if (!create || rc != CHAUM_STORE_ERR_NO_STORE)
        return TESSERA_FAIL(rc);
    rc = create_store(session, exclusive);
    if (rc > 0)
        rc = store_state(session);
    return rc > 0 ? 1 : TESSERA_FAIL(rc);
}

} // namespace chaum_store_impl
