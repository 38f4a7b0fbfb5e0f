// SPDX-License-Identifier: Apache-2.0
/*
 * chaum_store for C++: the spent-token store of store.h behind an owner and
 * result values. Everything here is inline over the C calls; nothing throws,
 * except that std::vector reports exhausted memory as it always does.
 *
 *   chaum::store       owns one store connection (move-only); its destructor
 *                      closes it.
 *   chaum::redemption  what a redemption found: accepted or already spent.
 *   chaum::store::group_committer
 *                      owns a committer (chaum_store_committer, move-only):
 *                      many threads redeem through it at once, and it
 *                      records their tokens in shared groups; each caller
 *                      waits for its own verdict (redeem) or is called back
 *                      with it (submit).
 *
 * Ids are byte spans; results are chaum::result values (tessera.hpp) whose
 * error carries the code, a message and the failure site of this call
 * (tessera_thread_error since the call began). The message is the code's
 * text (chaum_store_error_message) followed by the back end's own
 * explanation (chaum_store_detail), e.g. "no store at this location: no such
 * file". WARNING: that message is the thread's, and stays valid only until
 * the thread's next failed call of this header; copy it to keep it.
 *
 *   auto spent = chaum::store::open("spent.db").value();
 *   if (verified && spent.redeem(key_id, serial).value() == chaum::redemption::accepted)
 *       serve();
 *
 * Threads: as for store.h. A store has one caller at a time; open one per
 * thread. A group committer takes any number of callers at once; its
 * callbacks run on its own threads, must return quickly and must not throw.
 *
 *   auto committer = chaum::store::group_committer::open(url, 4).value();
 *   committer.submit(key_id, serial, std::chrono::seconds(2), [](auto verdict) noexcept {
 *       answer(verdict.what == chaum::store::group_committer::outcome::accepted);
 *   });
 */
#ifndef CHAUM_STORE_HPP
#define CHAUM_STORE_HPP

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "store.h"
#include "tessera.hpp"

namespace chaum {

// Whether an accepted redemption survives a power cut (full) or only a crash
// of the process (normal): CHAUM_STORE_DURABILITY_*, store.h.
enum class durability : int {
    full = CHAUM_STORE_DURABILITY_FULL,
    normal = CHAUM_STORE_DURABILITY_NORMAL,
};

// What a redemption found: the token was not spent and now is, or it was.
enum class redemption { accepted, already_spent };

// How store::open finds its store (CHAUM_STORE_OPEN_*): one that exists, one
// created when missing, or one that must not exist yet.
enum class open_mode : int {
    existing = CHAUM_STORE_OPEN_EXISTING,
    create = CHAUM_STORE_OPEN_CREATE,
    create_new = CHAUM_STORE_OPEN_CREATE | CHAUM_STORE_OPEN_EXCLUSIVE,
};

// Whether a server reached over a network must show a verified certificate
// (store.h, Transport). WARNING: allow_insecure lets an impostor server make
// spent tokens redeemable.
enum class transport : int {
    verified = 0,
    allow_insecure = CHAUM_STORE_OPEN_ALLOW_INSECURE_TRANSPORT,
};

namespace detail {

// The code's text and the back end's detail, in the thread's buffer.
inline const char *store_message(int code) noexcept {
    constexpr std::size_t capacity = 640;
    thread_local char text[capacity];
    const char *detail = chaum_store_detail();
    const char *what = chaum_store_error_message(code);
    if (detail[0] == '\0')
        return what;
    // "key retired" needs no repeating before "key retired on ...".
    if (std::strncmp(detail, what, std::strlen(what)) == 0)
        std::snprintf(text, capacity, "%s", detail);
    else
        std::snprintf(text, capacity, "%s: %s", what, detail);
    return text;
}

inline chaum::error store_error(int code) noexcept {
    return chaum::detail::error_at_site(code, store_message(code));
}

} // namespace detail

// store owns one store connection (move-only); its destructor closes it
// (chaum_store_close).
class store {
  public:
    class group_committer;

    // The store at |location| (chaum_store_open): by default one that exists.
    static result<store> open(const std::string &location, open_mode mode = open_mode::existing,
                              transport over = transport::verified) {
        detail::begin_call();
        chaum_store *opened = nullptr;
        const int rc = chaum_store_open(&opened, location.c_str(),
                                        static_cast<int>(mode) | static_cast<int>(over));
        if (rc <= 0)
            return detail::store_error(rc);
        return store(opened);
    }

