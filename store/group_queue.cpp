// SPDX-License-Identifier: Apache-2.0
// A group committer's queue: tokens in a line per key, taken oldest first in
// groups, each answered exactly once, by its group, its deadline, or the
// connections' failure.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "group_commit.hpp"
#include "store_impl.hpp"
#include "tessera_impl.hpp"

namespace chaum_store_impl {
namespace {

// Gathers submitted tokens into groups of one key and turns each outcome into a callback run with
// the mutex released. submit puts a token in its key's line and, if it has a deadline, in an
// ordered map; take moves a group out to a connection, and answer brings its verdicts back.
// run_deadlines may settle a token while it waits or while its group is away, and the answered
// flag makes the path that comes second skip it. When no connection can serve, drain answers
// whatever still waits.
bool same_key(const key_line &line, const waiting_token &token) {
    return line.key_id_len == token.key_id_len &&
           std::memcmp(line.key_id.data(), token.key_id.data(), token.key_id_len) == 0;
}

} // namespace

// Connections that start up also count as tried, so wait_ready expects no first report from them.
token_queue::token_queue(const committer_settings &settings, unsigned connections, unsigned up)
    : settings_(settings), connections_(connections), up_(up), tried_(up) {
    counts_.connections = connections;
}

int token_queue::refuse(int code) {
    counts_.refused++;
    return TESSERA_FAIL(code);
}

int token_queue::submit(token_ptr &token, bool has_deadline, commit_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        set_detail("the committer is closing");
        return refuse(CHAUM_STORE_ERR_UNREACHABLE);
    }
    if (halted_ < 0 || up_ == 0) {
        set_detail(last_code_ < 0 ? last_detail_.data() : "no connection to the store is up yet");
        return refuse(halted_ < 0      ? halted_
                      : last_code_ < 0 ? last_code_
                                       : CHAUM_STORE_ERR_UNREACHABLE);
    }
    // live_ counts unanswered tokens still in lines; those already taken in a group no longer use
    // up max_queue.
    if (live_ >= settings_.max_queue) {
        set_detailf("%zu tokens wait for a group already", live_);
        return refuse(CHAUM_STORE_ERR_BUSY);
    }
    waiting_token &t = *token;
    key_line *line = nullptr;
    try {
        line = &line_for(t);
        if (has_deadline)
            t.deadline = deadlines_.emplace(deadline, &t);
        // A push_back that throws leaves the token with the caller, so its map entry must go too,
        // or the deadline thread would reach a token the queue does not own. A line just made may
        // stay behind empty; prune_lines or drain removes it.
        try {
            line->tokens.push_back(std::move(token));
        } catch (...) {
            if (has_deadline)
                deadlines_.erase(t.deadline);
            throw;
        }
    } catch (const std::bad_alloc &) {
        return refuse(TESSERA_ERR_NOMEM);
    }
    t.has_deadline = has_deadline;
    t.line = line;
    line->live++;
    live_++;
    // Tokens between the first and the one that fills a group need no wake-up: a connection that
    // saw the line is already waiting with a timeout.
    if (live_ == 1 || line->live == settings_.max_group)
        ready_.notify_one();
    // The deadline thread may be asleep until a later time, or with none at all, and has to
    // shorten its wait.
    if (has_deadline && t.deadline == deadlines_.begin())
        timer_.notify_one();
    return 1;
}

key_line &token_queue::line_for(const waiting_token &token) {
    for (key_line &line : lines_)
        if (same_key(line, token))
            return line;
    key_line &made = lines_.emplace_back();
    made.key_id = token.key_id;
    made.key_id_len = token.key_id_len;
    return made;
}

void token_queue::prune_lines() {
    for (auto it = lines_.begin(); it != lines_.end();) {
        // Freeing an answered token is sound because settle has already erased its deadline entry,
        // so the map holds no pointer to it.
        while (!it->tokens.empty() && it->tokens.front()->answered)
            it->tokens.pop_front();
        it = it->tokens.empty() ? lines_.erase(it) : std::next(it);
    }
}

key_line *token_queue::oldest_line() {
    // Pruning first leaves an unanswered token at the front of each remaining line. The comparison
    // below, the due time in take and the front() at the end of fill all rely on that.
    prune_lines();
    key_line *oldest = nullptr;
    for (key_line &line : lines_)
        if (oldest == nullptr || line.tokens.front()->arrived < oldest->tokens.front()->arrived)
            oldest = &line;
    return oldest;
}

