// SPDX-License-Identifier: Apache-2.0
// A worker thread's signer: one Privacy Pass issuer per token type, each with
// signing contexts of its own, on keys the thread reads from the key set's
// PEM text (the set keeps the text, not a key). Signing takes no lock, so no
// signature waits for another thread. It follows reloads by the snapshot's
// generation, rebuilding itself on the next request after one.
#ifndef CHAUM_ISSUER_SIGNER_HPP
#define CHAUM_ISSUER_SIGNER_HPP

#include <chaum/privacypass.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "common/worker.hpp"
#include "published.hpp"

namespace chaum_issuer {

class signer final : public chaum_service::worker_state {
  public:
    // A signer whose issuers of 0x0001 and 0x0005 answer amortized batches
    // of at most |max_batch| tokens.
    explicit signer(std::size_t max_batch) : max_batch_(max_batch) {}

    // current brings the signer up to date with |published|; false when the
    // current set cannot be copied (memory), and the signer stays unusable
    // until a later call succeeds.
    bool current(const published_snapshot &published);

    // keys gives the set the signer signs with (after current()).
    const key_set &keys() const {
        return *keys_;
    }

    // answer answers the token request |request| of |type| (a type the set
    // serves), as privacypass_issuer_answer does.
    chaum::result<chaum::bytes> answer(std::uint16_t type, chaum::byte_view request);

    // answer_batch answers the AmortizedBatchTokenRequest |request| of
    // |type| (0x0001 or 0x0005, a type the set serves), as
    // privacypass_issuer_answer_batch does.
    chaum::result<chaum::bytes> answer_batch(std::uint16_t type, chaum::byte_view request);

  private:
    bool rebuild(std::shared_ptr<const published> now);
    chaum::privacypass::issuer *issuer_of(std::uint16_t type);

    std::size_t max_batch_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<const published> published_;
    const key_set *keys_ = nullptr;
    std::map<std::uint16_t, chaum::privacypass::issuer> issuers_;
};

} // namespace chaum_issuer

#endif
