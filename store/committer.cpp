// SPDX-License-Identifier: Apache-2.0
// The group committer: a thread per connection that takes groups from the
// shared queue and records each in one batch, brings its connection back in
// the background when it is lost, and the committer's C interface.
#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>

#include "group_commit.hpp"
#include "store_impl.hpp"
#include "tessera_impl.hpp"

// The handle that C callers hold. Deleting it destroys impl, which stops and joins the threads.
struct chaum_store_committer {
    std::unique_ptr<chaum_store_impl::group_committer> impl;
};

namespace chaum_store_impl {
namespace {

// A connection that is down is tried again after the first pause, then
// twice as long each time, up to the last.
constexpr auto first_retry = std::chrono::milliseconds(10);
constexpr auto last_retry = std::chrono::seconds(1);
constexpr const char *closed_detail = "the committer closed before the token's group";
constexpr std::size_t detail_capacity = 512;

// A negative duration counts as 0, since the cast to unsigned would turn it into a huge number.
std::uint64_t nanoseconds(commit_clock::duration d) {
    return static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()));
}

// Fills the settings from the caller's options, or leaves them at their defaults when options is
// null. Unknown flags are refused rather than ignored, so a caller never believes that something
// unsupported is in force.
int check_settings(const chaum_store_committer_options *options, committer_settings &out) {
    out = committer_settings();
    if (options == nullptr)
        return 1;
    if ((options->flags & ~CHAUM_STORE_COMMITTER_HALT_ON_FAILURE) != 0)
        return TESSERA_FAIL(TESSERA_ERR_UNIMPLEMENTED);
    if (options->max_group == 0 || options->max_queue == 0)
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    if (options->max_group > CHAUM_STORE_MAX_BATCH ||
        options->max_wait_us > CHAUM_STORE_COMMITTER_MAX_WAIT_US)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    out.max_group = options->max_group;
    out.max_wait = std::chrono::microseconds(options->max_wait_us);
    out.max_queue = options->max_queue;
    out.halt_on_failure = (options->flags & CHAUM_STORE_COMMITTER_HALT_ON_FAILURE) != 0;
    out.on_group = options->on_group;
    out.on_group_arg = options->on_group_arg;
    return 1;
}

int check_connections(std::size_t count) {
    if (count == 0)
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    if (count > CHAUM_STORE_COMMITTER_MAX_CONNECTIONS)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    return 1;
}

// Answers a blocking caller: the verdict under the lock, so that the waiter
// cannot return and drop it before the notification is done.
struct blocking_answer {
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
    int verdict = 0;

    static void deliver(void *arg, int verdict) {
        auto *self = static_cast<blocking_answer *>(arg);
        const std::lock_guard lock(self->mutex);
        self->verdict = verdict;
        self->answered = true;
        self->done.notify_one();
    }
};

} // namespace

// One connection: its store (the caller's, or opened on its own thread and
// then its own), and what it needs to record a group, allocated before the
// first.
class group_committer::connection {
  public:
    // A lent store counts as up and already tried, so run() goes straight to taking groups, and it
    // is not closed here. Without one, the store is opened on the connection's thread. The queue,
    // settings and location are kept by reference and must outlive the connection.
    connection(token_queue &queue, const committer_settings &settings, unsigned index,
               chaum_store *lent, const std::string &location, int flags)
        : queue_(queue), settings_(settings), index_(index), store_(lent), owned_(lent == nullptr),
          location_(location), flags_(flags), up_(lent != nullptr), tried_(lent != nullptr) {
        // Room for the largest group is reserved up front, so that recording a group does not have
        // to grow these vectors.
        group_.tokens.reserve(settings.max_group);
        ids_.reserve(settings.max_group);
        accepted_.reserve(settings.max_group);
        verdicts_.reserve(settings.max_group);
        deliveries_.reserve(settings.max_group);
    }
    ~connection() {
        if (owned_)
            chaum_store_close(store_);
    }
    connection(const connection &) = delete;
    connection &operator=(const connection &) = delete;

    // The body of the connection's thread: it takes no group while its store is down, leaving
    // waiting tokens to other connections. It ends when bring_up or take returns false.
    void run() noexcept {
        for (;;) {
            if (!up_ && !bring_up())
                return;
            if (!queue_.take(group_))
                return;
            record();
        }
    }