void token_queue::fill(group &out, key_line &line) {
    out.tokens.clear();
    while (!line.tokens.empty() && out.tokens.size() < settings_.max_group) {
        token_ptr token = std::move(line.tokens.front());
        line.tokens.pop_front();
        if (token->answered)
            continue;
        // The deadline can still pass while the group is away. With no line set, settle then
        // leaves the live counts alone, which were lowered here, and does not touch a line that
        // may be gone.
        token->line = nullptr;
        line.live--;
        live_--;
        out.tokens.push_back(std::move(token));
    }
    out.oldest = out.tokens.front()->arrived;
}

bool token_queue::take(group &out) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Looked up again after each wait: waiting releases the lock, and another thread may have
        // erased the line meanwhile.
        key_line *line = halted_ < 0 ? nullptr : oldest_line();
        if (line == nullptr) {
            if (stopping_)
                return false;
            ready_.wait(lock);
            continue;
        }
        // A group waits for company only as long as its oldest token may.
        const commit_clock::time_point due = line->tokens.front()->arrived + settings_.max_wait;
        // With max_group 3 and max_wait 500 us, a token that arrived at 1000 us holds its line
        // until 1500 us, or until two more live tokens join it. Stopping ends the wait at once.
        if (!stopping_ && line->live < settings_.max_group && commit_clock::now() < due) {
            ready_.wait_until(lock, due);
            continue;
        }
        fill(out, *line);
        // What is left is for another connection.
        if (live_ > 0)
            ready_.notify_one();
        return true;
    }
}

// Needs the lock and a token not yet answered. The callback and its argument are copied out, so
// the token may be freed before delivery.
delivery token_queue::settle(waiting_token &token, int verdict) {
    token.answered = true;
    if (token.has_deadline) {
        deadlines_.erase(token.deadline);
        token.has_deadline = false;
    }
    if (token.line != nullptr) {
        token.line->live--;
        live_--;
        token.line = nullptr;
    }
    count_verdict(verdict);
    return {token.done, token.arg, verdict};
}

void token_queue::count_verdict(int verdict) {
    if (verdict == 1)
        counts_.accepted++;
    else if (verdict == 0)
        counts_.already_spent++;
    else if (verdict == CHAUM_STORE_ERR_KEY_RETIRED)
        counts_.key_retired++;
    else
        counts_.unavailable++;
    // A missed deadline counts twice, under unavailable above and under expired here.
    if (verdict == CHAUM_STORE_ERR_DEADLINE)
        counts_.expired++;
}

void token_queue::note_failure(int code, const char *detail) {
    last_code_ = code;
    std::snprintf(last_detail_.data(), last_detail_.size(), "%s", detail != nullptr ? detail : "");
}

void token_queue::deliver(const delivery *items, std::size_t count) {
    for (std::size_t i = 0; i < count; i++)
        items[i].done(items[i].arg, items[i].verdict);
}

void token_queue::answer(group &done, const group_outcome &outcome,
                         std::vector<delivery> &deliveries) {
    deliveries.clear();
    std::unique_lock lock(mutex_);
    // Verdicts go by position in the group, expired tokens included: if token 1 of three has
    // expired, tokens 0 and 2 still get verdicts[0] and verdicts[2].
    for (std::size_t i = 0; i < done.tokens.size(); i++)
        if (!done.tokens[i]->answered)
            deliveries.push_back(settle(*done.tokens[i], outcome.verdicts[i]));
    counts_.groups++;
    if (outcome.result < 0) {
        counts_.failed_groups++;
        note_failure(outcome.result, outcome.detail);
        // The first failure's code sticks; from then on take finds no line and submit refuses.
        if (settings_.halt_on_failure && halted_ == 1)
            halted_ = outcome.result;
    }
    if (outcome.lost) {
        up_--;
        changed_.notify_all();
    }
    lock.unlock();
    deliver(deliveries.data(), deliveries.size());
    lock.lock();
    // This failure may have left nobody to serve the waiting tokens; otherwise drain finds verdict
    // 1 and answers none.
    drain(lock, 0);
}

int token_queue::unserved_code() const {
    if (halted_ < 0)
        return halted_;
    if (up_ == 0)
        return last_code_ < 0 ? last_code_ : CHAUM_STORE_ERR_UNREACHABLE;
    return 1;
}