    ~store() {
        chaum_store_close(store_);
    }
    // Takes |other|'s connection, leaving |other| empty; assignment first
    // closes the connection held.
    store(store &&other) noexcept : store_(std::exchange(other.store_, nullptr)) {}
    store &operator=(store &&other) noexcept {
        if (this != &other) {
            chaum_store_close(store_);
            store_ = std::exchange(other.store_, nullptr);
        }
        return *this;
    }
    store(const store &) = delete;
    store &operator=(const store &) = delete;

    // Records |token_id| of |key_id| as spent unless it is already
    // (chaum_store_redeem).
    result<redemption> redeem(byte_view key_id, byte_view token_id) {
        detail::begin_call();
        const int rc = chaum_store_redeem(store_, detail::data_of(key_id), key_id.size(),
                                          detail::data_of(token_id), token_id.size());
        if (rc < 0)
            return detail::store_error(rc);
        return rc == 1 ? redemption::accepted : redemption::already_spent;
    }

    // Redeems |tokens| of |key_id| at once, all or none recorded
    // (chaum_store_redeem_batch); one answer per token, in order.
    result<std::vector<redemption>> redeem(byte_view key_id, std::span<const byte_view> tokens) {
        detail::begin_call();
        std::vector<chaum_store_id> ids(tokens.size());
        for (std::size_t i = 0; i < tokens.size(); i++)
            ids[i] = {detail::data_of(tokens[i]), tokens[i].size()};
        std::vector<unsigned char> accepted(tokens.size());
        const int rc = chaum_store_redeem_batch(store_, detail::data_of(key_id), key_id.size(),
                                                ids.data(), ids.size(), accepted.data());
        if (rc < 0)
            return detail::store_error(rc);
        std::vector<redemption> out(tokens.size());
        for (std::size_t i = 0; i < tokens.size(); i++)
            out[i] = accepted[i] == 1 ? redemption::accepted : redemption::already_spent;
        return out;
    }

    // Whether |token_id| of |key_id| is recorded (chaum_store_is_spent).
    result<bool> is_spent(byte_view key_id, byte_view token_id) {
        detail::begin_call();
        const int rc = chaum_store_is_spent(store_, detail::data_of(key_id), key_id.size(),
                                            detail::data_of(token_id), token_id.size());
        if (rc < 0)
            return detail::store_error(rc);
        return rc == 1;
    }

    // How many tokens of |key_id| are spent (chaum_store_count_spent).
    result<std::uint64_t> count_spent(byte_view key_id) {
        detail::begin_call();
        std::uint64_t count = 0;
        const int rc =
            chaum_store_count_spent(store_, detail::data_of(key_id), key_id.size(), &count);
        if (rc <= 0)
            return detail::store_error(rc);
        return count;
    }

    // Retires |key_id| for good (chaum_store_retire_key): its table goes,
    // and its tokens are refused from then on. The number of spent tokens
    // dropped; 0 also for a key retired before.
    result<std::uint64_t> retire_key(byte_view key_id) {
        detail::begin_call();
        std::uint64_t dropped = 0;
        const int rc =
            chaum_store_retire_key(store_, detail::data_of(key_id), key_id.size(), &dropped);
        if (rc < 0)
            return detail::store_error(rc);
        return dropped;
    }

    // When |key_id| was retired, in seconds since 1970 (UTC), or nothing
    // (chaum_store_retired_at).
    result<std::optional<std::int64_t>> retired_at(byte_view key_id) {
        detail::begin_call();
        std::int64_t when = 0;
        const int rc =
            chaum_store_retired_at(store_, detail::data_of(key_id), key_id.size(), &when);
        if (rc < 0)
            return detail::store_error(rc);
        return rc == 1 ? std::optional<std::int64_t>(when) : std::nullopt;
    }

    // Switches the store's later redemptions to |level|, whatever its
    // location said (chaum_store_set_durability).
    result<void> set_durability(durability level) {
        detail::begin_call();
        return status(chaum_store_set_durability(store_, static_cast<int>(level)));
    }

    // |location| with its passwords hidden, for messages
    // (chaum_store_redact_location).
    static std::string redacted(const std::string &location) {
        const int len = chaum_store_redact_location(location.c_str(), nullptr, 0);
        if (len <= 0)
            return {};
        std::string out(static_cast<std::size_t>(len) + 1, '\0');
        chaum_store_redact_location(location.c_str(), out.data(), out.size());
        out.resize(static_cast<std::size_t>(len));
        return out;
    }

    // The C object, for calls of store.h; the store keeps owning it.
    chaum_store *native_handle() const noexcept {
        return store_;
    }

