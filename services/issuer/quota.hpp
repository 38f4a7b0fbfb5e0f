// SPDX-License-Identifier: Apache-2.0
// Attesters' quotas (attesters.hpp, quota_rule): tokens counted per window,
// for the attester in all and for each client key it names, taken before a
// request is signed and given back when the signature fails. A request is
// refused whole when any of its counts would pass its limit. Tokens are
// counted, not requests: a request for N tokens takes N.
//
// Windows are aligned on multiples of their length since 1970, so that
// every issuer that shares a quota (shared_quota.hpp) agrees on them; a
// refusal says how long until the window ends (Retry-After).
//
// Threads: take and give_back may run on any threads at once.
#ifndef CHAUM_ISSUER_QUOTA_HPP
#define CHAUM_ISSUER_QUOTA_HPP

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "attesters.hpp"

namespace chaum_issuer {

enum class quota_outcome {
    taken,
    over,         // a count would pass its limit
    clients_full, // the window already holds the most client keys kept
    unavailable,  // the shared store cannot be reached
};

struct quota_decision {
    quota_outcome outcome = quota_outcome::taken;
    std::int64_t retry_after = 0; // seconds, when not taken
};

// window_end gives the end of the window of |window_seconds| that holds
// |now| (Unix seconds, not negative).
std::int64_t window_end(std::int64_t now, std::uint32_t window_seconds);

class quota_book {
  public:
    virtual ~quota_book() = default;
    // take counts |tokens| for |who| and |client| (empty when the attester
    // named none) at |now|, or nothing at all when refused. An attester
    // without a quota is always taken.
    virtual quota_decision take(const attester &who, std::string_view client, std::uint64_t tokens,
                                std::int64_t now) = 0;
    // give_back uncounts |tokens| that take counted in the same window, for
    // a request that was not signed after all.
    virtual void give_back(const attester &who, std::string_view client, std::uint64_t tokens,
                           std::int64_t now) = 0;
};

// The counts of one process, in memory: per attester, the window's total
// and a table of client keys, emptied when the window ends, and holding at
// most the quota's clients keys (beyond, clients_full), so that it never
// grows past what the operator allowed.
class memory_quota final : public quota_book {
  public:
    quota_decision take(const attester &who, std::string_view client, std::uint64_t tokens,
                        std::int64_t now) override;
    void give_back(const attester &who, std::string_view client, std::uint64_t tokens,
                   std::int64_t now) override;

    // clients_held gives the client keys kept for the attester |name|.
    std::size_t clients_held(std::string_view name) const;

  private:
    struct window {
        std::int64_t end = 0;
        std::uint64_t used = 0;
        std::unordered_map<std::string, std::uint64_t> clients;
    };
    // The window of |who| at |now|, a fresh one when its last ended.
    window &current(const attester &who, std::int64_t now);
    // Drops the tables of windows that ended, whichever attester they are
    // of, so that an attester gone quiet keeps none.
    void drop_ended(std::int64_t now);

    mutable std::mutex lock_;
    std::unordered_map<std::string, window> windows_;
    std::int64_t earliest_end_ = 0;
};

} // namespace chaum_issuer

#endif
