// SPDX-License-Identifier: Apache-2.0
// Per-thread issuers on per-thread key copies.
#include "signer.hpp"

namespace chaum_issuer {

namespace pp = chaum::privacypass;

// Keeps one thread's issuers in step with the published keys and signs with them. current must
// have succeeded before keys() or the answer methods are used; it compares generations and calls
// rebuild only when they differ or nothing was built yet. Nothing here is locked, so a signer must
// stay with one thread.
bool signer::current(const published_snapshot &published) {
    // Read before the bundle: if a reload lands between the two, the older number is recorded and
    // the next call rebuilds once more instead of missing it.
    const std::uint64_t now = published.generation();
    if (now == generation_ && keys_ != nullptr)
        return true;
    if (!rebuild(published.current()))
        return false;
    generation_ = now;
    return true;
}

bool signer::rebuild(std::shared_ptr<const published> now) {
    if (now == nullptr || now->keys == nullptr)
        return false;
    std::map<std::uint16_t, pp::issuer> made;
    for (const issuer_key &k : now->keys->keys) {
        // Keys of one token type share an issuer, made when the first of them comes up; the batch
        // limit is set then, for private types only.
        auto at = made.find(k.file.token_type);
        if (at == made.end()) {
            chaum::result<pp::issuer> one =
                pp::issuer::create(static_cast<pp::token_type>(k.file.token_type));
            if (!one || (chaum_service::is_private_type(k.file.token_type) &&
                         !one.value().set_max_batch(max_batch_)))
                return false;
            at = made.emplace(k.file.token_type, std::move(one).value()).first;
        }
        const chaum::result<pp::key> copy = chaum_service::token_key_of(k.file);
        if (!copy || !at->second.add_key(copy.value()))
            return false;
    }
    // Members change only after the last step that can return false, so a failed rebuild leaves
    // the old issuers whole. keys_ is a plain pointer into the bundle: it is read before now is
    // moved from, and published_ keeps it valid.
    issuers_ = std::move(made);
    keys_ = now->keys.get();
    published_ = std::move(now);
    return true;
}

pp::issuer *signer::issuer_of(std::uint16_t type) {
    const auto at = issuers_.find(type);
    return at == issuers_.end() ? nullptr : &at->second;
}

namespace {

chaum::error type_not_served() {
    return chaum::error{PRIVACYPASS_ERR_TOKEN_TYPE,
                        privacypass_error_message(PRIVACYPASS_ERR_TOKEN_TYPE), nullptr, 0};
}

} // namespace

chaum::result<chaum::bytes> signer::answer(std::uint16_t type, chaum::byte_view request) {
    pp::issuer *issuer = issuer_of(type);
    if (issuer == nullptr)
        return type_not_served();
    return issuer->answer(request);
}

chaum::result<chaum::bytes> signer::answer_batch(std::uint16_t type, chaum::byte_view request) {
    pp::issuer *issuer = issuer_of(type);
    // A served type that is not private gets the same error as one not served at all.
    if (issuer == nullptr || !chaum_service::is_private_type(type))
        return type_not_served();
    return issuer->answer_batch(request);
}

} // namespace chaum_issuer
