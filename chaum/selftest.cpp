// SPDX-License-Identifier: Apache-2.0
// The self-test: one whole protocol run on a fresh key, the parties sharing
// nothing but the key and the bytes they hand each other.
#include "chaum.h"

#include <cstdio>
#include <initializer_list>

#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include "chaum_impl.hpp"
#include "tessera_impl.hpp"

namespace {

// A byte string handed from one party to the next.
struct message {
    unsigned char *bytes = nullptr;
    int len = 0;

    ~message() {
        OPENSSL_free(bytes);
    }
};

// Everything a run creates; released in one place whatever the outcome.
struct run {
    RSA *key = nullptr;
    chaum_ctx *issuer = nullptr;
    chaum_ctx *user = nullptr;
    chaum_ctx *restored = nullptr;
    chaum_ctx *holder = nullptr;
    message request, user_state, signature, restored_state, shown;

    ~run() {
        for (chaum_ctx *party : {issuer, user, restored, holder})
            release(party);
        RSA_free(key);
    }

    // chaum_free leaves a party's serial buffer to its owner, the run.
    static void release(chaum_ctx *party) {
        unsigned char *serial = party != nullptr ? party->serial : nullptr;
        chaum_free(party);
        OPENSSL_free(serial);
    }
};

void trace_key(const RSA *key) {
    const chaum_internal::key_numbers numbers = chaum_internal::numbers_of(key);
    chaum_internal::trace_value("e = ", numbers.e);
    chaum_internal::trace_value("d = ", numbers.d);
    chaum_internal::trace_value("n = ", numbers.n);
}

} // namespace

// Each step records its own site when it fails, so the location names the
// step even where the operation itself recorded nothing (a check that did not
// hold).
#define CHAUM_TEST_STEP(call)                                                                      \
    do {                                                                                           \
        rc = (call);                                                                               \
        if (rc <= 0) {                                                                             \
            TESSERA_SET_ERROR();                                                                   \
            return rc;                                                                             \
        }                                                                                          \
    } while (0)

extern "C" int chaum_test(int bits) {
    if (bits < CHAUM_MIN_TEST_BITS) {
        if (tessera_verbose)
            std::printf("key size %d too small, must be >= %d\n", bits, CHAUM_MIN_TEST_BITS);
        TESSERA_SET_ERROR();
        return 0;
    }
    // A larger key takes minutes to hours to generate, and the dependency's
    // RSA operations then refuse it.
    if (bits > CHAUM_MAX_KEY_BITS) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    }
    run r;
    r.key = chaum_internal::generate_key(bits);
    if (r.key == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    }
    int rc = 0;
    CHAUM_TEST_STEP(chaum_new(&r.issuer, r.key));
    CHAUM_TEST_STEP(chaum_new(&r.user, r.key));
    trace_key(r.key);
    CHAUM_TEST_STEP(chaum_request(r.user, nullptr, 0, &r.request.bytes, &r.request.len));
    CHAUM_TEST_STEP(chaum_save(r.user, &r.user_state.bytes, &r.user_state.len));
    CHAUM_TEST_STEP(chaum_sign(r.issuer, r.request.bytes, static_cast<uint32_t>(r.request.len),
                               &r.signature.bytes, &r.signature.len));
    CHAUM_TEST_STEP(chaum_new(&r.restored, r.key));
    CHAUM_TEST_STEP(chaum_load(r.restored, r.user_state.bytes, r.user_state.len));
    CHAUM_TEST_STEP(
        chaum_unblind(r.restored, r.signature.bytes, static_cast<uint32_t>(r.signature.len)));
    CHAUM_TEST_STEP(chaum_verify(r.restored, nullptr, 0));
    CHAUM_TEST_STEP(chaum_save(r.restored, &r.restored_state.bytes, &r.restored_state.len));
    CHAUM_TEST_STEP(chaum_new(&r.holder, r.key));
    CHAUM_TEST_STEP(chaum_load(r.holder, r.restored_state.bytes, r.restored_state.len));
    CHAUM_TEST_STEP(chaum_verify(r.holder, nullptr, 0));
    CHAUM_TEST_STEP(chaum_show(r.holder, &r.shown.bytes, &r.shown.len));
    CHAUM_TEST_STEP(chaum_verify(r.issuer, r.shown.bytes, static_cast<uint32_t>(r.shown.len)));
    return rc;
}
