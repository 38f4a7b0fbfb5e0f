// SPDX-License-Identifier: Apache-2.0
// chaum-origin's key book under a directory that lists ever new keys: the
// series of chaum_origin_tokens_total stay those of the keys it accepts
// now, plus key="other", and no count is lost as keys come and go: each
// result's sum over the series only grows, tokens counted on a snapshot a
// request still holds included.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/base64url.hpp"
#include "common/log.hpp"
#include "common/metrics.hpp"
#include "exposition.hpp"
#include "key_book.hpp"

namespace chaum_test {

namespace {

namespace svc = chaum_service;
using namespace chaum_origin;

constexpr const char *series_name = "chaum_origin_tokens_total";

// A key as the directory reader makes one; the book reads only its id and
// type, so no RSA key is needed for it.
accepted_key listed_key(unsigned n, std::uint16_t type) {
    accepted_key k;
    k.type = type;
    k.id.fill(static_cast<unsigned char>(n));
    k.id[0] = static_cast<unsigned char>(n >> 8);
    k.id_hex = svc::to_hex(k.id);
    return k;
}

struct series_count {
    std::size_t series = 0;
    double accepted = 0;
};

series_count read_series(const svc::metrics::registry &registry) {
    series_count out;
    for (const auto &[name, value] : parse_exposition(registry.render())) {
        if (!name.starts_with(std::string(series_name) + "{"))
            continue;
        out.series++;
        if (name.find("result=\"accepted\"") != std::string::npos)
            out.accepted += value;
    }
    return out;
}

TEST(OriginSeries, StayBoundedAsTheDirectoryListsNewKeysAndLoseNoCount) {
    std::string why;
    ASSERT_TRUE(svc::log::open("origin_series_test", "", svc::log_level::error, why)) << why;
    svc::metrics::registry registry;
    auto &tokens = registry.counters(series_name, "tokens", {"key", "type", "result"});
    key_book book({}, {}, tokens);
    constexpr unsigned rounds = 300;
    constexpr std::size_t listed = 3;
    std::shared_ptr<const issuer_keys> held;
    double counted = 0;
    std::size_t most = 0;
    double seen_before = 0;
    for (unsigned round = 0; round < rounds; round++) {
        // Each round drops one key and lists a new one, of either type.
        std::vector<accepted_key> keys;
        for (unsigned i = 0; i < listed; i++)
            keys.push_back(listed_key(round + i, (round + i) % 2 == 0
                                                     ? PRIVACYPASS_TOKEN_TYPE_BLIND_RSA
                                                     : PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA));
        book.take_directory(std::move(keys));
        const std::shared_ptr<const issuer_keys> now = book.current().current();
        ASSERT_EQ(now->keys.size(), listed);
        for (const accepted_key &k : now->keys) {
            k.counts->add(outcome::accepted);
            counted++;
        }
        // A request on the snapshot of ten rounds ago counts after its key
        // left; its count joins "other" when the snapshot is let go.
        if (round % 10 == 0) {
            if (held) {
                held->keys.front().counts->add(outcome::accepted);
                counted++;
            }
            held = now;
        }
        const series_count seen = read_series(registry);
        most = std::max(most, seen.series);
        EXPECT_LE(seen.accepted, counted);
        EXPECT_GE(seen.accepted, seen_before);
        seen_before = seen.accepted;
    }
    held.reset();
    const series_count last = read_series(registry);
    // Four results per accepted key, and "other" of the two types.
    EXPECT_LE(most, listed * outcome_count + 2 * outcome_count);
    EXPECT_EQ(last.series, listed * outcome_count + 2 * outcome_count);
    EXPECT_EQ(last.accepted, counted);
}

} // namespace

} // namespace chaum_test
