// SPDX-License-Identifier: Apache-2.0
#include "store_places.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <openssl/rand.h>
#include <unistd.h>

#ifdef CHAUM_TEST_POSTGRESQL
#include <libpq-fe.h>
#endif

#include "support/bytes.hpp"

namespace store_test {
namespace {

std::string env(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

[[noreturn]] void give_up(const char *why) {
    std::fprintf(stderr, "store tests: %s\n", why);
    std::abort();
}

} // namespace

std::vector<std::string> backends() {
#ifdef CHAUM_TEST_POSTGRESQL
    return {"sqlite", "postgresql"};
#else
    return {"sqlite"};
#endif
}

std::string server_url() {
    if (std::string url = env("CHAUM_TEST_PG_URL"); !url.empty())
        return url;
    const std::string dir = env("CHAUM_TEST_DIR");
    if (dir.empty())
        give_up("no test server: run through ctest, which starts one (CHAUM_TEST_DIR)");
    std::ifstream file(dir + "/postgresql/url");
    std::string url;
    if (!std::getline(file, url) || url.empty())
        give_up("the test server's URL file is missing; did its start fail?");
    return url;
}

std::string server_socket() {
    const std::string url = server_url();
    const std::size_t host = url.find("host=");
    if (host == std::string::npos)
        give_up("the test server's URL names no host");
    const std::size_t start = host + std::strlen("host=");
    return url.substr(start, url.find('&', start) - start);
}

std::string server_url_for(const std::string &database, const std::string &role) {
    return "postgresql:///" + database + "?host=" + server_socket() +
           "&user=" + (role.empty() ? "chaum" : role);
}

std::string fresh_name(const std::string &prefix) {
    std::string hex = test_support::to_hex(random_bytes(6));
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    // Unquoted names are lowercase on the server.
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return prefix + hex;
}

void exec_at(const std::string &url, const std::string &sql) {
#ifdef CHAUM_TEST_POSTGRESQL
    PGconn *conn = PQconnectdb(url.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        std::fprintf(stderr, "store tests: %s: %s", url.c_str(), PQerrorMessage(conn));
        give_up("cannot reach the test server");
    }
    PGresult *res = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(res);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        std::fprintf(stderr, "store tests: %s: %s", sql.c_str(), PQresultErrorMessage(res));
        give_up("a statement of the test's own failed");
    }
    PQclear(res);
    PQfinish(conn);
#else
    (void)url;
    (void)sql;
    give_up("this build has no PostgreSQL");
#endif
}

void server_exec(const std::string &sql, const std::string &database) {
    exec_at(server_url_for(database.empty() ? "postgres" : database), sql);
}

scratch_database::scratch_database() : name_(fresh_name("db_")) {
    server_exec("CREATE DATABASE " + name_);
}

scratch_database::~scratch_database() {
    drop();
}

void scratch_database::drop() const {
    server_exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
}

std::string scratch_database::url(const std::string &role) const {
    return server_url_for(name_, role);
}

std::string scratch_dir() {
    const std::string dir = env("CHAUM_TEST_DIR");
    return dir.empty() ? std::string("/tmp") : dir + "/tmp";
}

std::string fresh_location(const std::string &backend, const std::string &name) {
    if (backend == "postgresql")
        return server_url();
    static std::atomic<int> serial{0};
    const std::string path = scratch_dir() + "/" + name + "-" + std::to_string(getpid()) + "-" +
                             std::to_string(serial++) + ".db";
    for (const char *suffix : {"", "-wal", "-shm"})
        std::remove((path + suffix).c_str());
    return path;
}

bytes random_bytes(std::size_t n) {
    bytes out(n);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1)
        give_up("no random bytes");
    return out;
}

} // namespace store_test
