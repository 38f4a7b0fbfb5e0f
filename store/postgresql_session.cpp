// SPDX-License-Identifier: Apache-2.0
// A PostgreSQL session of the store: statements sent and waited for under a
// deadline, the server's time limits set from the store's, and the server's
// failures turned into the store's codes.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <poll.h>

#include "postgresql_impl.hpp"

namespace chaum_store_impl {
namespace {

constexpr std::size_t sqlstate_class_len = 2;
constexpr std::size_t sqlstate_len = 5;
constexpr long ms_per_s = 1000;
// The client waits this much beyond the server's own limit, so that the
// server's message, which says what it waited for, arrives first.
constexpr auto answer_grace = std::chrono::seconds(5);
constexpr std::size_t hideable_secret_len = 4;

void ignore_notice(void *, const char *) {}

// The store's code for a SQL state.
int state_code(std::string_view state) {
    const std::string_view klass = state.substr(0, sqlstate_class_len);
    if (klass == "08" || state.starts_with("57P") || state == "53300" || state == "42501" ||
        state == "25006")
        return CHAUM_STORE_ERR_UNREACHABLE;
    if (state == "42703" || state == "42804" || state == "42P10" || state == "XX001" ||
        state == "XX002")
        return CHAUM_STORE_ERR_NOT_A_STORE;
    if (state == "40P01" || state == "40001" || state == "55P03" || state == "57014")
        return CHAUM_STORE_ERR_BUSY;
    if (state == "3F000" || state == "3D000")
        return CHAUM_STORE_ERR_NO_STORE;
    if (state == "53200")
        return TESSERA_ERR_NOMEM;
    if (klass == "53" || klass == "58")
        return CHAUM_STORE_ERR_IO;
    return CHAUM_STORE_ERR_BACKEND;
}

// A setting of the server in milliseconds (pg_settings keeps both time
// limits so), 0 for none.
long setting_ms(const PGresult *res, int column) {
    if (PQntuples(res) != 1 || PQgetisnull(res, 0, column))
        return 0;
    return std::strtol(PQgetvalue(res, 0, column), nullptr, 10);
}

// The lower of a limit the server or the URL set and the store's own.
long lower_limit(long set, long store) {
    return set > 0 && set < store ? set : store;
}

std::string seconds_text(long ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(ms) / ms_per_s);
    return text;
}

bool is_sqlstate(std::string_view text) {
    return text.size() == sqlstate_len && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
           });
}

// The server's SQL state in a verbose libpq message ("FATAL:  3D000: database
// ... does not exist"), taken out of |message| with the LOCATION line that
// verbosity adds, so that the message reads as libpq's default; empty for a
// failure of the client's own, which carries none.
std::string take_sqlstate(std::string &message) {
    constexpr std::string_view severity_end = ":  ";
    constexpr std::string_view location = "\nLOCATION:";
    std::string state;
    for (std::size_t at = message.find(severity_end); at != std::string::npos;
         at = message.find(severity_end, at + 1)) {
        const std::size_t code_at = at + severity_end.size();
        if (is_sqlstate(std::string_view(message).substr(code_at, sqlstate_len)) &&
            message.compare(code_at + sqlstate_len, 2, ": ") == 0) {
            state = message.substr(code_at, sqlstate_len);
            message.erase(code_at, sqlstate_len + 2);
            break;
        }
    }
    if (const std::size_t at = message.find(location); at != std::string::npos)
        message.erase(at, message.find('\n', at + 1) - at);
    return state;
}

} // namespace

bool succeeded(const PGresult *res) {
    const ExecStatusType status = PQresultStatus(res);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::string pg_qualified(std::string_view name) {
    return quoted_identifier(store_schema) + "." + quoted_identifier(name);
}

void pg_session::set_message_detail(std::string_view prefix, const char *message) {
    std::string text(prefix);
    text += message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    for (char &c : text)
        if (c == '\n' || c == '\t')
            c = ' ';
    for (const std::string &secret : secrets_) {
        if (secret.size() < hideable_secret_len)
            continue;
        for (std::size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at))
            text.replace(at, secret.size(), "***");
    }
    set_detail(text);
}

