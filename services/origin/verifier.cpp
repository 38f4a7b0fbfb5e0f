// SPDX-License-Identifier: Apache-2.0
// Per-thread origins and store connections.
#include "verifier.hpp"

#include "common/log.hpp"

namespace chaum_origin {

namespace {

namespace pp = chaum::privacypass;
namespace svc = chaum_service;

// Keeps one thread's origins matched to the shared key set and its store connection usable. A
// caller runs current first and goes on only if it returns true; verify then relies on the origins
// rebuild made from that set. redeem opens the store on demand, and each failure passes through
// store_failed, which drops the connection and sets the time before which open_store refuses to
// try.
constexpr std::chrono::seconds store_retry{1};

} // namespace

bool verifier::current(const key_snapshot &keys) {
    // The number is read before the set. If the set changes between the two reads, new keys are
    // kept under the old number and the next call just rebuilds; the other order could hold old
    // keys under the new number.
    const std::uint64_t now = keys.generation();
    if (now == generation_ && keys_ != nullptr)
        return true;
    if (!rebuild(keys.current()))
        return false;
    generation_ = now;
    return true;
}

bool verifier::rebuild(std::shared_ptr<const issuer_keys> keys) {
    if (keys == nullptr || keys->keys.empty())
        return false;
    std::vector<pp::origin> made;
    made.reserve(keys->keys.size());
    for (const accepted_key &k : keys->keys) {
        const chaum::result<pp::key> copy = pp::key::read(k.token_key, k.mode);
        if (!copy)
            return false;
        chaum::result<pp::origin> one =
            pp::origin::create(copy.value(), static_cast<pp::token_type>(k.type));
        if (!one)
            return false;
        made.push_back(std::move(one).value());
    }
    // Both members change only after each key was copied, so a failed rebuild leaves the former
    // origins and keys still paired.
    origins_ = std::move(made);
    keys_ = std::move(keys);
    return true;
}

int verifier::verify(const accepted_key &key, chaum::byte_view token, chaum::byte_view challenge,
                     const std::optional<chaum::bytes> &extensions) {
    // The index comes from the address of key, so it must refer to an element of keys_->keys; a
    // copy would give a meaningless index.
    pp::origin &origin = origins_[static_cast<std::size_t>(&key - keys_->keys.data())];
    const chaum::result<void> checked =
        extensions ? origin.verify(token, challenge, *extensions) : origin.verify(token, challenge);
    if (checked)
        return 1;
    return checked.error().code == BLINDRSA_ERR_INVALID_SIGNATURE ? 0 : checked.error().code;
}

bool verifier::open_store() {
    if (store_)
        return true;
    if (std::chrono::steady_clock::now() < retry_at_)
        return false;
    chaum::result<chaum::store> opened = chaum::store::open(
        store_place_.location, chaum::open_mode::existing, store_place_.transport);
    if (!opened) {
        store_failed(opened.error().code);
        return false;
    }
    store_.emplace(std::move(opened).value());
    return true;
}

void verifier::store_failed(int code) {
    store_.reset();
    retry_at_ = std::chrono::steady_clock::now() + store_retry;
    if (store_down_)
        return;
    store_down_ = true;
    svc::log::error(std::string("store unavailable: ") + chaum_store_error_message(code) + ": " +
                    chaum_store_detail());
}

redeemed verifier::redeem(const accepted_key &key, chaum::byte_view token_id) {
    if (!open_store())
        return redeemed::unavailable;
    const chaum::result<chaum::redemption> r = store_->redeem(key.id, token_id);
    // A retired key is an answer from a working store, so the connection stays open and no retry
    // delay starts.
    if (!r && r.error().code == CHAUM_STORE_ERR_KEY_RETIRED)
        return redeemed::key_retired;
    if (!r) {
        store_failed(r.error().code);
        return redeemed::unavailable;
    }
    // Cleared after a successful redemption, not on opening, so a store that opens but then fails
    // is logged once per outage.
    if (store_down_) {
        store_down_ = false;
        svc::log::info("store reachable again");
    }
    return r.value() == chaum::redemption::accepted ? redeemed::accepted : redeemed::already_spent;
}

} // namespace chaum_origin