  private:
    explicit store(chaum_store *opened) noexcept : store_(opened) {}

    static result<void> status(int rc) {
        if (rc > 0)
            return {};
        return detail::store_error(rc);
    }

    chaum_store *store_ = nullptr;
};

// Many threads' single tokens recorded in shared groups (store.h, Group
// commit): blocking with redeem, or called back with submit.
class store::group_committer {
  public:
    // What became of one token.
    enum class outcome { accepted, already_spent, key_retired, unavailable };
    // The outcome, and the C verdict behind it: 1, 0,
    // CHAUM_STORE_ERR_KEY_RETIRED, or why it is unavailable
    // (chaum_store_error_message gives its text).
    struct verdict {
        outcome what; // what became of the token
        int code;     // the C verdict
    };
    // How groups are gathered (chaum_store_committer_options).
    struct options {
        std::size_t max_group = CHAUM_STORE_COMMITTER_DEFAULT_GROUP; // most tokens in a group
        // Longest a group waits for more after its oldest token.
        std::chrono::microseconds max_wait{CHAUM_STORE_COMMITTER_DEFAULT_WAIT_US};
        std::size_t max_queue = CHAUM_STORE_COMMITTER_DEFAULT_QUEUE; // most tokens waiting
        bool halt_on_failure = false; // CHAUM_STORE_COMMITTER_HALT_ON_FAILURE
        // Called after each group's transaction, before its tokens are
        // answered, on the committer's threads.
        std::function<void(const chaum_store_group_report &)> on_group;
    };

    // |connections| connections to |location|, opened in the background
    // (chaum_store_committer_open); wait_ready waits for them.
    static result<group_committer> open(const std::string &location, unsigned connections) {
        return open(location, connections, options());
    }
    static result<group_committer> open(const std::string &location, unsigned connections,
                                        const options &how, open_mode mode = open_mode::existing,
                                        transport over = transport::verified) {
        detail::begin_call();
        group_committer made(how);
        const chaum_store_committer_options c = made.c_options(how);
        const int rc = chaum_store_committer_open(&made.committer_, location.c_str(),
                                                  static_cast<int>(mode) | static_cast<int>(over),
                                                  connections, &c);
        if (rc <= 0)
            return detail::store_error(rc);
        return made;
    }

    // A connection each for |stores|, which it then owns and closes after
    // itself (chaum_store_committer_use); on failure they are closed.
    static result<group_committer> adopt(std::vector<store> stores) {
        return adopt(std::move(stores), options());
    }
    static result<group_committer> adopt(std::vector<store> stores, const options &how) {
        detail::begin_call();
        group_committer made(how);
        std::vector<chaum_store *> handles;
        for (const store &s : stores)
            handles.push_back(s.native_handle());
        const chaum_store_committer_options c = made.c_options(how);
        const int rc =
            chaum_store_committer_use(&made.committer_, handles.data(), handles.size(), &c);
        if (rc <= 0)
            return detail::store_error(rc);
        made.stores_ = std::move(stores);
        return made;
    }

    ~group_committer() {
        chaum_store_committer_close(committer_);
    }
    // Takes |other|'s committer, leaving |other| empty; assignment first
    // closes the committer held.
    group_committer(group_committer &&other) noexcept
        : committer_(std::exchange(other.committer_, nullptr)), hook_(std::move(other.hook_)),
          stores_(std::move(other.stores_)) {}
    group_committer &operator=(group_committer &&other) noexcept {
        if (this != &other) {
            chaum_store_committer_close(committer_);
            committer_ = std::exchange(other.committer_, nullptr);
            hook_ = std::move(other.hook_);
            stores_ = std::move(other.stores_);
        }
        return *this;
    }
    group_committer(const group_committer &) = delete;
    group_committer &operator=(const group_committer &) = delete;

    // Redeems |token_id| of |key_id| in the next group and waits for its
    // verdict, at most |deadline| when that is above 0
    // (chaum_store_committer_redeem).
    verdict redeem(byte_view key_id, byte_view token_id,
                   std::chrono::milliseconds deadline = std::chrono::milliseconds(0)) {
        detail::begin_call();
        return verdict_of(chaum_store_committer_redeem(committer_, detail::data_of(key_id),
                                                       key_id.size(), detail::data_of(token_id),
                                                       token_id.size(), milliseconds(deadline)));
    }

