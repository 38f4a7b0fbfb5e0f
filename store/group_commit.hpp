// SPDX-License-Identifier: Apache-2.0
// The group committer's inside: the queue that its connections share, with
// the callers' deadlines, and the connections that take their groups from
// it; not installed.
#ifndef CHAUM_STORE_GROUP_COMMIT_HPP
#define CHAUM_STORE_GROUP_COMMIT_HPP

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store.h"

namespace chaum_store_impl {

using commit_clock = std::chrono::steady_clock;

// How groups are gathered: the options, checked.
struct committer_settings {
    std::size_t max_group = CHAUM_STORE_COMMITTER_DEFAULT_GROUP;
    std::chrono::microseconds max_wait{CHAUM_STORE_COMMITTER_DEFAULT_WAIT_US};
    std::size_t max_queue = CHAUM_STORE_COMMITTER_DEFAULT_QUEUE;
    bool halt_on_failure = false;
    chaum_store_group_fn on_group = nullptr;
    void *on_group_arg = nullptr;
};

struct key_line;
struct waiting_token;
using deadline_map = std::multimap<commit_clock::time_point, waiting_token *>;

// One caller's token, from its submission to its verdict. The fields after
// |done| and |arg| belong to the queue's lock.
struct waiting_token {
    // Token ids of up to this many bytes (a digest, a serial) live inside,
    // longer ones in |long_id|: one allocation a token, not two.
    static constexpr std::size_t inline_len = 64;

    void set_token(const unsigned char *id, std::size_t len) {
        token_len = len;
        if (len > inline_len)
            long_id.assign(id, id + len);
        else
            std::memcpy(short_id.data(), id, len);
    }
    const unsigned char *token() const {
        return token_len > inline_len ? long_id.data() : short_id.data();
    }

    std::array<unsigned char, CHAUM_STORE_MAX_KEY_ID_LEN> key_id{};
    std::size_t key_id_len = 0;
    std::array<unsigned char, inline_len> short_id{};
    std::vector<unsigned char> long_id;
    std::size_t token_len = 0;
    commit_clock::time_point arrived;
    chaum_store_verdict_fn done = nullptr;
    void *arg = nullptr;
    bool answered = false;
    key_line *line = nullptr; // its key's line, while it waits in it
    bool has_deadline = false;
    deadline_map::iterator deadline;
};
using token_ptr = std::unique_ptr<waiting_token>;

// The waiting tokens of one key, oldest first; |live| of them unanswered
// (the others expired, and go once they reach the front).
struct key_line {
    std::array<unsigned char, CHAUM_STORE_MAX_KEY_ID_LEN> key_id{};
    std::size_t key_id_len = 0;
    std::deque<token_ptr> tokens;
    std::size_t live = 0;
};

// A verdict to deliver once the queue's lock is released.
struct delivery {
    chaum_store_verdict_fn done;
    void *arg;
    int verdict;
};

// Tokens of one key that a connection took, in their order of arrival.
struct group {
    std::vector<token_ptr> tokens;
    commit_clock::time_point oldest;
};

// What a connection tells the queue of a group it recorded or that failed.
struct group_outcome {
    const int *verdicts; // one per token: 1, 0 or the group's code
    int result;          // chaum_store_redeem_batch's
    const char *detail;  // its detail when it failed
    bool lost;           // the connection is down from now on
};

// The queue that every connection of a committer takes groups from, the
// tokens' deadlines, and what the committer has done. Everything in it
// belongs to its one lock; no callback runs while it is held.
class token_queue {
  public:
    token_queue(const committer_settings &settings, unsigned connections, unsigned up);
    token_queue(const token_queue &) = delete;
    token_queue &operator=(const token_queue &) = delete;

    // Takes |token| for a group, to be answered CHAUM_STORE_ERR_DEADLINE at
    // |deadline| unless |has_deadline| is false: 1, or the refusal (the
    // token not taken; TESSERA_ERR_NOMEM when the queue cannot grow).
    int submit(token_ptr &token, bool has_deadline, commit_clock::time_point deadline);