void token_queue::drain(std::unique_lock<std::mutex> &lock, int code) {
    delivery_buffer out{};
    std::size_t count = 0;
    for (;;) {
        // Asked anew on each turn, because the lock is released for each full batch: if a
        // connection comes up meanwhile, the remaining tokens stay for it.
        const int verdict = code < 0 ? code : unserved_code();
        if (verdict == 1 || lines_.empty())
            break;
        key_line &line = lines_.front();
        if (line.tokens.empty()) {
            lines_.pop_front();
            continue;
        }
        const token_ptr token = std::move(line.tokens.front());
        line.tokens.pop_front();
        if (!token->answered)
            out[count++] = settle(*token, verdict);
        if (count == out.size()) {
            lock.unlock();
            deliver(out.data(), count);
            count = 0;
            lock.lock();
        }
    }
    lock.unlock();
    deliver(out.data(), count);
    lock.lock();
}

void token_queue::connection_up(bool first_try) {
    const std::lock_guard lock(mutex_);
    up_++;
    tried_ += first_try ? 1 : 0;
    changed_.notify_all();
}

// Leaves up_ alone, since answer already lowered it when the connection was lost.
void token_queue::connection_failed(int code, const char *detail, bool first_try) {
    const std::lock_guard lock(mutex_);
    note_failure(code, detail);
    tried_ += first_try ? 1 : 0;
    failures_++;
    changed_.notify_all();
}

bool token_queue::wait_unless_stopped(commit_clock::duration pause) {
    std::unique_lock lock(mutex_);
    // changed_ also signals connections coming up or failing; the predicate makes those wake-ups
    // resume the pause.
    return changed_.wait_for(lock, pause, [this] { return stopping_; });
}

bool token_queue::stopping() {
    const std::lock_guard lock(mutex_);
    return stopping_;
}

void token_queue::run_deadlines() {
    delivery_buffer out{};
    std::unique_lock lock(mutex_);
    while (!deadlines_stopped_) {
        if (deadlines_.empty()) {
            timer_.wait(lock);
            continue;
        }
        // A copy: the token may be answered, and its entry gone, while this
        // waits.
        const commit_clock::time_point earliest = deadlines_.begin()->first;
        const commit_clock::time_point now = commit_clock::now();
        if (now < earliest) {
            timer_.wait_until(lock, earliest);
            continue;
        }
        // At most one buffer per pass: of 100 expired tokens, 64 go now and 36 on the next pass,
        // which does not sleep because their deadlines are already past.
        std::size_t count = 0;
        while (count < out.size() && !deadlines_.empty() && deadlines_.begin()->first <= now)
            out[count++] = settle(*deadlines_.begin()->second, CHAUM_STORE_ERR_DEADLINE);
        // Tokens that expired in their line go now, not when a connection
        // next looks: a store that hangs must not fill the memory with them.
        prune_lines();
        lock.unlock();
        deliver(out.data(), count);
        lock.lock();
    }
}

void token_queue::stop_deadlines() {
    const std::lock_guard lock(mutex_);
    deadlines_stopped_ = true;
    timer_.notify_all();
}

// The deadline thread is not stopped here, so tokens can still expire while connections empty the
// queue.
void token_queue::stop() {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    ready_.notify_all();
    changed_.notify_all();
}

// The code must be negative; with 0, drain would answer tokens only while no connection can serve.
void token_queue::finish(int code, const char *detail) {
    std::unique_lock lock(mutex_);
    if (live_ > 0)
        note_failure(code, detail);
    drain(lock, code);
}

int token_queue::wait_ready(commit_clock::duration timeout) {
    std::unique_lock lock(mutex_);
    // Before every connection has tried once, a failure of one says little;
    // after, each call waits for a round of tries as long as the others.
    const std::uint64_t since = tried_ >= connections_ ? failures_ : 0;
    changed_.wait_for(lock, timeout, [&] {
        return up_ > 0 || stopping_ ||
               (tried_ >= connections_ && failures_ - since >= connections_);
    });
    if (up_ > 0)
        return 1;
    set_detail(last_code_ < 0 ? last_detail_.data() : "no connection has finished opening yet");
    return TESSERA_FAIL(last_code_ < 0 ? last_code_ : CHAUM_STORE_ERR_UNREACHABLE);
}

void token_queue::stats(chaum_store_committer_stats &out) {
    const std::lock_guard lock(mutex_);
    out = counts_;
    out.waiting = live_;
    out.connections_up = up_;
}

int token_queue::last_failure(char *detail, std::size_t detail_len) {
    const std::lock_guard lock(mutex_);
    // A zero length leaves the buffer untouched; a short one gets a truncated, terminated text.
    // The code returned is 1 while no failure has been noted.
    if (detail_len > 0)
        std::snprintf(detail, detail_len, "%s", last_code_ < 0 ? last_detail_.data() : "");
    return last_code_;
}

} // namespace chaum_store_impl
