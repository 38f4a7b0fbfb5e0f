// SPDX-License-Identifier: Apache-2.0
// What each attester got, in chaum_issuer_attester_tokens_total{attester,
// outcome}: tokens issued, refused (a bad request, outside the metadata
// policy, a signature that failed) and over quota. Labelled by the
// attester's name from the attester file, never by anything of a client.
#ifndef CHAUM_ISSUER_ATTESTER_METRICS_HPP
#define CHAUM_ISSUER_ATTESTER_METRICS_HPP

#include <cstdint>

#include "attesters.hpp"
#include "common/metrics.hpp"

namespace chaum_issuer {

enum class attester_outcome { issued, refused, over_quota };

class attester_metrics {
  public:
    // The family, registered in |registry| (before the server runs).
    explicit attester_metrics(chaum_service::metrics::registry &registry)
        : tokens_(registry.counters("chaum_issuer_attester_tokens_total",
                                    "Tokens asked for through each attester, by outcome",
                                    {"attester", "outcome"})) {}

    void count(const attester &who, attester_outcome outcome, std::uint64_t tokens) {
        static constexpr const char *names[] = {"issued", "refused", "over_quota"};
        tokens_.with({who.name, names[static_cast<int>(outcome)]}).add(tokens);
    }

  private:
    chaum_service::metrics::counter_family &tokens_;
};

} // namespace chaum_issuer

#endif