int pg_session::connect_failed() {
    std::string message = PQerrorMessage(conn_.get());
    const std::string state = take_sqlstate(message);
    set_message_detail("", message.c_str());
    return !state.empty() && state_code(state) == CHAUM_STORE_ERR_NO_STORE
               ? CHAUM_STORE_ERR_NO_STORE
               : CHAUM_STORE_ERR_UNREACHABLE;
}

std::string_view pg_session::sqlstate(const PGresult *res) {
    const char *state = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    return state != nullptr ? state : "";
}

int pg_session::failed(const PGresult *res, std::string_view waiting_for) {
    if (timed_out_) {
        set_detailf("the server did not answer within %d s while waiting for %.*s",
                    timeout_s_ + static_cast<int>(answer_grace.count()),
                    static_cast<int>(waiting_for.size()), waiting_for.data());
        return CHAUM_STORE_ERR_UNREACHABLE;
    }
    const std::string_view state = sqlstate(res);
    // Without a state the error is the client's own: the connection broke.
    if (PQstatus(conn_.get()) != CONNECTION_OK || state.empty()) {
        set_message_detail("", PQerrorMessage(conn_.get()));
        return CHAUM_STORE_ERR_UNREACHABLE;
    }
    const int code = state_code(state);
    const char *message = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
    if (code != CHAUM_STORE_ERR_BUSY) {
        set_message_detail("", message);
        return code;
    }
    // What ran out: the lock limit, the statement limit, or the patience
    // for deadlocks.
    std::string prefix = "waited ";
    if (state == "55P03" || state == "57014")
        prefix += seconds_text(state == "55P03" ? lock_ms_ : statement_ms_) + " s ";
    prefix += "for " + std::string(waiting_for) + ": ";
    set_message_detail(prefix, message);
    return code;
}

int pg_session::simple(const std::string &sql, std::string_view waiting_for) {
    result_ptr res = exec(sql);
    if (!succeeded(res.get()))
        return TESSERA_FAIL(failed(res.get(), waiting_for));
    return 1;
}

result_ptr pg_session::wait_result() {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s_) + answer_grace;
    result_ptr first_failure, last;
    for (;;) {
        while (PQisBusy(conn_.get()) != 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                timed_out_ = true;
                abandoned_ = true;
                return nullptr;
            }
            pollfd readable{PQsocket(conn_.get()), POLLIN, 0};
            if (poll(&readable, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
                abandoned_ = true;
                return nullptr;
            }
            // A connection that broke makes PQgetResult report it at once.
            if (PQconsumeInput(conn_.get()) == 0)
                break;
        }
        result_ptr res(PQgetResult(conn_.get()));
        if (!res)
            return first_failure ? std::move(first_failure) : std::move(last);
        if (!succeeded(res.get()) && !first_failure)
            first_failure = std::move(res);
        else
            last = std::move(res);
    }
}

void pg_session::rollback() noexcept {
    if (abandoned_ || PQtransactionStatus(conn_.get()) == PQTRANS_IDLE)
        return;
    if (PQsendQuery(conn_.get(), "ROLLBACK") != 0)
        const result_ptr ended = wait_result();
}

result_ptr pg_session::exec(const std::string &sql) {
    timed_out_ = false;
    if (PQsendQuery(conn_.get(), sql.c_str()) == 0)
        return nullptr;
    return wait_result();
}

result_ptr pg_session::exec_params(const std::string &sql, int count, const char *const *values,
                                   const int *lengths, const int *formats, int result_format) {
    timed_out_ = false;
    if (PQsendQueryParams(conn_.get(), sql.c_str(), count, nullptr, values, lengths, formats,
                          result_format) == 0)
        return nullptr;
    return wait_result();
}

