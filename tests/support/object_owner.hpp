// Owners for protocol objects and the buffers the library allocates, for
// tests and fuzzers; a fixture object that cannot be made aborts the run.
#ifndef CHAUM_OBJECT_OWNER_HPP
#define CHAUM_OBJECT_OWNER_HPP

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <openssl/crypto.h>

#include "chaum.h"

namespace chaum_test_support {

struct object_deleter {
    void operator()(chaum_ctx *ctx) const {
        unsigned char *serial = ctx->serial;
        chaum_free(ctx);
        OPENSSL_free(serial);
    }
};
// A protocol object together with the serial buffer it allocated.
using object_ptr = std::unique_ptr<chaum_ctx, object_deleter>;

struct buffer_deleter {
    void operator()(unsigned char *p) const {
        OPENSSL_free(p);
    }
};
using buffer_ptr = std::unique_ptr<unsigned char, buffer_deleter>;

inline object_ptr new_object(RSA *key) {
    chaum_ctx *ctx = nullptr;
    if (chaum_new(&ctx, key) != 1) {
        std::fputs("chaum_new failed\n", stderr);
        std::abort();
    }
    return object_ptr(ctx);
}

// An object on |key| that has loaded the saved state |state|.
template <class Bytes>
object_ptr loaded_object(RSA *key, const Bytes &state) {
    object_ptr obj = new_object(key);
    if (chaum_load(obj.get(), state.data(), static_cast<int>(state.size())) !=
        static_cast<int>(state.size())) {
        std::fputs("loading a fixture state failed\n", stderr);
        std::abort();
    }
    return obj;
}

} // namespace chaum_test_support

#endif
