// SPDX-License-Identifier: Apache-2.0
// Group commit on many threads against the two ways it sits between: each
// token its own transaction (chaum_store_redeem on the same threads, each
// with a connection of its own, as verifiers without group commit do) and
// batches of 2048 from one thread (chaum_store_redeem_batch, the store's
// batched rate). Every thread redeems fresh 32-byte tokens one at a time and
// waits for each verdict (chaum_store_committer_redeem), through a committer
// of four connections (one for SQLite); and, as a server that never blocks
// on the store would, the same threads hand all of theirs over at once and
// are called back (chaum_store_committer_submit). The four take turns in
// each round.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <chaum/store.h>

#include "bench_stores.hpp"
#include "runners.hpp"
#include "token_pool.hpp"

namespace chaum_bench {
namespace {

constexpr unsigned caller_threads = 64;
constexpr unsigned server_connections = 4;
constexpr std::size_t group_round = 16384;
constexpr std::size_t single_round = 2048;
constexpr std::size_t batch_size = 2048;
constexpr std::size_t token_len = 32;
constexpr std::size_t ways = 4;

std::vector<bytes> fresh_tokens(std::size_t n) {
    const bytes all = random_bytes(n * token_len);
    std::vector<bytes> out;
    for (std::size_t i = 0; i < n; i++)
        out.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(i * token_len),
                         all.begin() + static_cast<std::ptrdiff_t>((i + 1) * token_len));
    return out;
}

// Runs |work(t, i)| for every i below |count|, spread over |threads| threads
// that each take the next i; false when any call returns false.
template <class Work>
bool on_threads(unsigned threads, std::size_t count, Work &&work) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> running;
    for (unsigned t = 0; t < threads; t++)
        running.emplace_back([&, t] {
            for (std::size_t i = next++; i < count; i = next++)
                if (!work(t, i))
                    ok = false;
        });
    for (std::thread &t : running)
        t.join();
    return ok;
}

struct committer_closer {
    void operator()(chaum_store_committer *c) const {
        chaum_store_committer_close(c);
    }
};
using committer_owner = std::unique_ptr<chaum_store_committer, committer_closer>;

committer_owner open_committer(const std::string &location) {
    chaum_store_committer *c = nullptr;
    int rc = chaum_store_committer_open(&c, location.c_str(), CHAUM_STORE_OPEN_CREATE,
                                        server_connections, nullptr);
    if (rc == 1)
        rc = chaum_store_committer_wait_ready(c, CHAUM_STORE_BUSY_TIMEOUT_MS);
    require_that("committer", rc == 1);
    return committer_owner(c);
}

bool grouped(chaum_store_committer *committer, const bytes &key, const std::vector<bytes> &tokens) {
    return on_threads(caller_threads, tokens.size(), [&](unsigned, std::size_t i) {
        return chaum_store_committer_redeem(committer, key.data(), key.size(), tokens[i].data(),
                                            tokens[i].size(), 0) == 1;
    });
}

// The verdicts still to come of tokens handed over without waiting.
class pending_verdicts {
  public:
    explicit pending_verdicts(std::size_t n) : left_(n) {}
    static void deliver(void *arg, int verdict) {
        auto *self = static_cast<pending_verdicts *>(arg);
        const std::lock_guard lock(self->mutex_);
        self->ok_ = self->ok_ && verdict == 1;
        if (--self->left_ == 0)
            self->done_.notify_one();
    }
    void refused() {
        deliver(this, 0);
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return left_ == 0; });
        return ok_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::size_t left_;
    bool ok_ = true;
};

bool submitted(chaum_store_committer *committer, const bytes &key,
               const std::vector<bytes> &tokens) {
    pending_verdicts verdicts(tokens.size());
    on_threads(caller_threads, tokens.size(), [&](unsigned, std::size_t i) {
        if (chaum_store_committer_submit(committer, key.data(), key.size(), tokens[i].data(),
                                         tokens[i].size(), 0, &pending_verdicts::deliver,
                                         &verdicts) != 1)
            verdicts.refused();
        return true;
    });
    return verdicts.wait();
}

