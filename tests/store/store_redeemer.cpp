// SPDX-License-Identifier: Apache-2.0
// One redeemer process of the multi-process store tests: it redeems the
// tokens 0 to COUNT-1 of a key in an order of its own, one call each (or in
// batches), and writes the number of every token it was told "accepted" to
// its log the moment it is told, so that a process killed at any point has
// logged only what the store accepted.
//
//   store_redeemer redeem LOCATION KEYHEX COUNT SEED LOG [BATCH] [GOFILE]
//       prints "accepted A spent S"; SEED 0 keeps the numeric order; GOFILE
//       makes it wait until that file exists, so that all start at once.
//       With CHAUM_TEST_STOP_AFTER=N in the environment it stops itself
//       (SIGSTOP) once N tokens are logged (in the group mode once its
//       threads have no token in flight), so that a test can be sure to
//       kill it or take its server down mid-run
//   store_redeemer group LOCATION KEYHEX COUNT SEED LOG THREADS [GOFILE]
//       the same through group commit: THREADS threads take the tokens in
//       the process's order and redeem each through one committer
//       (chaum_store_committer_redeem) of up to four connections (one for
//       SQLite), so that their tokens are recorded in shared groups; the
//       first failure ends the process with it once every thread has
//       stopped
//   store_redeemer spent LOCATION KEYHEX COUNT
//       prints how many of the tokens are spent, recording nothing
//   store_redeemer logged LOCATION KEYHEX LOG
//       prints "logged L spent S": how many tokens LOG names, and how many
//       of them are spent
//   store_redeemer outlive LOCATION KEYHEX READYFILE GOFILE [THREADS]
//       redeems a token, makes READYFILE, waits for GOFILE (the server has
//       been restarted meanwhile), then redeems another on the same store
//       object and finds the first spent; with THREADS (above 0) the same
//       through one committer of one connection, which finds the first
//       spent by redeeming it again
//   store_redeemer hold LOCATION KEYHEX READYFILE GOFILE
//       takes, apart from the store, the lock a redemption of the key needs
//       (SQLite's write lock; PostgreSQL's lock on the key's table), makes
//       READYFILE, and keeps it until GOFILE exists
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#ifdef CHAUM_TEST_POSTGRESQL
#include <libpq-fe.h>
#endif

#include <chaum/store.h>

#include "support/bytes.hpp"
#include "support/store_names.hpp"

