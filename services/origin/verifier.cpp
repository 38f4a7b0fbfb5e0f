// SPDX-License-Identifier: Apache-2.0
// Per-thread origins.
#include "verifier.hpp"

namespace chaum_origin {

namespace {

namespace pp = chaum::privacypass;

// A key of the thread's own for |k|: the issuer's private key under the
// privately verifiable types, else its public token key.
chaum::result<pp::key> copy_of(const accepted_key &k) {
    if (!k.private_scalar.empty())
        return pp::key::read_voprf(static_cast<pp::token_type>(k.type), k.private_scalar,
                                   pp::key_form::private_scalar);
    return pp::key::read(k.token_key, k.mode);
}

} // namespace

bool verifier::current(const key_snapshot &keys) {
    // The generation is read before the set. If the set changes in between, the newer set is
    // stored under the older number and the next call merely rebuilds; the other order could keep
    // an old set under a new number.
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
    // Built aside and moved in at the end, so a failure part way leaves the former origins_ and
    // keys_ in place, still matching each other.
    std::vector<pp::origin> made;
    made.reserve(keys->keys.size());
    for (const accepted_key &k : keys->keys) {
        const chaum::result<pp::key> copy = copy_of(k);
        if (!copy)
            return false;
        chaum::result<pp::origin> one =
            pp::origin::create(copy.value(), static_cast<pp::token_type>(k.type));
        if (!one)
            return false;
        made.push_back(std::move(one).value());
    }
    origins_ = std::move(made);
    keys_ = std::move(keys);
    return true;
}

int verifier::verify(const accepted_key &key, chaum::byte_view token, chaum::byte_view challenge,
                     const std::optional<chaum::bytes> &extensions) {
    // The key's position in the set picks its origin: the third key uses origins_[2]. The
    // reference must therefore point into keys_->keys; a copy of the key would give a meaningless
    // index.
    pp::origin &origin = origins_[static_cast<std::size_t>(&key - keys_->keys.data())];
    const chaum::result<void> checked =
        extensions ? origin.verify(token, challenge, *extensions) : origin.verify(token, challenge);
    if (checked)
        return 1;
    const int code = checked.error().code;
    return code == BLINDRSA_ERR_INVALID_SIGNATURE || code == VOPRF_ERR_VERIFY ? 0 : code;
}

} // namespace chaum_origin