result_ptr pg_session::exec_prepared(const std::string &name, int count, const char *const *values,
                                     const int *lengths, const int *formats, int result_format) {
    timed_out_ = false;
    if (PQsendQueryPrepared(conn_.get(), name.c_str(), count, values, lengths, formats,
                            result_format) == 0)
        return nullptr;
    return wait_result();
}

int pg_session::prepare(const std::string &name, const std::string &sql, int count,
                        const Oid *types, std::string_view waiting_for) {
    timed_out_ = false;
    result_ptr res;
    if (PQsendPrepare(conn_.get(), name.c_str(), sql.c_str(), count, types) != 0)
        res = wait_result();
    if (!succeeded(res.get()))
        return TESSERA_FAIL(failed(res.get(), waiting_for));
    return 1;
}

// The search path comes first and alone: until it is set, a function or
// operator of another role's schema could stand in for the catalog's.
int pg_session::set_up(int durability) {
    PQsetNoticeProcessor(conn_.get(), ignore_notice, nullptr);
    result_ptr res = exec("SELECT pg_catalog.current_schema(),"
                          " pg_catalog.set_config('search_path', 'pg_catalog, pg_temp', false)");
    if (!succeeded(res.get()))
        return TESSERA_FAIL(failed(res.get(), "the server to set up the session"));
    old_schema_ = PQntuples(res.get()) == 1 && PQgetisnull(res.get(), 0, 0) == 0
                      ? PQgetvalue(res.get(), 0, 0)
                      : "";
    res = exec("SELECT (SELECT setting FROM pg_settings WHERE name = 'statement_timeout'),"
               " (SELECT setting FROM pg_settings WHERE name = 'lock_timeout')");
    if (!succeeded(res.get()))
        return TESSERA_FAIL(failed(res.get(), "the server to set up the session"));
    const long store_ms = timeout_s_ * ms_per_s;
    statement_ms_ = lower_limit(setting_ms(res.get(), 0), store_ms);
    lock_ms_ = lower_limit(setting_ms(res.get(), 1), store_ms);
    const std::string statement = std::to_string(statement_ms_);
    const std::string lock = std::to_string(lock_ms_);
    const char *values[] = {statement.c_str(), lock.c_str()};
    res = exec_params("SELECT set_config('statement_timeout', $1, false),"
                      " set_config('lock_timeout', $2, false)",
                      2, values, nullptr, nullptr, text_format);
    if (!succeeded(res.get()))
        return TESSERA_FAIL(failed(res.get(), "the server to set up the session"));
    return set_durability(durability);
}

int pg_session::set_durability(int durability) {
    const char *level[] = {durability == CHAUM_STORE_DURABILITY_FULL ? "on" : "off"};
    result_ptr res = exec_params("SELECT set_config('synchronous_commit', $1, false)", 1, level,
                                 nullptr, nullptr, text_format);
    if (!succeeded(res.get()))
        return TESSERA_FAIL(failed(res.get(), "the server to set the durability"));
    durability_ = durability;
    return 1;
}

// A server that went away while the connection was idle has closed it,
// which shows as input waiting: that is found before a statement is sent, so
// that no redemption is left in doubt for it.
int pg_session::reconnect_if_lost() {
    if (!abandoned_ && PQstatus(conn_.get()) == CONNECTION_OK) {
        pollfd idle{PQsocket(conn_.get()), POLLIN, 0};
        if (poll(&idle, 1, 0) <= 0)
            return 1;
        if ((idle.revents & (POLLHUP | POLLERR)) == 0 && PQconsumeInput(conn_.get()) != 0 &&
            PQstatus(conn_.get()) == CONNECTION_OK)
            return 1;
    }
    abandoned_ = false;
    timed_out_ = false;
    PQreset(conn_.get());
    if (PQstatus(conn_.get()) != CONNECTION_OK) {
        set_message_detail("", PQerrorMessage(conn_.get()));
        return TESSERA_FAIL(CHAUM_STORE_ERR_UNREACHABLE);
    }
    const int rc = set_up(durability_);
    return rc <= 0 ? rc : 2;
}

} // namespace chaum_store_impl
