// SPDX-License-Identifier: Apache-2.0
// A worker thread's verifier: one Privacy Pass origin per accepted key, on
// key copies of the thread's own, and the thread's own connection to the
// spent-token store (a store has one caller at a time), which must exist. It follows changes
// of the key set by the snapshot's generation. A store that fails is
// closed and opened again on a later request, not before a second has
// passed; until then redemptions answer "unavailable" at once.
#ifndef CHAUM_ORIGIN_VERIFIER_HPP
#define CHAUM_ORIGIN_VERIFIER_HPP

#include <chaum/privacypass.hpp>
#include <chaum/store.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/worker.hpp"
#include "key_book.hpp"

namespace chaum_origin {

enum class redeemed { accepted, already_spent, key_retired, unavailable };

// Where the store is and how it may be reached.
struct store_place {
    std::string location;
    chaum::transport transport = chaum::transport::verified;
};

class verifier final : public chaum_service::worker_state {
  public:
    explicit verifier(store_place store) : store_place_(std::move(store)) {}

    // current brings the verifier up to date with |keys|; false when the
    // set is empty or cannot be copied (memory).
    bool current(const key_snapshot &keys);
    const issuer_keys &keys() const {
        return *keys_;
    }

    // verify checks |token| of |key| (one of keys()) against |challenge|, as
    // privacypass_origin_verify does: 1 valid, 0 a signature that does not
    // verify, a negative code otherwise.
    int verify(const accepted_key &key, chaum::byte_view token, chaum::byte_view challenge,
               const std::optional<chaum::bytes> &extensions);

    // redeem records |token_id| of |key| as spent in the store.
    redeemed redeem(const accepted_key &key, chaum::byte_view token_id);

  private:
    bool rebuild(std::shared_ptr<const issuer_keys> keys);
    bool open_store();
    void store_failed(int code);

    store_place store_place_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<const issuer_keys> keys_;
    std::vector<chaum::privacypass::origin> origins_; // one per key, in the set's order
    std::optional<chaum::store> store_;
    std::chrono::steady_clock::time_point retry_at_{};
    bool store_down_ = false;
};

} // namespace chaum_origin

#endif