bool one_by_one(const std::vector<store_owner> &stores, const bytes &key,
                const std::vector<bytes> &tokens) {
    return on_threads(caller_threads, tokens.size(), [&](unsigned t, std::size_t i) {
        return chaum_store_redeem(stores[t].get(), key.data(), key.size(), tokens[i].data(),
                                  tokens[i].size()) == 1;
    });
}

bool batched(chaum_store *store, const bytes &key, const std::vector<bytes> &tokens) {
    std::vector<chaum_store_id> ids;
    std::vector<unsigned char> accepted(batch_size);
    for (std::size_t at = 0; at < tokens.size(); at += batch_size) {
        ids.clear();
        for (std::size_t i = at; i < std::min(at + batch_size, tokens.size()); i++)
            ids.push_back({tokens[i].data(), tokens[i].size()});
        if (chaum_store_redeem_batch(store, key.data(), key.size(), ids.data(), ids.size(),
                                     accepted.data()) != static_cast<int>(ids.size()))
            return false;
    }
    return true;
}

void group_vs_single_and_batch(benchmark::State &state, const std::string &location) {
    const bytes key = random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
    std::vector<store_owner> stores;
    for (unsigned t = 0; t < caller_threads; t++)
        stores.push_back(open_store(location));
    committer_owner committer = open_committer(location);
    // The key's table before the first round, in each connection's cache.
    require_that("first batch", batched(stores[0].get(), key, fresh_tokens(batch_size)));
    std::vector<double> group_s, submitted_s, single_s, batch_s;
    std::size_t turn = 0;
    for (auto _ : state) {
        const std::vector<bytes> for_group = fresh_tokens(group_round),
                                 for_submitted = fresh_tokens(group_round),
                                 for_single = fresh_tokens(single_round),
                                 for_batch = fresh_tokens(group_round);
        bool ok = true;
        const auto timed = [&ok](std::vector<double> &times, auto &&run) {
            times.push_back(seconds_of([&] { ok = run() && ok; }));
        };
        for (std::size_t k = 0; k < ways; k++) {
            switch ((turn + k) % ways) {
            case 0:
                timed(group_s, [&] { return grouped(committer.get(), key, for_group); });
                break;
            case 1:
                timed(submitted_s, [&] { return submitted(committer.get(), key, for_submitted); });
                break;
            case 2:
                timed(single_s, [&] { return one_by_one(stores, key, for_single); });
                break;
            default:
                timed(batch_s, [&] { return batched(stores[0].get(), key, for_batch); });
            }
        }
        turn++;
        if (!ok) {
            state.SkipWithError("a redemption failed");
            return;
        }
    }
    const double group_rate = group_round / median_of(group_s);
    const double single_rate = single_round / median_of(single_s);
    const double batch_rate = group_round / median_of(batch_s);
    state.counters[op_rate_counter] = group_rate;
    state.counters[base_rate_counter] = batch_rate;
    state.counters[ratio_counter] = group_rate / batch_rate;
    state.counters["single/s"] = single_rate;
    state.counters["x single"] = group_rate / single_rate;
    state.counters["submitted/s"] = group_round / median_of(submitted_s);
    state.counters["threads"] = caller_threads;
}

void register_group(const char *name, const std::string &location) {
    benchmark::RegisterBenchmark(
        paired_name(name, "batch").c_str(),
        [location](benchmark::State &state) { group_vs_single_and_batch(state, location); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void register_group_benchmarks() {
    register_group("store_group_sqlite", sqlite_location("group", ""));
    const std::string server = server_url();
    if (!server.empty())
        register_group("store_group_postgresql", server);
}

const bool registered = (register_group_benchmarks(), true);

} // namespace
} // namespace chaum_bench