  private:
    // Opens the store, or finds that its lost connection answers again,
    // pausing longer after each failure; false when the queue stops first.
    bool bring_up() {
        auto pause = std::chrono::duration_cast<commit_clock::duration>(first_retry);
        for (;;) {
            if (queue_.stopping())
                return false;
            // The first success in opening sets store_; after that, a lost connection is probed
            // through the same store instead of being opened anew. A lent store gets here only
            // after a loss, so it is only probed.
            const int rc = store_ == nullptr ? chaum_store_open(&store_, location_.c_str(), flags_)
                                             : probe_store(store_);
            // True just for the first attempt this connection makes, whether it succeeds or fails,
            // and passed to the queue with either result.
            const bool first = !std::exchange(tried_, true);
            if (rc > 0) {
                up_ = true;
                queue_.connection_up(first);
                return true;
            }
            queue_.connection_failed(rc, chaum_store_detail(), first);
            // The pause is spent in the queue rather than in a plain sleep, so that stopping cuts
            // it short.
            if (queue_.wait_unless_stopped(pause))
                return false;
            // The pauses run 10, 20, 40 and so on to 640 ms; the next would be 1280 ms and is held
            // at 1 s. Each new loss starts again at 10 ms.
            pause = std::min<commit_clock::duration>(pause * 2, last_retry);
        }
    }

    void record() {
        // The key of the first token is used for the whole batch, so take() must give groups that
        // are not empty and whose tokens share one key.
        const waiting_token &first = *group_.tokens.front();
        const std::size_t count = group_.tokens.size();
        ids_.clear();
        for (const token_ptr &token : group_.tokens)
            ids_.push_back({token->token(), token->token_len});
        accepted_.assign(count, 0);
        const commit_clock::time_point start = commit_clock::now();
        // One call records the whole group. It reports per token in accepted_, which was set to
        // zeros for exactly this group's size.
        const int rc = chaum_store_redeem_batch(store_, first.key_id.data(), first.key_id_len,
                                                ids_.data(), count, accepted_.data());
        const commit_clock::time_point end = commit_clock::now();
        // When the batch succeeds, each token gets its own flag: flags 1, 0, 1 become verdicts 1,
        // 0, 1. When it fails, all tokens of the group get the same negative code.
        verdicts_.clear();
        for (std::size_t i = 0; i < count; i++)
            verdicts_.push_back(rc >= 0 ? accepted_[i] : rc);
        // Only a connection that broke is down; a busy lock, a full disk or
        // a retired key is the group's, and the next group may fare better.
        const bool lost = rc == CHAUM_STORE_ERR_UNREACHABLE;
        // With up_ false, run() calls bring_up before it takes another group.
        up_ = !lost;
        // The report goes first, so that a caller who has its verdict finds
        // its group in whatever the hook keeps (histograms, counts).
        if (settings_.on_group != nullptr) {
            const chaum_store_group_report report{count, nanoseconds(start - group_.oldest),
                                                  nanoseconds(end - start), rc, index_};
            settings_.on_group(settings_.on_group_arg, &report);
        }
        queue_.answer(group_, {verdicts_.data(), rc, rc < 0 ? chaum_store_detail() : nullptr, lost},
                      deliveries_);
        // Lets go of the tokens now, since the wait for the next group may be long.
        group_.tokens.clear();
    }

    token_queue &queue_;
    const committer_settings &settings_;
    const unsigned index_;
    chaum_store *store_;
    const bool owned_;
    const std::string &location_;
    const int flags_;
    bool up_;
    // Whether a first attempt to reach the store has been made; unlike up_, it never goes back to
    // false.
    bool tried_;
    group group_;
    std::vector<chaum_store_id> ids_;
    std::vector<unsigned char> accepted_;
    std::vector<int> verdicts_;
    std::vector<delivery> deliveries_;
};

// The connections are given the members settings_ and location_, not the parameters of the same
// content, because they keep references that must last as long as their threads.
group_committer::group_committer(const committer_settings &settings, const std::string &location,
                                 int flags, std::vector<chaum_store *> stores, unsigned connections)
    : settings_(settings), location_(location),
      queue_(settings_, connections, static_cast<unsigned>(stores.size())) {
    // The first connections get the lent stores in order, and any beyond them get null and open
    // their own. The callers here pass either no stores or one for each connection.
    for (unsigned i = 0; i < connections; i++)
        connections_.push_back(std::make_unique<connection>(
            queue_, settings_, i, i < stores.size() ? stores[i] : nullptr, location_, flags));
}

group_committer::~group_committer() {
    stop();
}

