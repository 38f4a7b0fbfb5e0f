// SPDX-License-Identifier: Apache-2.0
// The shared quota book on the store's quota counts.
#include "quota_store.hpp"

#ifdef CHAUM_ISSUER_QUOTA_STORE

#include <chaum/store.hpp>
#include <chaum/store_quota.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "common/log.hpp"

namespace chaum_issuer {

namespace {

namespace svc = chaum_service;

// Gives the issuer its quota book: the in-memory one when no location is set, else one that counts
// in a shared store. The shared book takes an idle connection for each operation, or opens one,
// and puts it back afterwards. Its mutex guards the idle list alone and is not held during store
// calls, so threads count side by side. A store failure makes take answer unavailable, while
// give_back and the periodic sweep leave the request's answer as it is.
constexpr std::int64_t sweep_interval_seconds = 60;

// Lets quota_ptr close its connection wherever it is dropped, including when the pool itself is
// destroyed.
struct quota_close {
    void operator()(chaum_store_quota *q) const {
        chaum_store_quota_close(q);
    }
};
using quota_ptr = std::unique_ptr<chaum_store_quota, quota_close>;

std::string store_failure(int code) {
    return chaum::detail::store_message(code);
}

// The counters of |who| for |client|: its own, and the attester's in all.
struct counters {
    // Room for both counters, of which the first count entries are set. They point into the
    // attester and the client text without copying, so a counters must not outlive either.
    chaum_store_quota_counter list[2]{};
    std::size_t count = 0;

    counters(const attester &who, std::string_view client) {
        const auto *scope = reinterpret_cast<const unsigned char *>(who.name.data());
        if (who.quota.tokens_per_client > 0)
            list[count++] = {scope,
                             who.name.size(),
                             reinterpret_cast<const unsigned char *>(client.data()),
                             client.size(),
                             who.quota.tokens_per_client,
                             who.quota.window_seconds};
        // The attester's total has a null key of length 0. The request handler refuses an empty
        // client when there is a per-client limit, so a client's counter does not arrive with an
        // empty key too.
        if (who.quota.tokens > 0)
            list[count++] = {scope, who.name.size(),  nullptr,
                             0,     who.quota.tokens, who.quota.window_seconds};
    }
};

class shared_quota final : public quota_book {
  public:
    explicit shared_quota(std::string location) : location_(std::move(location)) {}

    // Opens the first connection, so that a store that can never serve
    // stops the start.
    bool open_first(std::string &why) {
        quota_ptr first = connect(why);
        if (!first)
            return false;
        // Kept in the pool, so the first request uses this connection instead of opening another.
        idle_.push_back(std::move(first));
        return true;
    }

    quota_decision take(const attester &who, std::string_view client, std::uint64_t tokens,
                        std::int64_t now) override {
        if (!who.quota.limited())
            return {};
        std::string why;
        quota_ptr q = acquire(why);
        if (!q) {
            svc::log::error("quota store unavailable: " + why);
            // The 0 is not sent to the client: refusal_of puts its own delay in the answer for
            // this outcome.
            return {quota_outcome::unavailable, 0};
        }
        const counters c(who, client);
        std::int64_t retry_after = 0;
        const int rc = chaum_store_quota_take(q.get(), c.list, c.count, tokens, now, &retry_after);
        if (rc < 0)
            svc::log::error("quota not counted: " + store_failure(rc));
        // Runs before release, as it needs the connection, and after the take, whose result it
        // cannot change.
        sweep_if_due(q.get(), now);
        release(std::move(q));
        if (rc < 0)
            return {quota_outcome::unavailable, 0};
        // A negative result was handled above; 1 means counted, and anything else is a refusal
        // with the wait the store gave.
        return rc == 1 ? quota_decision{} : quota_decision{quota_outcome::over, retry_after};
    }

    void give_back(const attester &who, std::string_view client, std::uint64_t tokens,
                   std::int64_t now) override {
        if (!who.quota.limited())
            return;
        std::string why;
        quota_ptr q = acquire(why);
        // Giving back is best effort: without a connection the tokens stay counted, which errs
        // towards refusing too much and not towards issuing beyond the quota.
        if (!q)
            return;
        const counters c(who, client);
        const int rc = chaum_store_quota_give_back(q.get(), c.list, c.count, tokens, now);
        // Here 0 is reported as a failure too, whereas in take it is a plain refusal.
        if (rc <= 0)
            svc::log::warning("quota not given back: " + store_failure(rc));
        release(std::move(q));
    }

  private:
    quota_ptr connect(std::string &why) {
        chaum_store_quota *opened = nullptr;
        const int rc = chaum_store_quota_open(&opened, location_.c_str(), 0);
        if (rc <= 0) {
            // The location is redacted because this text is logged, and a PostgreSQL location can
            // hold a password.
            why = chaum::store::redacted(location_) + ": " + store_failure(rc);
            return nullptr;
        }
        return quota_ptr(opened);
    }

    quota_ptr acquire(std::string &why) {
        {
            // The inner block frees the lock before connect, so that a slow open does not hold up
            // other threads. The pool sets no limit of its own: it grows to the most connections
            // in use at one time.
            const std::lock_guard<std::mutex> hold(lock_);
            if (!idle_.empty()) {
                quota_ptr q = std::move(idle_.back());
                idle_.pop_back();
                return q;
            }
        }
        return connect(why);
    }

    void release(quota_ptr q) {
        const std::lock_guard<std::mutex> hold(lock_);
        idle_.push_back(std::move(q));
    }

    void sweep_if_due(chaum_store_quota *q, std::int64_t now) {
        std::int64_t due = next_sweep_.load(std::memory_order_relaxed);
        // When several threads find the sweep due, one wins the exchange and the others return.
        // The winner moves the time on before it sweeps: at now 1000 the next is due at 1060, even
        // if this one fails. The relaxed load is enough because the exchange checks the value
        // again.
        if (now < due || !next_sweep_.compare_exchange_strong(due, now + sweep_interval_seconds))
            return;
        std::uint64_t removed = 0;
        const int rc = chaum_store_quota_sweep(q, now, &removed);
        if (rc <= 0)
            svc::log::warning("quota rows not swept: " + store_failure(rc));
    }

    const std::string location_;
    std::mutex lock_;
    std::vector<quota_ptr> idle_;
    std::atomic<std::int64_t> next_sweep_{0};
};

} // namespace

std::unique_ptr<quota_book> make_quota_book(const std::string &location, std::string &why) {
    if (location.empty())
        return std::make_unique<memory_quota>();
    auto shared = std::make_unique<shared_quota>(location);
    if (!shared->open_first(why))
        return nullptr;
    return shared;
}

} // namespace chaum_issuer

#else

namespace chaum_issuer {

std::unique_ptr<quota_book> make_quota_book(const std::string &location, std::string &why) {
    if (location.empty())
        return std::make_unique<memory_quota>();
    // Refused with a reason instead of falling back to memory, where issuers meant to share a
    // quota would each count apart.
    why = "this build has no spent-token store library, so no shared quota";
    return nullptr;
}

} // namespace chaum_issuer

#endif
