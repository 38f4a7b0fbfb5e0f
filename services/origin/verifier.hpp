// SPDX-License-Identifier: Apache-2.0
// A worker thread's verifier: one Privacy Pass origin per accepted key (the
// issuer's private key under 0x0001 and 0x0005), on key copies of the
// thread's own, so that no check waits for another
// thread. It follows changes of the key set by the snapshot's generation.
#ifndef CHAUM_ORIGIN_VERIFIER_HPP
#define CHAUM_ORIGIN_VERIFIER_HPP

#include <chaum/privacypass.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/worker.hpp"
#include "key_book.hpp"

namespace chaum_origin {

class verifier final : public chaum_service::worker_state {
  public:
    // current brings the verifier up to date with |keys|; false when the
    // set is empty or cannot be copied (memory).
    bool current(const key_snapshot &keys);
    const issuer_keys &keys() const {
        return *keys_;
    }
    // shared_keys gives the set keys() is, for work that outlives the
    // request.
    const std::shared_ptr<const issuer_keys> &shared_keys() const {
        return keys_;
    }

    // verify checks |token| of |key| (one of keys()) against |challenge|, as
    // privacypass_origin_verify does: 1 valid, 0 a signature or
    // authenticator that does not verify, a negative code otherwise.
    int verify(const accepted_key &key, chaum::byte_view token, chaum::byte_view challenge,
               const std::optional<chaum::bytes> &extensions);

  private:
    bool rebuild(std::shared_ptr<const issuer_keys> keys);
    std::uint64_t generation_ = 0;
    std::shared_ptr<const issuer_keys> keys_;
    std::vector<chaum::privacypass::origin> origins_; // one per key, in the set's order
};

} // namespace chaum_origin

#endif
