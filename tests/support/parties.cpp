// SPDX-License-Identifier: Apache-2.0
#include "support/parties.hpp"

#include <algorithm>
#include <utility>

#include <openssl/crypto.h>

#include "support/reference_model.hpp"
#include "support/require.hpp"

namespace test_support {
namespace {

// A serial pointer that is never null, so that an empty serial is still given.
const unsigned char *serial_pointer(const bytes &serial) {
    // An empty vector's data() may be null, and withdraw() passes null to have a serial drawn. The
    // byte is static so that its address outlives the call; it goes with a length of 0.
    static const unsigned char none = 0;
    return serial.empty() ? &none : serial.data();
}

// Any positive result passes, since chaum_load answers with a byte count rather than 1.
void step(const char *what, int rc) {
    require(rc > 0, what);
}

} // namespace

bytes take(unsigned char *&data, int len) {
    // A null pointer or a length of zero or less gives an empty result. The bytes are copied
    // before the buffer is released.
    bytes out(data, data + (data != nullptr && len > 0 ? len : 0));
    OPENSSL_free(data);
    data = nullptr;
    return out;
}

party::party(RSA *key) {
    require(chaum_new(&ctx_, key) == 1, "chaum_new");
}

// The source is left with a null ctx_, which its destructor takes as nothing to release, so the
// object and its serials are freed once.
party::party(party &&other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)), kept_(std::move(other.kept_)) {}

party::~party() {
    if (ctx_ == nullptr)
        return;
    // The serial pointer must be read while the object still exists; after chaum_free it could not
    // be reached.
    keep_serial();
    chaum_free(ctx_);
    // A buffer is listed twice when keep_serial() was called and the object still held it at the
    // end. Sorting brings equal pointers together for unique: A, B, A becomes A, B, and each is
    // freed once.
    std::sort(kept_.begin(), kept_.end());
    kept_.erase(std::unique(kept_.begin(), kept_.end()), kept_.end());
    for (unsigned char *serial : kept_)
        OPENSSL_free(serial);
}

void party::keep_serial() {
    if (ctx_->serial != nullptr)
        kept_.push_back(ctx_->serial);
}

bytes party::serial() const {
    if (ctx_->serial == nullptr)
        return {};
    return bytes(ctx_->serial, ctx_->serial + ctx_->serial_len);
}

party loaded_party(RSA *key, const bytes &state) {
    party p(key);
    // The count must equal the whole size, so a state with unread trailing bytes fails too.
    require(chaum_load(p.get(), state.data(), size_int(state)) == size_int(state),
            "loading a saved state");
    return p;
}

out_buffer::~out_buffer() {
    OPENSSL_free(data);
}

bytes out_buffer::get() const {
    return data != nullptr ? bytes(data, data + len) : bytes();
}

withdrawal withdraw(RSA *key, const bytes *serial) {
    withdrawal w;
    // The user only makes the request. Its saved state is loaded into restored, which unblinds and
    // shows, so the run also proves that a saved state is enough to finish.
    party user(key), issuer(key), restored(key);
    out_buffer request, user_state, signature, holder_state, credential;
    step("chaum_request",
         chaum_request(user.get(), serial != nullptr ? serial_pointer(*serial) : nullptr,
                       serial != nullptr ? size_int(*serial) : 0, &request.data, &request.len));
    step("chaum_save", chaum_save(user.get(), &user_state.data, &user_state.len));
    step("chaum_sign", chaum_sign(issuer.get(), request.data, static_cast<uint32_t>(request.len),
                                  &signature.data, &signature.len));
    step("chaum_load", chaum_load(restored.get(), user_state.data, user_state.len));
    step("chaum_unblind",
         chaum_unblind(restored.get(), signature.data, static_cast<uint32_t>(signature.len)));
    step("chaum_save", chaum_save(restored.get(), &holder_state.data, &holder_state.len));
    step("chaum_show", chaum_show(restored.get(), &credential.data, &credential.len));
    w.serial = user.serial();
    w.request = request.get();
    w.user_state = user_state.get();
    w.signature = signature.get();
    w.holder_state = holder_state.get();
    w.credential = credential.get();
    return w;
}

bytes credential_for(RSA *key, const bytes &m) {
    party issuer(key);
    // The message goes in without padding, and number_of() keeps its leading zeros.
    const bytes request = number_of(m);
    out_buffer signature;
    step("signing a crafted message", chaum_sign(issuer.get(), request.data(), size32(request),
                                                 &signature.data, &signature.len));
    return signature.get();
}

} // namespace test_support