namespace {

using test_support::bytes;

constexpr int usage_status = 64;
constexpr int store_status = 69;
constexpr std::size_t token_id_len = 20;

// Token |n|: a fixed prefix, then n in 8 big-endian bytes.
bytes token_id(unsigned long n) {
    bytes id(token_id_len, 't');
    for (int i = 0; i < 8; i++)
        id[token_id_len - 1 - static_cast<std::size_t>(i)] =
            static_cast<unsigned char>(n >> (8 * i));
    return id;
}

int store_failure(const char *step, int rc) {
    std::fprintf(stderr, "store_redeemer: %s: %s (%s)\n", step, chaum_store_error_message(rc),
                 chaum_store_detail());
    return store_status;
}

void wait_for(const char *path) {
    struct stat st;
    while (stat(path, &st) != 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void make_file(const char *path) {
    close(open(path, O_WRONLY | O_CREAT, 0644));
}

void log_accepted(int fd, unsigned long n) {
    const std::string line = std::to_string(n) + "\n";
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        std::abort();
}

// The count of acceptances after which the process stops itself; none
// without CHAUM_TEST_STOP_AFTER.
unsigned long stop_after() {
    const char *text = std::getenv("CHAUM_TEST_STOP_AFTER");
    return text == nullptr ? 0 : std::stoul(text);
}

// The order in which a process redeems tokens 0 to |count| - 1: numeric
// for a |seed| of 0, else shuffled by it.
std::vector<unsigned long> token_order(unsigned long count, unsigned seed) {
    std::vector<unsigned long> order(count);
    for (unsigned long i = 0; i < count; i++)
        order[i] = i;
    if (seed != 0)
        std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    return order;
}

int redeem(chaum_store *s, const bytes &key, unsigned long count, unsigned seed, int log,
           std::size_t batch) {
    const unsigned long stop_at = stop_after();
    const std::vector<unsigned long> order = token_order(count, seed);
    unsigned long accepted = 0;
    for (std::size_t at = 0; at < order.size(); at += batch) {
        const std::size_t n = std::min(batch, order.size() - at);
        std::vector<bytes> ids;
        std::vector<chaum_store_id> refs;
        for (std::size_t i = 0; i < n; i++)
            ids.push_back(token_id(order[at + i]));
        for (const bytes &id : ids)
            refs.push_back({id.data(), id.size()});
        std::vector<unsigned char> answers(n);
        const int rc =
            n == 1 ? chaum_store_redeem(s, key.data(), key.size(), ids[0].data(), ids[0].size())
                   : chaum_store_redeem_batch(s, key.data(), key.size(), refs.data(), n,
                                              answers.data());
        if (rc < 0)
            return store_failure("redeem", rc);
        if (n == 1)
            answers[0] = static_cast<unsigned char>(rc);
        for (std::size_t i = 0; i < n; i++)
            if (answers[i] == 1) {
                log_accepted(log, order[at + i]);
                if (++accepted == stop_at)
                    raise(SIGSTOP);
            }
    }
    std::printf("accepted %lu spent %lu\n", accepted, count - accepted);
    return 0;
}

// Where the threads of the group mode stop the process once
// CHAUM_TEST_STOP_AFTER tokens are logged: each waits here before its next
// token, and the last one to arrive stops the process, which so stops with
// no token in flight and no transaction of its open, holding no lock that
// another redeemer waits for.
class stop_point {
  public:
    explicit stop_point(unsigned threads) : running_(threads) {}

    void ask() {
        const std::lock_guard lock(mutex_);
        asked_ = true;
    }
    void wait() {
        std::unique_lock lock(mutex_);
        if (!asked_ || stopped_)
            return;
        parked_++;
        stop_when_all_here();
        resumed_.wait(lock, [this] { return stopped_; });
    }
    void leave() {
        const std::lock_guard lock(mutex_);
        running_--;
        stop_when_all_here();
    }

  private:
    void stop_when_all_here() {
        if (!asked_ || stopped_ || parked_ < running_)
            return;
        raise(SIGSTOP);
        stopped_ = true;
        resumed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable resumed_;
    unsigned running_;
    unsigned parked_ = 0;
    bool asked_ = false;
    bool stopped_ = false;
};

constexpr unsigned max_connections = 4;
constexpr std::size_t group_tokens = 64;
constexpr std::uint32_t group_wait_us = 500;

int redeem_grouped(const std::string &location, const bytes &key, unsigned long count,
                   unsigned seed, int log, unsigned threads) {
    chaum_store_committer_options options;
    chaum_store_committer_options_init(&options);
    options.max_group = group_tokens;
    options.max_wait_us = group_wait_us;
    chaum_store_committer *committer = nullptr;
    int rc = chaum_store_committer_open(&committer, location.c_str(), CHAUM_STORE_OPEN_CREATE,
                                        std::min(threads, max_connections), &options);
    if (rc > 0)
        rc = chaum_store_committer_wait_ready(committer, CHAUM_STORE_BUSY_TIMEOUT_MS);
    if (rc <= 0) {
        chaum_store_committer_close(committer);
        return store_failure("open", rc);
    }
    const unsigned long stop_at = stop_after();
    const std::vector<unsigned long> order = token_order(count, seed);
    std::atomic<std::size_t> next{0};
    std::atomic<unsigned long> accepted{0};
    std::atomic<int> failure{1};
    stop_point stop(threads);
    const auto work = [&] {
        for (;;) {
            stop.wait();
            const std::size_t at = next++;
            if (at >= order.size() || failure.load() != 1)
                break;
            const bytes id = token_id(order[at]);
            const int verdict = chaum_store_committer_redeem(committer, key.data(), key.size(),
                                                             id.data(), id.size(), 0);
            if (verdict < 0) {
                int none = 1;
                if (failure.compare_exchange_strong(none, verdict))
                    std::fprintf(stderr, "store_redeemer: redeem: %s (%s)\n",
                                 chaum_store_error_message(verdict), chaum_store_detail());
                break;
            }
            if (verdict == 1) {
                log_accepted(log, order[at]);
                if (++accepted == stop_at)
                    stop.ask();
            }
        }
        stop.leave();
    };
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; t++)
        workers.emplace_back(work);
    for (std::thread &t : workers)
        t.join();
    chaum_store_committer_close(committer);
    if (failure.load() != 1)
        return store_status;
    std::printf("accepted %lu spent %lu\n", accepted.load(), count - accepted.load());
    return 0;
}

// Token ids of the outlive mode, apart from those of the other modes.
constexpr unsigned long outlive_first = 1ul << 40;

int outlive(chaum_store *s, const bytes &key, const char *ready, const char *go) {
    const bytes first = token_id(outlive_first), second = token_id(outlive_first + 1);
    int rc = chaum_store_redeem(s, key.data(), key.size(), first.data(), first.size());
    if (rc != 1)
        return store_failure("redeem before the restart", rc);
    make_file(ready);
    wait_for(go);
    rc = chaum_store_redeem(s, key.data(), key.size(), second.data(), second.size());
    if (rc != 1)
        return store_failure("redeem after the restart", rc);
    rc = chaum_store_is_spent(s, key.data(), key.size(), first.data(), first.size());
    if (rc != 1)
        return store_failure("the token of before the restart", rc);
    std::puts("reconnected");
    return 0;
}

int outlive_grouped(const std::string &location, const bytes &key, const char *ready,
                    const char *go) {
    const bytes first = token_id(outlive_first), second = token_id(outlive_first + 1);
    chaum_store_committer *committer = nullptr;
    int rc = chaum_store_committer_open(&committer, location.c_str(), CHAUM_STORE_OPEN_CREATE, 1,
                                        nullptr);
    if (rc > 0)
        rc = chaum_store_committer_wait_ready(committer, CHAUM_STORE_BUSY_TIMEOUT_MS);
    const char *step = "open";
    if (rc > 0) {
        step = "redeem before the restart";
        rc = chaum_store_committer_redeem(committer, key.data(), key.size(), first.data(),
                                          first.size(), 0);
    }
    if (rc == 1) {
        make_file(ready);
        wait_for(go);
        step = "redeem after the restart";
        rc = chaum_store_committer_redeem(committer, key.data(), key.size(), second.data(),
                                          second.size(), 0);
    }
    if (rc == 1) {
        step = "the token of before the restart";
        rc = chaum_store_committer_redeem(committer, key.data(), key.size(), first.data(),
                                          first.size(), 0) == 0
                 ? 1
                 : CHAUM_STORE_ERR_BACKEND;
    }
    chaum_store_committer_close(committer);
    if (rc != 1)
        return store_failure(step, rc);
    std::puts("reconnected");
    return 0;
}

int hold_sqlite(const std::string &path, const char *ready, const char *go) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "store_redeemer: hold: %s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return store_status;
    }
    make_file(ready);
    wait_for(go);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}

int hold(const std::string &location, const bytes &key, const char *ready, const char *go) {
    if (!location.starts_with("postgres"))
        return hold_sqlite(location, ready, go);
#ifdef CHAUM_TEST_POSTGRESQL
    PGconn *conn = PQconnectdb(location.c_str());
    PGresult *res =
        PQexec(conn, ("BEGIN; LOCK TABLE " + std::string(test_support::store_schema) + "." +
                      test_support::store_table_name(key) + " IN ACCESS EXCLUSIVE MODE")
                         .c_str());
    const bool held = PQresultStatus(res) == PGRES_COMMAND_OK;
    if (!held)
        std::fprintf(stderr, "store_redeemer: hold: %s", PQerrorMessage(conn));
    PQclear(res);
    if (held) {
        make_file(ready);
        wait_for(go);
    }
    PQfinish(conn);
    return held ? 0 : store_status;
#else
    (void)key;
    return usage_status;
#endif
}

int count_spent(chaum_store *s, const bytes &key, unsigned long count) {
    unsigned long spent = 0;
    for (unsigned long i = 0; i < count; i++) {
        const bytes id = token_id(i);
        const int rc = chaum_store_is_spent(s, key.data(), key.size(), id.data(), id.size());
        if (rc < 0)
            return store_failure("is_spent", rc);
        spent += static_cast<unsigned long>(rc);
    }
    std::printf("spent %lu\n", spent);
    return 0;
}

int count_logged(chaum_store *s, const bytes &key, const char *path) {
    std::FILE *log = std::fopen(path, "r");
    if (log == nullptr)
        return usage_status;
    unsigned long n = 0, logged = 0, spent = 0;
    int status = 0;
    while (status == 0 && std::fscanf(log, "%lu", &n) == 1) {
        const bytes id = token_id(n);
        const int rc = chaum_store_is_spent(s, key.data(), key.size(), id.data(), id.size());
        if (rc < 0)
            status = store_failure("is_spent", rc);
        logged++;
        spent += rc == 1 ? 1 : 0;
    }
    std::fclose(log);
    if (status == 0)
        std::printf("logged %lu spent %lu\n", logged, spent);
    return status;
}

} // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool redeeming = mode == "redeem" && argc >= 7;
    const bool grouping = mode == "group" && argc >= 8;
    const bool outliving = mode == "outlive" && (argc == 6 || argc == 7);
    const bool holding = mode == "hold" && argc == 6;
    const bool counting = (mode == "spent" || mode == "logged") && argc == 5;
    if (!redeeming && !grouping && !outliving && !holding && !counting) {
        std::fputs("usage: store_redeemer redeem LOCATION KEYHEX COUNT SEED LOG [BATCH] [GOFILE]\n"
                   "       store_redeemer group LOCATION KEYHEX COUNT SEED LOG THREADS [GOFILE]\n"
                   "       store_redeemer spent LOCATION KEYHEX COUNT\n"
                   "       store_redeemer logged LOCATION KEYHEX LOG\n"
                   "       store_redeemer outlive LOCATION KEYHEX READYFILE GOFILE [THREADS]\n"
                   "       store_redeemer hold LOCATION KEYHEX READYFILE GOFILE\n",
                   stderr);
        return usage_status;
    }
    const bytes key = test_support::hex(argv[3]);
    if (holding)
        return hold(argv[2], key, argv[4], argv[5]);
    if (outliving && argc == 7 && std::stoul(argv[6]) > 0)
        return outlive_grouped(argv[2], key, argv[4], argv[5]);
    if ((redeeming || grouping) && argc > 8)
        wait_for(argv[8]);
    if (grouping) {
        const int log = open(argv[6], O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log < 0)
            return usage_status;
        const unsigned threads = static_cast<unsigned>(std::stoul(argv[7]));
        const int status = redeem_grouped(argv[2], key, std::stoul(argv[4]),
                                          static_cast<unsigned>(std::stoul(argv[5])), log,
                                          threads == 0 ? 1 : threads);
        close(log);
        return status;
    }
    chaum_store *s = nullptr;
    if (const int rc = chaum_store_open(&s, argv[2], CHAUM_STORE_OPEN_CREATE); rc <= 0)
        return store_failure("open", rc);
    int status = 0;
    if (outliving) {
        status = outlive(s, key, argv[4], argv[5]);
    } else if (redeeming) {
        const int log = open(argv[6], O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log < 0)
            return usage_status;
        const std::size_t batch = argc > 7 ? std::stoul(argv[7]) : 1;
        status = redeem(s, key, std::stoul(argv[4]), static_cast<unsigned>(std::stoul(argv[5])),
                        log, batch == 0 ? 1 : batch);
        close(log);
    } else if (mode == "logged") {
        status = count_logged(s, key, argv[4]);
    } else {
        status = count_spent(s, key, std::stoul(argv[4]));
    }
    chaum_store_close(s);
    return status;
}
