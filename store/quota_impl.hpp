// SPDX-License-Identifier: Apache-2.0
// The shared quota's inside: what its back end does once the arguments have
// been checked; not installed.
#ifndef CHAUM_STORE_QUOTA_IMPL_HPP
#define CHAUM_STORE_QUOTA_IMPL_HPP

#include <cstdint>
#include <memory>

#include "store_impl.hpp"
#include "store_quota.h"

namespace chaum_store_impl {

// The end of the window of |window_s| seconds that holds |now|.
inline std::int64_t quota_window_end(std::int64_t now, std::uint32_t window_s) {
    return (now / window_s + 1) * static_cast<std::int64_t>(window_s);
}

// Counters within their ranges, 1 to CHAUM_STORE_QUOTA_MAX_COUNTERS of
// them, tokens at least 1 and below every limit's range, |now| not
// negative. Every failure is returned through TESSERA_FAIL with its detail
// set.
class quota_backend {
  public:
    virtual ~quota_backend() = default;
    // 1 counted, 0 over with |retry_after| set.
    virtual int take(const chaum_store_quota_counter *counters, std::size_t count,
                     std::uint64_t tokens, std::int64_t now, std::int64_t &retry_after) = 0;
    virtual int give_back(const chaum_store_quota_counter *counters, std::size_t count,
                          std::uint64_t tokens, std::int64_t now) = 0;
    virtual int sweep(std::int64_t now, std::uint64_t &removed) = 0;
};

// Opens the quota of the PostgreSQL store at |where|: 1 with |out| set, or
// a failure recorded.
int open_quota_postgresql(const location &where, int flags, std::unique_ptr<quota_backend> &out);

} // namespace chaum_store_impl

#endif