// Returns once the threads are started, without waiting for any store to be opened.
int group_committer::start() {
    try {
        deadlines_ = std::thread([this] { queue_.run_deadlines(); });
        // Each thread holds a reference to an element of connections_, so that vector must not
        // change while the threads run.
        for (const std::unique_ptr<connection> &c : connections_)
            threads_.emplace_back([&c] { c->run(); });
    } catch (const std::system_error &) {
        // Threads that did start are stopped and joined here. The destructor calls stop() again
        // later, and the joinable() tests keep it from joining a thread twice.
        stop();
        set_detail("cannot start the committer's threads");
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    } catch (const std::bad_alloc &) {
        stop();
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    return 1;
}

// The order matters: the queue is stopped first so that the connection threads leave their loops,
// and a batch in progress is finished and answered before its thread is joined.
void group_committer::stop() {
    queue_.stop();
    for (std::thread &t : threads_)
        if (t.joinable())
            t.join();
    // With the connection threads joined, none of them can take a token any more while the rest
    // are answered as unreachable. The deadline thread is stopped last.
    queue_.finish(CHAUM_STORE_ERR_UNREACHABLE, closed_detail);
    queue_.stop_deadlines();
    if (deadlines_.joinable())
        deadlines_.join();
}

namespace {

// Both ways of opening a committer end here. The caller's pointer is written only once the threads
// run; on any failure the unique_ptr takes down what was built.
int make_committer(chaum_store_committer **committer, const committer_settings &settings,
                   const std::string &location, int flags, std::vector<chaum_store *> stores,
                   unsigned connections) {
    return guarded([&] {
        std::unique_ptr<chaum_store_committer> made(new (std::nothrow) chaum_store_committer);
        if (!made)
            return TESSERA_FAIL(TESSERA_ERR_NOMEM);
        made->impl = std::make_unique<group_committer>(settings, location, flags, std::move(stores),
                                                       connections);
        const int rc = made->impl->start();
        if (rc <= 0)
            return rc;
        *committer = made.release();
        return 1;
    });
}

} // namespace

} // namespace chaum_store_impl

using namespace chaum_store_impl;

