// SPDX-License-Identifier: Apache-2.0
// chaum-issuer's reader of its attester file on any bytes: it refuses with a
// reason, or gives attesters of distinct valid names, each proven one way
// (a secret of 32 to 256 bytes, or a certificate digest of no other
// attester) and a quota of a window and at least one limit when it has one.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "attesters.hpp"
#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    namespace ci = chaum_issuer;
    std::string why;
    const std::optional<ci::attester_set> set =
        ci::parse_attesters({reinterpret_cast<const char *>(data), size}, why);
    if (!set) {
        FUZZ_CHECK(!why.empty());
        return 0;
    }
    FUZZ_CHECK(!set->attesters.empty());
    for (const ci::attester &a : set->attesters) {
        FUZZ_CHECK(ci::valid_attester_name(a.name));
        FUZZ_CHECK(set->named(a.name) == &a);
        if (a.proof == ci::attester_proof::hmac) {
            FUZZ_CHECK(a.hmac_secret.size() >= ci::min_hmac_secret_bytes &&
                       a.hmac_secret.size() <= ci::max_hmac_secret_bytes);
        } else {
            FUZZ_CHECK(a.hmac_secret.empty());
            FUZZ_CHECK(set->of_certificate(a.certificate_sha256) == &a);
        }
        if (a.quota.limited())
            FUZZ_CHECK(a.quota.tokens > 0 || a.quota.tokens_per_client > 0);
        FUZZ_CHECK(a.quota.window_seconds <= ci::max_quota_window_seconds);
        FUZZ_CHECK(a.quota.clients >= 1 && a.quota.clients <= ci::max_quota_clients);
    }
    return 0;
}
