// SPDX-License-Identifier: Apache-2.0
// The origin's side of the spent-token store: a group committer
// (chaum::store::group_committer) that every worker thread hands its valid
// tokens to without waiting, so that tokens arriving together are recorded
// in one transaction and one durable commit, and no worker thread ever
// blocks on the store. Each token's verdict comes back through a callback
// on one of the committer's threads, at the latest at the deadline
// (--store-deadline), after which it is "unavailable".
//
// The store's health is in the log, once per change: "store unavailable:
// ..." when a group fails, a token is refused because no connection is up,
// or a verdict misses its deadline; "store reachable again" at the next
// group recorded. Verdicts are answered on a thread of the redeemer's own
// (verdict_relay.hpp), so that the committer's connections only record.
// The metrics (chaum_origin_store_*) give the groups' sizes,
// their waits and their commits as histograms, and the tokens waiting for a
// group and the connections up as gauges.
//
// Threads: submit may be called from any thread at once; handlers run on
// the relay's thread and must not block. The redeemer is made and
// destroyed on the main thread, the latter after the server has stopped
// (it waits for the groups being recorded).
#ifndef CHAUM_ORIGIN_REDEEMER_HPP
#define CHAUM_ORIGIN_REDEEMER_HPP

#include <chaum/store.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/metrics.hpp"
#include "verdict_relay.hpp"

namespace chaum_origin {

// Where the store is and how it may be reached.
struct store_place {
    std::string location;
    chaum::transport transport = chaum::transport::verified;
};

struct redeemer_settings {
    store_place place;
    unsigned connections = 1; // PostgreSQL; SQLite has one whatever this says
    std::chrono::milliseconds deadline{2000};
    // How long open() waits for a first connection, to tell a store that
    // does not exist (which stops the start) from one that is only down.
    std::chrono::milliseconds start_wait{500};
};

class redeemer {
  public:
    // open starts the committer and waits up to settings.start_wait for
    // the store: nullptr, logged, when the location can never serve (no
    // store there, a location that does not read, an insecure transport),
    // so that the start stops; a store that is down or silent is logged as
    // not reachable yet, and tried again in the background meanwhile.
    // |registry| gets the chaum_origin_store_* families.
    static std::unique_ptr<redeemer> open(const redeemer_settings &settings,
                                          chaum_service::metrics::registry &registry);

    // submit hands |token_id| of |key_id| to the next group: true when
    // taken, and |handler| (owned from now on) is then answered once with
    // the token's outcome, on the relay's thread, within the deadline
    // (possibly before submit returns); false when the store refused it at
    // once (no connection up, too many waiting), and |handler| is deleted
    // unanswered.
    bool submit(chaum::byte_view key_id, chaum::byte_view token_id,
                std::unique_ptr<verdict_handler> handler) noexcept;

    redeemer(const redeemer &) = delete;
    redeemer &operator=(const redeemer &) = delete;
    ~redeemer();

  private:
    struct metrics_set;

    redeemer(std::chrono::milliseconds deadline, chaum_service::metrics::registry &registry);

    // The committer's callback: |arg| is the token's verdict_handler.
    static void on_verdict(void *arg, int code) noexcept;
    void note_verdict(int code) noexcept;
    void note_group(const chaum_store_group_report &group) noexcept;
    // note_failure logs |why| when the log said the store was up.
    void note_failure(const char *why) noexcept;
    void note_success() noexcept;

    std::chrono::milliseconds deadline_;
    std::unique_ptr<metrics_set> metrics_;
    // Whether the log says the store is down, so that each change is
    // logged once.
    std::atomic<bool> down_{false};
    // Closed before the relay, whose handlers it passes the last verdicts.
    verdict_relay relay_;
    std::optional<chaum::store::group_committer> committer_;
};

} // namespace chaum_origin

#endif
