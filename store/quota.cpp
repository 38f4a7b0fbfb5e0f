// SPDX-License-Identifier: Apache-2.0
// The shared quota's C interface: argument checks and the choice of back
// end.
#include <new>

#include "quota_impl.hpp"
#include "tessera_impl.hpp"

// Gives C callers a handle that owns one quota back end, and checks their arguments before the
// back end sees them. Opening parses the location, accepts only the PostgreSQL kind and puts the
// back end in the handle; take, give back and sweep then pass their work to it until close deletes
// both. The checks return 1 to go on, and a result of zero or less goes straight back to the
// caller. From a take, 0 is also the back end's answer that comes with a wait.
struct chaum_store_quota {
    std::unique_ptr<chaum_store_impl::quota_backend> impl;
};

namespace chaum_store_impl {
namespace {

// Tokens and limits stay below this, so that sums of them fit a bigint.
constexpr std::uint64_t max_count = std::uint64_t{1} << 62;

// A null client is accepted when its length is 0, so a counter may have a scope alone; the scope
// must be non-null and non-empty.
int check_counter(const chaum_store_quota_counter &c) {
    if (c.scope == nullptr || (c.client == nullptr && c.client_len > 0))
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (c.scope_len == 0 || c.limit == 0 || c.window_s == 0)
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    // A limit and a token count are each at most 2^62 - 1, so one of each adds up to at most 2^63
    // - 2, which a signed 64-bit integer holds.
    if (c.scope_len > CHAUM_STORE_QUOTA_MAX_SCOPE_LEN ||
        c.client_len > CHAUM_STORE_QUOTA_MAX_CLIENT_LEN || c.limit >= max_count ||
        c.window_s > CHAUM_STORE_QUOTA_MAX_WINDOW_S)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    return 1;
}

int check_call(const chaum_store_quota *quota, const chaum_store_quota_counter *counters,
               std::size_t count, std::uint64_t tokens, std::int64_t now) {
    clear_detail();
    if (quota == nullptr || counters == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (count == 0 || tokens == 0 || now < 0)
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    if (count > CHAUM_STORE_QUOTA_MAX_COUNTERS || tokens >= max_count)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    // The first bad counter ends the call, so the back end never gets a list that is only partly
    // valid.
    for (std::size_t i = 0; i < count; i++) {
        const int rc = check_counter(counters[i]);
        if (rc <= 0)
            return rc;
    }
    return 1;
}

int open_quota(const char *text, int flags, std::unique_ptr<quota_backend> &impl) {
    location where;
    if (parse_location(text, where) <= 0)
        return TESSERA_FAIL(CHAUM_STORE_ERR_LOCATION);
    if (where.kind != store_kind::postgresql) {
        set_detail("a shared quota needs a PostgreSQL store (postgresql://...)");
        return TESSERA_FAIL(CHAUM_STORE_ERR_UNSUPPORTED);
    }
    return open_quota_postgresql(where, flags, impl);
}

} // namespace
} // namespace chaum_store_impl

using namespace chaum_store_impl;

extern "C" {

int chaum_store_quota_open(chaum_store_quota **quota, const char *location, int flags) {
    clear_detail();
    if (quota == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    *quota = nullptr;
    if (location == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    // An unknown flag bit is refused, not ignored.
    if ((flags & ~CHAUM_STORE_OPEN_ALLOW_INSECURE_TRANSPORT) != 0)
        return TESSERA_FAIL(TESSERA_ERR_UNIMPLEMENTED);
    return guarded([&] {
        std::unique_ptr<chaum_store_quota> made(new (std::nothrow) chaum_store_quota);
        if (!made)
            return TESSERA_FAIL(TESSERA_ERR_NOMEM);
        // Until the release below, `made` owns the handle, so a failed open frees it and the
        // caller's pointer stays null.
        const int rc = open_quota(location, flags, made->impl);
        if (rc <= 0)
            return rc;
        *quota = made.release();
        return 1;
    });
}

int chaum_store_quota_close(chaum_store_quota *quota) {
    // Deleting null does nothing, so closing a null handle also returns 1.
    delete quota;
    return 1;
}

int chaum_store_quota_take(chaum_store_quota *quota, const chaum_store_quota_counter *counters,
                           size_t count, uint64_t tokens, int64_t now, int64_t *retry_after) {
    if (retry_after != nullptr)
        *retry_after = 0;
    const int rc = check_call(quota, counters, count, tokens, now);
    if (rc <= 0)
        return rc;
    std::int64_t wait = 0;
    const int taken =
        guarded([&] { return quota->impl->take(counters, count, tokens, now, wait); });
    // The wait is handed out only with a result of 0; after success or an error the caller reads
    // the 0 set at the start.
    if (taken == 0 && retry_after != nullptr)
        *retry_after = wait;
    return taken;
}

int chaum_store_quota_give_back(chaum_store_quota *quota, const chaum_store_quota_counter *counters,
                                size_t count, uint64_t tokens, int64_t now) {
    const int rc = check_call(quota, counters, count, tokens, now);
    if (rc <= 0)
        return rc;
    return guarded([&] { return quota->impl->give_back(counters, count, tokens, now); });
}

int chaum_store_quota_sweep(chaum_store_quota *quota, int64_t now, uint64_t *removed) {
    clear_detail();
    if (removed != nullptr)
        *removed = 0;
    if (quota == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (now < 0)
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    // Counted in a local, so a failed sweep leaves the caller's count at 0.
    std::uint64_t gone = 0;
    const int rc = guarded([&] { return quota->impl->sweep(now, gone); });
    if (rc > 0 && removed != nullptr)
        *removed = gone;
    return rc;
}

} // extern "C"
