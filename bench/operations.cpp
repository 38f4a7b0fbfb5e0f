// SPDX-License-Identifier: Apache-2.0
#include "operations.hpp"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include "chaum.h"

namespace chaum_bench {
namespace {

// Restores a saved state while a step is being set up. A failed load aborts in require(), so no
// constructor that calls this goes on with an object that was not loaded.
void load_into(party &p, const bytes &saved) {
    require("chaum_load", chaum_load(p.get(), saved.data(), size_int(saved)));
}

} // namespace

// The buffer has room for the modulus width plus two bytes, so 258 bytes for a 2048-bit key.
request_op::request_op(const protocol_bytes &run)
    : user_(run.key), out_(message_capacity(run.modulus_bytes)) {}

bool request_op::operator()() {
    // slot() puts len back to the full capacity first, because the call gets len by address and
    // may leave a different value in it.
    const int rc = chaum_request(user_.get(), nullptr, 0, out_.slot(), &out_.len);
    // The result is already held in rc, so this clean-up runs after a failed call too;
    // OPENSSL_free() ignores a null pointer.
    OPENSSL_free(user_->serial);
    user_->serial = nullptr;
    user_->state = CHAUM_READY;
    return rc > 0;
}

// Only a reference to the run is kept, so the run must outlive the step. Entries handed out by
// protocol_at() do, as its map is static.
sign_op::sign_op(const protocol_bytes &run)
    : run_(run), issuer_(run.key), out_(message_capacity(run.modulus_bytes)) {}

bool sign_op::operator()() {
    return chaum_sign(issuer_.get(), run_.request.data(), size32(run_.request), out_.slot(),
                      &out_.len) > 0;
}

unblind_op::unblind_op(const protocol_bytes &run) : run_(run), user_(run.key) {
    load_into(user_, run.requested_state);
    // The copy has to be taken after the load, which supplies the number, and before the first
    // call, which consumes it.
    unblinder_ = BN_dup(user_->unblinder);
}

unblind_op::~unblind_op() {
    // BN_clear_free() wipes the number before releasing it and accepts null.
    BN_clear_free(unblinder_);
}

bool unblind_op::operator()() {
    // The copy is made only when the last unblind took the number away; overwriting a number still
    // in place would leak it.
    if (user_->unblinder == nullptr)
        user_->unblinder = BN_dup(unblinder_);
    // The state is set back by hand so that the same object can be unblinded again with the same
    // signature.
    user_->state = CHAUM_REQUESTED;
    return chaum_unblind(user_.get(), run_.signature.data(), size32(run_.signature)) > 0;
}

show_op::show_op(const protocol_bytes &run)
    : holder_(run.key), out_(message_capacity(run.modulus_bytes)) {
    load_into(holder_, run.holder_state);
}

bool show_op::operator()() {
    return chaum_show(holder_.get(), out_.slot(), &out_.len) > 0;
}

verify_holder_op::verify_holder_op(const protocol_bytes &run) : holder_(run.key) {
    load_into(holder_, run.holder_state);
}

bool verify_holder_op::operator()() {
    return chaum_verify(holder_.get(), nullptr, 0) > 0;
}

verify_verifier_op::verify_verifier_op(const protocol_bytes &run) : run_(run), verifier_(run.key) {}

bool verify_verifier_op::operator()() {
    return chaum_verify(verifier_.get(), run_.credential.data(), size32(run_.credential)) > 0;
}

// The output buffer is exactly as long as the encoding just loaded, since saving writes that same
// state out again.
save_op::save_op(const protocol_bytes &run, const bytes &saved)
    : party_(run.key), out_(size_int(saved)) {
    load_into(party_, saved);
}

bool save_op::operator()() {
    return chaum_save(party_.get(), out_.slot(), &out_.len) > 0;
}

// Nothing is loaded here, so the first call fills a fresh object and later calls load over it. The
// saved bytes are held by reference and must outlive the step.
load_op::load_op(const protocol_bytes &run, const bytes &saved) : saved_(saved), party_(run.key) {}

bool load_op::operator()() {
    return chaum_load(party_.get(), saved_.data(), size_int(saved_)) > 0;
}

protocol_op::protocol_op(const protocol_bytes &run) : run_(run) {}

// Messages go to the next party with the lengths the writers returned.
bool protocol_op::operator()() {
    RSA *key = run_.key;
    const int capacity = message_capacity(run_.modulus_bytes);
    // All four parties are built and destroyed within the call, so their set-up is part of what a
    // full round costs.
    party issuer(key), user(key), restored(key), holder(key);
    out_buffer request(capacity), signature(capacity), shown(capacity);
    // Null pointers ask chaum_save() to supply the buffers, which this function then owns and has
    // to release.
    unsigned char *user_state = nullptr, *restored_state = nullptr;
    int user_len = 0, restored_len = 0;
    int request_len = 0, signature_len = 0, shown_len = 0;
    // From here each step runs only while rc is positive. The first failure therefore skips all
    // later steps and falls through to the two frees, keeping its own code in rc.
    int rc = request_len = chaum_request(user.get(), nullptr, 0, request.slot(), &request.len);
    if (rc > 0)
        rc = chaum_save(user.get(), &user_state, &user_len);
    if (rc > 0)
        rc = signature_len =
            chaum_sign(issuer.get(), request.data, static_cast<uint32_t>(request_len),
                       signature.slot(), &signature.len);
    if (rc > 0)
        rc = chaum_load(restored.get(), user_state, user_len);
    if (rc > 0)
        rc = chaum_unblind(restored.get(), signature.data, static_cast<uint32_t>(signature_len));
    if (rc > 0)
        rc = chaum_verify(restored.get(), nullptr, 0);
    if (rc > 0)
        rc = chaum_save(restored.get(), &restored_state, &restored_len);
    if (rc > 0)
        rc = chaum_load(holder.get(), restored_state, restored_len);
    if (rc > 0)
        rc = chaum_verify(holder.get(), nullptr, 0);
    if (rc > 0)
        rc = shown_len = chaum_show(holder.get(), shown.slot(), &shown.len);
    // The issuer object that signed the request also verifies the shown bytes.
    if (rc > 0)
        rc = chaum_verify(issuer.get(), shown.data, static_cast<uint32_t>(shown_len));
    // Reached on success and failure alike; a buffer that was never filled is still null, which
    // OPENSSL_free() accepts.
    OPENSSL_free(user_state);
    OPENSSL_free(restored_state);
    return rc > 0;
}

} // namespace chaum_bench
