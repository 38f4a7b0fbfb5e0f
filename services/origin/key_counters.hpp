// SPDX-License-Identifier: Apache-2.0
// A key's series in chaum_origin_tokens_total{key,type,result}, one per
// result, kept only while the origin accepts the key, so that /metrics and
// memory stay bounded however many keys a directory lists over time. When
// the key leaves the set its counts move to key="other" (where tokens of
// unknown keys count too), so that each result's sum over keys never goes
// back; what a request still on an older snapshot counts after that joins
// "other" when the last snapshot holding the key is released.
#ifndef CHAUM_ORIGIN_KEY_COUNTERS_HPP
#define CHAUM_ORIGIN_KEY_COUNTERS_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/metrics.hpp"

namespace chaum_origin {

enum class outcome : std::size_t { accepted, spent, invalid, unavailable };
inline constexpr std::size_t outcome_count = 4;
inline constexpr std::array<std::string_view, outcome_count> outcome_names = {
    "accepted", "spent", "invalid", "unavailable"};

// The key label of every key not in the set.
inline constexpr std::string_view other_key = "other";

// The counter of "other" for |type_label| and |what|.
chaum_service::metrics::counter &other_counter(chaum_service::metrics::counter_family &family,
                                               std::string_view type_label, outcome what);

class key_counters {
  public:
    // The series of the key |id_hex| of the type labelled |type_label| in
    // |family| (labels key, type and result).
    key_counters(chaum_service::metrics::counter_family &family, std::string id_hex,
                 std::string type_label);
    ~key_counters();
    key_counters(const key_counters &) = delete;
    key_counters &operator=(const key_counters &) = delete;

    void add(outcome what) {
        counts_[static_cast<std::size_t>(what)]->add();
    }
    // retire moves the counts to "other" and drops the key's series. Call it
    // once, from the one owner that decides the set (the key book).
    void retire();

  private:
    using counter_ptr = std::shared_ptr<chaum_service::metrics::counter>;
    chaum_service::metrics::counter_family &family_;
    std::string id_hex_;
    std::string type_;
    std::array<counter_ptr, outcome_count> counts_;
    std::array<counter_ptr, outcome_count> others_;
    // What retire() moved; the rest moves when the last holder lets go.
    std::array<std::uint64_t, outcome_count> moved_{};
    bool retired_ = false;
};

} // namespace chaum_origin

#endif
