// SPDX-License-Identifier: Apache-2.0
// chaum-issuer's reader of its metadata policy on any bytes: it refuses
// with a reason, or gives a policy whose whole lists are Extensions lists
// that it signs, and whose rules name each type once and are either values
// or an expiry within range.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "harness.hpp"
#include "metadata_policy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    namespace ci = chaum_issuer;
    constexpr std::int64_t now = 1767225600;
    std::string why;
    const std::optional<ci::metadata_policy> policy =
        ci::parse_metadata_policy({reinterpret_cast<const char *>(data), size}, why);
    if (!policy) {
        FUZZ_CHECK(!why.empty());
        return 0;
    }
    for (const chaum::bytes &list : policy->lists)
        FUZZ_CHECK(ci::decide(*policy, list, now) == ci::policy_verdict::allowed);
    for (std::size_t i = 0; i < policy->rules.size(); ++i) {
        const ci::extension_rule &rule = policy->rules[i];
        FUZZ_CHECK(rule.values.empty() != (rule.expiry_within_days == 0));
        FUZZ_CHECK(rule.expiry_within_days <= ci::max_expiry_days);
        for (std::size_t j = 0; j < i; ++j)
            FUZZ_CHECK(policy->rules[j].type != rule.type);
    }
    // Decisions on the fuzzer's bytes as a list, under the policy read.
    (void)ci::decide(*policy, {data, size}, now);
    return 0;
}
