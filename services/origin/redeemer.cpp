// SPDX-License-Identifier: Apache-2.0
// The origin's group committer: the start's check of the store, the log of
// its health, and the metrics of its groups.
#include "redeemer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "common/log.hpp"

namespace chaum_origin {

namespace {

namespace svc = chaum_service;
namespace metrics = chaum_service::metrics;

constexpr double nanoseconds_per_second = 1e9;
// Both capacities add up to the stack buffers that submit and note_group fill. snprintf cuts a
// longer text short, so a failure can be described without allocating.
constexpr std::size_t detail_capacity = 512;
constexpr std::size_t message_capacity = 128;

// Group sizes: powers of two up to the largest group.
std::vector<double> group_size_buckets() {
    // The bounds double from 1 and stop at the last power of two not above the default group: a
    // default of 100 would give 1, 2, 4 and so on to 64.
    std::vector<double> bounds;
    for (std::size_t size = 1; size <= CHAUM_STORE_COMMITTER_DEFAULT_GROUP; size *= 2)
        bounds.push_back(static_cast<double>(size));
    return bounds;
}

// Waits and commits: from 10 microseconds, since a group on a local disk
// commits in well under a millisecond, to 10 s, a store's timeout.
const std::vector<double> &store_time_buckets() {
    static const std::vector<double> bounds = {
        0.00001, 0.000025, 0.00005, 0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01,
        0.025,   0.05,     0.1,     0.25,   0.5,     1,      2.5,   5,      10};
    return bounds;
}

double seconds_of(std::uint64_t nanoseconds) {
    return static_cast<double>(nanoseconds) / nanoseconds_per_second;
}

// Maps a verdict code of the committer to what a handler is told. Only 1 accepts a token; a missed
// deadline and every other negative code except a retired key end as unavailable.
redeemed outcome_of(int code) {
    if (code == 1)
        return redeemed::accepted;
    if (code == 0)
        return redeemed::already_spent;
    return code == CHAUM_STORE_ERR_KEY_RETIRED ? redeemed::key_retired : redeemed::unavailable;
}

// A retired key is an answer from a store that works, so it does not count against the store's
// health.
bool is_failure(int code) {
    return code < 0 && code != CHAUM_STORE_ERR_KEY_RETIRED;
}

} // namespace

// Pointers to histograms reached through the registry, looked up once so that note_group need not
// search for them. The registry has to outlive their use.
struct redeemer::metrics_set {
    metrics::histogram *sizes = nullptr;
    metrics::histogram *waits = nullptr;
    metrics::histogram *commits = nullptr;
};

redeemer::redeemer(std::chrono::milliseconds deadline, metrics::registry &registry)
    : deadline_(deadline), metrics_(std::make_unique<metrics_set>()) {
    metrics_->sizes = &registry
                           .histograms("chaum_origin_store_group_tokens",
                                       "Tokens in each group the store recorded in one "
                                       "transaction, or that failed",
                                       {}, group_size_buckets())
                           .with({});
    metrics_->waits = &registry
                           .histograms("chaum_origin_store_group_wait_seconds",
                                       "Each group's wait, from its oldest token's arrival to "
                                       "the start of its transaction",
                                       {}, store_time_buckets())
                           .with({});
    metrics_->commits = &registry
                             .histograms("chaum_origin_store_commit_seconds",
                                         "Each group's transaction, from its start to its verdict",
                                         {}, store_time_buckets())
                             .with({});
    // Both gauges capture this and may be read before open() has filled committer_, when they give
    // 0. They must not be read once the redeemer is gone.
    registry.gauge("chaum_origin_store_tokens_waiting", "Tokens waiting for a group now", [this] {
        return committer_ ? static_cast<double>(committer_->stats().waiting) : 0.0;
    });
    registry.gauge(
        "chaum_origin_store_connections_up", "Connections to the store that are up", [this] {
            return committer_ ? static_cast<double>(committer_->stats().connections_up) : 0.0;
        });
}

redeemer::~redeemer() {
    // The committer waits for its groups and answers what still waits
    // before the metrics its hook writes go.
    committer_.reset();
}

std::unique_ptr<redeemer> redeemer::open(const redeemer_settings &settings,
                                         metrics::registry &registry) {
    // The redeemer comes before its committer because the group hook keeps a plain pointer to it.
    // The object is on the heap, so that pointer stays good when the unique_ptr is returned.
    std::unique_ptr<redeemer> made(new redeemer(settings.deadline, registry));
    chaum::store::group_committer::options how;
    how.on_group = [self = made.get()](const chaum_store_group_report &group) {
        self->note_group(group);
    };
    // The location goes to the log only in its redacted form, while the open below gets the full
    // one.
    const std::string where = chaum::store::redacted(settings.place.location);
    chaum::result<chaum::store::group_committer> opened =
        chaum::store::group_committer::open(settings.place.location, settings.connections, how,
                                            chaum::open_mode::existing, settings.place.transport);
    if (!opened) {
        svc::log::error("store: " + where + ": " + opened.error().message);
        return nullptr;
    }
    made->committer_.emplace(std::move(opened).value());
    const chaum::result<void> ready = made->committer_->wait_ready(settings.start_wait);
    if (ready)
        return made;
    const int code = ready.error().code;
    const std::string what = where + ": " + ready.error().message;
    // down_ is set directly, not through note_failure, so that this warning stands in for the
    // error line. The first group recorded then logs that the store is reachable again.
    if (code == CHAUM_STORE_ERR_UNREACHABLE || code == CHAUM_STORE_ERR_BUSY) {
        made->down_ = true;
        svc::log::warning("store not reachable yet, answering 503 until it is: " + what);
        return made;
    }
    // Any other code ends the start. Returning nullptr destroys the redeemer, whose destructor
    // closes the committer again.
    svc::log::error("store: " + what +
                    (code == CHAUM_STORE_ERR_NO_STORE ? " (chaum-token store init makes one)"
                     : code == CHAUM_STORE_ERR_INSECURE_TRANSPORT
                         ? " (--allow-insecure-transport accepts it)"
                         : ""));
    return nullptr;
}

bool redeemer::submit(chaum::byte_view key_id, chaum::byte_view token_id,
                      std::unique_ptr<verdict_handler> handler) noexcept {
    // Clamped to 1..UINT32_MAX. A timeout of 0 would mean no deadline to the committer, so 0 or a
    // negative value becomes 1 ms, and the upper bound keeps the cast from wrapping; 2000 passes
    // unchanged.
    const auto ms = static_cast<std::uint32_t>(std::min<std::chrono::milliseconds::rep>(
        std::max<std::chrono::milliseconds::rep>(deadline_.count(), 1), UINT32_MAX));
    // Set before the hand-over, since on_verdict may read it on another thread before the submit
    // call returns.
    handler->from_ = this;
    const int rc = chaum_store_committer_submit(committer_->native_handle(), key_id.data(),
                                                key_id.size(), token_id.data(), token_id.size(), ms,
                                                &on_verdict, handler.get());
    // The handler may already be answered and deleted here, so release() only gives up the pointer
    // and nothing may look at the object.
    if (rc > 0) {
        handler.release();
        return true;
    }
    char why[detail_capacity + message_capacity];
    std::snprintf(why, sizeof why, "%s: %s", chaum_store_error_message(rc), chaum_store_detail());
    note_failure(why);
    return false;
}

// The committer knows only a C function and a pointer, so the redeemer is found through the
// handler. It is read before pass, after which the handler may be gone.
void redeemer::on_verdict(void *arg, int code) noexcept {
    auto *handler = static_cast<verdict_handler *>(arg);
    redeemer &from = *handler->from_;
    from.note_verdict(code);
    from.relay_.pass(handler, outcome_of(code));
}

// Only missed deadlines are noted here, because the failure of a whole group has already been
// noted once by note_group.
void redeemer::note_verdict(int code) noexcept {
    if (code == CHAUM_STORE_ERR_DEADLINE)
        note_failure("no verdict within --store-deadline");
}

void redeemer::note_group(const chaum_store_group_report &group) noexcept {
    // Failed groups are observed too, so the histograms also show how long failing transactions
    // take.
    metrics_->sizes->observe(static_cast<double>(group.tokens));
    metrics_->waits->observe(seconds_of(group.wait_ns));
    metrics_->commits->observe(seconds_of(group.commit_ns));
    if (!is_failure(group.result)) {
        note_success();
        return;
    }
    // Before the group's verdicts, this thread's detail is still its own.
    char why[detail_capacity + message_capacity];
    std::snprintf(why, sizeof why, "%s: %s", chaum_store_error_message(group.result),
                  chaum_store_detail());
    note_failure(why);
}

void redeemer::note_failure(const char *why) noexcept {
    // Of several threads that fail together, only the one that turns the flag from false to true
    // logs. Relaxed order is enough, as the flag guards no other data.
    if (down_.exchange(true, std::memory_order_relaxed))
        return;
    // Building the string may throw, and an exception leaving this noexcept function would end the
    // process.
    try {
        svc::log::error(std::string("store unavailable: ") + why);
    } catch (...) {
        // Out of memory for a log line: the 503s still say it.
    }
}

void redeemer::note_success() noexcept {
    // The mirror of note_failure: after three failed groups and two good ones, the log has one
    // error and one info line.
    if (!down_.exchange(false, std::memory_order_relaxed))
        return;
    try {
        svc::log::info("store reachable again");
    } catch (...) {
    }
}

} // namespace chaum_origin