    // Hands |token_id| of |key_id| over without waiting
    // (chaum_store_committer_submit): |done| is then called once with its
    // verdict, on one of the committer's threads, at most |deadline| later
    // when that is above 0. An error says why it was refused, and |done| is
    // not called.
    template <class Done>
    result<void> submit(byte_view key_id, byte_view token_id, std::chrono::milliseconds deadline,
                        Done &&done) {
        using held = std::decay_t<Done>;
        static_assert(std::is_nothrow_invocable_v<held &, verdict>,
                      "a committer's callback must not throw");
        detail::begin_call();
        held *callback = new (std::nothrow) held(std::forward<Done>(done));
        if (callback == nullptr)
            return detail::store_error(TESSERA_ERR_NOMEM);
        const int rc = chaum_store_committer_submit(
            committer_, detail::data_of(key_id), key_id.size(), detail::data_of(token_id),
            token_id.size(), milliseconds(deadline), &call_once<held>, callback);
        if (rc <= 0) {
            delete callback;
            return detail::store_error(rc);
        }
        return {};
    }

    // The same, with the verdict in a future: at once when it was refused.
    std::future<verdict> submit(byte_view key_id, byte_view token_id,
                                std::chrono::milliseconds deadline) {
        detail::begin_call();
        auto promise = std::make_unique<std::promise<verdict>>();
        std::future<verdict> answer = promise->get_future();
        const int rc = chaum_store_committer_submit(
            committer_, detail::data_of(key_id), key_id.size(), detail::data_of(token_id),
            token_id.size(), milliseconds(deadline), &fulfil, promise.get());
        if (rc <= 0)
            promise->set_value(verdict_of(rc));
        else
            promise.release();
        return answer;
    }

    // Waits up to |timeout| for a connection to be up
    // (chaum_store_committer_wait_ready).
    result<void> wait_ready(std::chrono::milliseconds timeout) {
        detail::begin_call();
        const int rc = chaum_store_committer_wait_ready(committer_, milliseconds(timeout));
        if (rc <= 0)
            return detail::store_error(rc);
        return {};
    }

    // What it has done and holds (chaum_store_committer_get_stats).
    chaum_store_committer_stats stats() const {
        chaum_store_committer_stats out{};
        chaum_store_committer_get_stats(committer_, &out);
        return out;
    }

    // The C object, for calls of store.h; the committer keeps owning it.
    chaum_store_committer *native_handle() const noexcept {
        return committer_;
    }

  private:
    using hook = std::function<void(const chaum_store_group_report &)>;

    explicit group_committer(const options &how)
        : hook_(how.on_group ? std::make_unique<hook>(how.on_group) : nullptr) {}

    chaum_store_committer_options c_options(const options &how) const {
        chaum_store_committer_options c;
        chaum_store_committer_options_init(&c);
        c.max_group = how.max_group;
        const auto wait_us = how.max_wait.count();
        c.max_wait_us = wait_us <= 0           ? 0
                        : wait_us > UINT32_MAX ? UINT32_MAX
                                               : static_cast<std::uint32_t>(wait_us);
        c.max_queue = how.max_queue;
        c.flags = how.halt_on_failure ? CHAUM_STORE_COMMITTER_HALT_ON_FAILURE : 0;
        if (hook_) {
            c.on_group = &report;
            c.on_group_arg = hook_.get();
        }
        return c;
    }

    static std::uint32_t milliseconds(std::chrono::milliseconds d) noexcept {
        return d.count() <= 0            ? 0
               : d.count() >= UINT32_MAX ? UINT32_MAX
                                         : static_cast<std::uint32_t>(d.count());
    }

    static verdict verdict_of(int code) noexcept {
        if (code == 1)
            return {outcome::accepted, code};
        if (code == 0)
            return {outcome::already_spent, code};
        if (code == CHAUM_STORE_ERR_KEY_RETIRED)
            return {outcome::key_retired, code};
        return {outcome::unavailable, code};
    }

    template <class Held>
    static void call_once(void *arg, int code) noexcept {
        const std::unique_ptr<Held> callback(static_cast<Held *>(arg));
        (*callback)(verdict_of(code));
    }

    static void fulfil(void *arg, int code) noexcept {
        const std::unique_ptr<std::promise<verdict>> promise(
            static_cast<std::promise<verdict> *>(arg));
        promise->set_value(verdict_of(code));
    }

    static void report(void *arg, const chaum_store_group_report *group) noexcept {
        (*static_cast<hook *>(arg))(*group);
    }

    // The committer closes before its hook and the stores it used go.
    chaum_store_committer *committer_ = nullptr;
    std::unique_ptr<hook> hook_;
    std::vector<store> stores_;
};

} // namespace chaum

#endif /* CHAUM_STORE_HPP */
