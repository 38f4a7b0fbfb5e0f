// What every harness shares: a check that stops the run with a message, the
// first-error record handled per call, and owners for protocol objects.
#ifndef CHAUM_FUZZ_HARNESS_HPP
#define CHAUM_FUZZ_HARNESS_HPP

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <openssl/crypto.h>

#include "chaum.h"

namespace fuzz {

[[noreturn]] inline void fail(const char *what, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

// Clears the process-wide record so that each call's own recording shows.
inline void forget_location() {
    tessera_err_file = nullptr;
    tessera_err_line = 0;
}

inline bool location_recorded() {
    return tessera_err_file != nullptr && tessera_err_line > 0;
}

struct object_deleter {
    void operator()(chaum_ctx *ctx) const {
        unsigned char *serial = ctx->serial;
        chaum_free(ctx);
        OPENSSL_free(serial);
    }
};
// A protocol object together with the serial buffer it allocated.
using object_ptr = std::unique_ptr<chaum_ctx, object_deleter>;

struct bytes_deleter {
    void operator()(unsigned char *p) const {
        OPENSSL_free(p);
    }
};
using buffer_ptr = std::unique_ptr<unsigned char, bytes_deleter>;

inline object_ptr new_object(RSA *key) {
    chaum_ctx *ctx = nullptr;
    if (chaum_new(&ctx, key) != 1)
        fail("chaum_new", __FILE__, __LINE__);
    return object_ptr(ctx);
}

// An object on |key| that has loaded the saved state |state|.
template <class Bytes>
object_ptr loaded_object(RSA *key, const Bytes &state) {
    object_ptr obj = new_object(key);
    if (chaum_load(obj.get(), state.data(), static_cast<int>(state.size())) !=
        static_cast<int>(state.size()))
        fail("loading the fixture state", __FILE__, __LINE__);
    return obj;
}

} // namespace fuzz

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::fuzz::fail(#cond, __FILE__, __LINE__);                                               \
    } while (0)

// A negative result, and only a negative result, leaves a recorded location.
#define FUZZ_CHECK_LOCATION(rc) FUZZ_CHECK(((rc) < 0) == ::fuzz::location_recorded())

#endif
