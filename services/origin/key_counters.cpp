// SPDX-License-Identifier: Apache-2.0
#include "key_counters.hpp"

namespace chaum_origin {

namespace svc = chaum_service;

namespace {

// The order must be that of the family's labels in main: key, type, result.
svc::metrics::label_values labels_of(std::string_view key, std::string_view type, outcome what) {
    return {std::string(key), std::string(type),
            std::string(outcome_names[static_cast<std::size_t>(what)])};
}

} // namespace

svc::metrics::counter &other_counter(svc::metrics::counter_family &family,
                                     std::string_view type_label, outcome what) {
    return family.with(labels_of(other_key, type_label, what));
}

key_counters::key_counters(svc::metrics::counter_family &family, std::string id_hex,
                           std::string type_label)
    : family_(family), id_hex_(std::move(id_hex)), type_(std::move(type_label)) {
    // Both sets of counters are taken up front, so the destructor can add to "other" without the
    // family.
    for (std::size_t i = 0; i < outcome_count; i++) {
        const auto what = static_cast<outcome>(i);
        counts_[i] = family_.share(labels_of(id_hex_, type_, what));
        others_[i] = family_.share(labels_of(other_key, type_, what));
    }
}

void key_counters::retire() {
    for (std::size_t i = 0; i < outcome_count; i++) {
        // The value is read once and remembered. If it is 10 here, "other" gains 10; if requests
        // on an older snapshot bring the counter to 13, the destructor adds 13 - 10 = 3, and
        // nothing counts twice.
        moved_[i] = counts_[i]->value();
        others_[i]->add(moved_[i]);
        // Dropping removes the series from the family, while counts_ keeps the counter itself
        // alive for late adds.
        family_.drop(labels_of(id_hex_, type_, static_cast<outcome>(i)));
    }
    retired_ = true;
}

key_counters::~key_counters() {
    // The family may be gone by now (the process ending): only the counters
    // held here are touched.
    if (!retired_)
        return;
    // Runs when the last shared holder lets go, so no add through this object can follow the final
    // reading.
    for (std::size_t i = 0; i < outcome_count; i++)
        others_[i]->add(counts_[i]->value() - moved_[i]);
}

} // namespace chaum_origin