    // Waits for the next group of an up connection, into |out| (whose
    // capacity holds max_group tokens, so that nothing is allocated); false
    // once the queue is stopped and empty.
    bool take(group &out);

    // Answers the group's tokens that are still waiting, each with its
    // verdict, and takes note of the group's failure, if any, into
    // |deliveries| (whose capacity holds max_group) before delivering them.
    void answer(group &done, const group_outcome &outcome, std::vector<delivery> &deliveries);

    // A connection came up, or failed to (again); |first_try| on its first
    // report.
    void connection_up(bool first_try);
    void connection_failed(int code, const char *detail, bool first_try);

    // Waits |pause|, or until the queue stops; whether it stopped.
    bool wait_unless_stopped(commit_clock::duration pause);
    bool stopping();

    // Answers deadlines as they pass, until stop_deadlines.
    void run_deadlines();
    void stop_deadlines();

    // From now on connections take what waits at once, and end when nothing
    // is left; then finish answers whatever a connection that never came
    // back left behind.
    void stop();
    void finish(int code, const char *detail);

    // chaum_store_committer_wait_ready, _get_stats and _last_failure.
    int wait_ready(commit_clock::duration timeout);
    void stats(chaum_store_committer_stats &out);
    int last_failure(char *detail, std::size_t detail_len);

  private:
    static constexpr std::size_t delivery_chunk = 64;
    using delivery_buffer = std::array<delivery, delivery_chunk>;

    static constexpr std::size_t detail_capacity = 512;

    int refuse(int code);
    key_line &line_for(const waiting_token &token);
    // Lets go of answered tokens at the fronts of the lines, and of empty
    // lines.
    void prune_lines();
    key_line *oldest_line();
    void fill(group &out, key_line &line);
    // Marks |token| answered with |verdict|: what to deliver once unlocked.
    delivery settle(waiting_token &token, int verdict);
    void count_verdict(int verdict);
    void note_failure(int code, const char *detail);
    // The verdict of every waiting token while no connection can serve
    // them (all down, or halted), else 1.
    int unserved_code() const;
    // Answers the waiting tokens with |code|, or while unserved_code() says
    // so when |code| is 0, delivering as it goes.
    void drain(std::unique_lock<std::mutex> &lock, int code);
    static void deliver(const delivery *items, std::size_t count);

    const committer_settings settings_;
    const unsigned connections_;
    std::mutex mutex_;
    std::condition_variable ready_;   // a group may be taken
    std::condition_variable timer_;   // the earliest deadline changed
    std::condition_variable changed_; // a connection came up or failed; the queue stops
    std::list<key_line> lines_;
    deadline_map deadlines_;
    std::size_t live_ = 0;
    unsigned up_;
    unsigned tried_;             // connections that have tried to open at least once
    std::uint64_t failures_ = 0; // failures to open or to come back, in all
    bool stopping_ = false;
    bool deadlines_stopped_ = false;
    int halted_ = 1;
    int last_code_ = 1;
    std::array<char, detail_capacity> last_detail_{};
    chaum_store_committer_stats counts_{};
};

// chaum_store_committer's inside: the queue, a thread per connection and one
// for the deadlines. |stores| holds the caller's stores, or is empty when the
// connections open |location| themselves.
class group_committer {
  public:
    group_committer(const committer_settings &settings, const std::string &location, int flags,
                    std::vector<chaum_store *> stores, unsigned connections);
    ~group_committer();
    group_committer(const group_committer &) = delete;
    group_committer &operator=(const group_committer &) = delete;

    // Starts the threads: 1, or TESSERA_ERR_NOMEM (what started is
    // stopped).
    int start();

    token_queue &queue() {
        return queue_;
    }

  private:
    class connection;

    void stop();

    committer_settings settings_;
    std::string location_;
    token_queue queue_;
    std::vector<std::unique_ptr<connection>> connections_;
    std::vector<std::thread> threads_;
    std::thread deadlines_;
};

} // namespace chaum_store_impl

#endif
