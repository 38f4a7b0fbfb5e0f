// SPDX-License-Identifier: Apache-2.0
// Quotas of one process, in memory.
#include "quota.hpp"

#include <algorithm>

namespace chaum_issuer {

// Counts tokens per attester and per client key in fixed windows, in tables behind one mutex. take
// drops ended windows, finds or resets the attester's own, checks both limits and only then
// counts, so a refusal adds nothing; give_back subtracts again. A window is known by its end: with
// a length of 60, now 125 gives (2 + 1) * 60 = 180, and so does now 120, so a window holds its
// start but not its end. The length is a divisor and must not be 0.
std::int64_t window_end(std::int64_t now, std::uint32_t window_seconds) {
    const std::int64_t length = window_seconds;
    return (now / length + 1) * length;
}

memory_quota::window &memory_quota::current(const attester &who, std::int64_t now) {
    window &w = windows_[who.name];
    const std::int64_t end = window_end(now, who.quota.window_seconds);
    // An entry just inserted has end 0, which no window's end equals, so it takes this path as
    // well.
    if (w.end != end) {
        w.end = end;
        w.used = 0;
        // A new table rather than clear(), which keeps the old one's buckets.
        w.clients = {};
    }
    return w;
}

void memory_quota::drop_ended(std::int64_t now) {
    // Until the earliest end has come, no window can have ended and the scan is skipped. The value
    // 0 stands for no window known, and lets the scan run.
    if (now < earliest_end_)
        return;
    std::int64_t earliest = 0;
    for (auto at = windows_.begin(); at != windows_.end();) {
        if (at->second.end <= now) {
            at = windows_.erase(at);
            continue;
        }
        earliest = earliest == 0 ? at->second.end : std::min(earliest, at->second.end);
        ++at;
    }
    earliest_end_ = earliest;
}

quota_decision memory_quota::take(const attester &who, std::string_view client,
                                  std::uint64_t tokens, std::int64_t now) {
    const quota_rule &rule = who.quota;
    if (!rule.limited())
        return {};
    const std::lock_guard<std::mutex> hold(lock_);
    drop_ended(now);
    window &w = current(who, now);
    earliest_end_ = earliest_end_ == 0 ? w.end : std::min(earliest_end_, w.end);
    const quota_decision over{quota_outcome::over, w.end - now};
    // The limit less tokens is compared, as used + tokens could overflow; the first test keeps
    // that subtraction from wrapping. With a limit of 100 and 95 used, 5 tokens pass (95 > 95 is
    // false) and 6 do not (95 > 94).
    if (rule.tokens > 0 && (tokens > rule.tokens || w.used > rule.tokens - tokens))
        return over;
    if (rule.tokens_per_client > 0) {
        const auto at = w.clients.find(std::string(client));
        const std::uint64_t used = at == w.clients.end() ? 0 : at->second;
        if (tokens > rule.tokens_per_client || used > rule.tokens_per_client - tokens)
            return over;
        // A full table turns away new client keys only; those already in it go on counting.
        if (at == w.clients.end() && w.clients.size() >= rule.clients)
            return {quota_outcome::clients_full, w.end - now};
        if (at == w.clients.end())
            w.clients.emplace(std::string(client), tokens);
        else
            at->second += tokens;
    }
    w.used += tokens;
    return {};
}

void memory_quota::give_back(const attester &who, std::string_view client, std::uint64_t tokens,
                             std::int64_t now) {
    if (!who.quota.limited())
        return;
    const std::lock_guard<std::mutex> hold(lock_);
    window &w = current(who, now);
    // Clamped, because an unsigned count would wrap to a huge value if the window was reset and
    // holds fewer than are given back.
    w.used -= std::min(w.used, tokens);
    const auto at = w.clients.find(std::string(client));
    if (at != w.clients.end())
        at->second -= std::min(at->second, tokens);
}

std::size_t memory_quota::clients_held(std::string_view name) const {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto at = windows_.find(std::string(name));
    return at == windows_.end() ? 0 : at->second.clients.size();
}

} // namespace chaum_issuer