extern "C" {

// Fills in the default limits; the remaining fields stay zero, so there is no flag and no hook.
void chaum_store_committer_options_init(chaum_store_committer_options *options) {
    if (options == nullptr)
        return;
    *options = chaum_store_committer_options{};
    options->max_group = CHAUM_STORE_COMMITTER_DEFAULT_GROUP;
    options->max_wait_us = CHAUM_STORE_COMMITTER_DEFAULT_WAIT_US;
    options->max_queue = CHAUM_STORE_COMMITTER_DEFAULT_QUEUE;
}

// Checks its arguments and starts the threads, which open the store themselves. Success therefore
// does not mean that the store was reached; chaum_store_committer_wait_ready is the call that
// waits for that. After a failure the caller's pointer is null, unless the pointer to it was
// itself null.
int chaum_store_committer_open(chaum_store_committer **committer, const char *location, int flags,
                               unsigned connections, const chaum_store_committer_options *options) {
    clear_detail();
    if (committer == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    *committer = nullptr;
    if (location == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    committer_settings settings;
    int rc = check_settings(options, settings);
    if (rc > 0)
        rc = check_connections(connections);
    if (rc <= 0)
        return rc;
    // Every connection opens the store, and again after a loss: a store
    // that must be new cannot be.
    constexpr int known_flags = CHAUM_STORE_OPEN_CREATE | CHAUM_STORE_OPEN_ALLOW_INSECURE_TRANSPORT;
    if ((flags & ~known_flags) != 0)
        return TESSERA_FAIL(TESSERA_ERR_UNIMPLEMENTED);
    return guarded([&] {
        chaum_store_impl::location where;
        if (parse_location(location, where) <= 0)
            return TESSERA_FAIL(CHAUM_STORE_ERR_LOCATION);
        // SQLite writes one transaction at a time: more connections would
        // only wait for each other's lock.
        const unsigned n = where.kind == store_kind::sqlite ? 1 : connections;
        return make_committer(committer, settings, location, flags, {}, n);
    });
}

// Runs the committer on stores the caller has already opened, one connection for each. They are
// never closed here, so the caller must keep them open until the committer is closed and close
// them afterwards.
int chaum_store_committer_use(chaum_store_committer **committer, chaum_store **stores, size_t count,
                              const chaum_store_committer_options *options) {
    clear_detail();
    if (committer == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    *committer = nullptr;
    if (stores == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    committer_settings settings;
    int rc = check_settings(options, settings);
    // The count is checked against the limit before it is narrowed to unsigned further down.
    if (rc > 0)
        rc = check_connections(count);
    if (rc <= 0)
        return rc;
    // Every store is checked before any thread starts, so a null one leaves nothing to undo.
    for (std::size_t i = 0; i < count; i++)
        if (stores[i] == nullptr)
            return TESSERA_FAIL(TESSERA_ERR_NULL);
    return guarded([&] {
        // The location stays empty because a connection with a lent store never opens one.
        return make_committer(committer, settings, "", 0,
                              std::vector<chaum_store *>(stores, stores + count),
                              static_cast<unsigned>(count));
    });
}

// Blocks until the threads are joined and the waiting tokens are answered; null is accepted. It
// must not be called from an on_group hook, which runs on a connection's thread: that thread would
// be joining itself.
int chaum_store_committer_close(chaum_store_committer *committer) {
    delete committer;
    return 1;
}

int chaum_store_committer_submit(chaum_store_committer *committer, const unsigned char *key_id,
                                 size_t key_id_len, const unsigned char *token_id,
                                 size_t token_id_len, uint32_t timeout_ms,
                                 chaum_store_verdict_fn done, void *arg) {
    clear_detail();
    if (committer == nullptr || done == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    // These checks also protect the copy below, where the key identifier goes into a buffer inside
    // the token without another test of its length.
    int rc = check_id(key_id, key_id_len, CHAUM_STORE_MAX_KEY_ID_LEN);
    if (rc > 0)
        rc = check_id(token_id, token_id_len, CHAUM_STORE_MAX_TOKEN_ID_LEN);
    if (rc <= 0)
        return rc;
    return guarded([&] {
        token_ptr token(new waiting_token);
        std::memcpy(token->key_id.data(), key_id, key_id_len);
        token->key_id_len = key_id_len;
        token->set_token(token_id, token_id_len);
        token->arrived = commit_clock::now();
        token->done = done;
        token->arg = arg;
        // Counted from the token's arrival. With timeout_ms 0 the queue is told that there is no
        // deadline, and this value equals the arrival time.
        const commit_clock::time_point deadline =
            token->arrived + std::chrono::milliseconds(timeout_ms);
        return committer->impl->queue().submit(token, timeout_ms > 0, deadline);
    });
}

int chaum_store_committer_redeem(chaum_store_committer *committer, const unsigned char *key_id,
                                 size_t key_id_len, const unsigned char *token_id,
                                 size_t token_id_len, uint32_t timeout_ms) {
    // Lives on this stack frame while another thread writes to it, so the function may not return
    // between a successful submit and the verdict.
    blocking_answer answer;
    const int rc =
        chaum_store_committer_submit(committer, key_id, key_id_len, token_id, token_id_len,
                                     timeout_ms, &blocking_answer::deliver, &answer);
    // A refused token gets no verdict, so waiting for one would never end.
    if (rc <= 0)
        return rc;
    std::unique_lock lock(answer.mutex);
    // The predicate covers a verdict that arrived before the wait began as well as spurious
    // wakeups.
    answer.done.wait(lock, [&] { return answer.answered; });
    if (answer.verdict >= 0)
        return answer.verdict;
    // The failure happened on another thread, so its detail has to be set again for this caller:
    // worded here for a deadline, otherwise copied from the last failure the queue kept, which may
    // be a later one than this token's.
    if (answer.verdict == CHAUM_STORE_ERR_DEADLINE) {
        set_detailf("no verdict within %u ms", timeout_ms);
    } else {
        char detail[detail_capacity];
        committer->impl->queue().last_failure(detail, sizeof detail);
        set_detail(detail);
    }
    return TESSERA_FAIL(answer.verdict);
}

int chaum_store_committer_wait_ready(chaum_store_committer *committer, uint32_t timeout_ms) {
    clear_detail();
    if (committer == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    return committer->impl->queue().wait_ready(std::chrono::milliseconds(timeout_ms));
}

int chaum_store_committer_get_stats(chaum_store_committer *committer,
                                    chaum_store_committer_stats *stats) {
    if (committer == nullptr || stats == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    committer->impl->queue().stats(*stats);
    return 1;
}

int chaum_store_committer_last_failure(chaum_store_committer *committer, char *detail,
                                       size_t detail_len) {
    // A null buffer is accepted only together with length 0.
    if (committer == nullptr || (detail == nullptr && detail_len > 0))
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    return committer->impl->queue().last_failure(detail, detail_len);
}

} // extern "C"
