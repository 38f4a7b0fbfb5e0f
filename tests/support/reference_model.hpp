// SPDX-License-Identifier: Apache-2.0
// The one oracle: a model of the byte formats and checks written from their
// descriptions rather than from the library's code, with the encodings spelled
// out byte by byte. Tests and fuzzers compare the library against it.
#ifndef TEST_SUPPORT_REFERENCE_MODEL_HPP
#define TEST_SUPPORT_REFERENCE_MODEL_HPP

#include <cstddef>
#include <cstdint>
#include <optional>

#include <openssl/types.h>

#include "support/bytes.hpp"

struct chaum_ctx;

namespace test_support {

// The number encoding of |x|: a 2-byte count, then the magnitude without
// leading zeros.
bytes number(const BIGNUM *x);
// A number encoding whose count is the size of |mag|, leading zeros kept.
bytes number_of(const bytes &mag);
// The byte-string encoding: a 4-byte length, then the bytes.
bytes blob(const bytes &data);

// SHA-1 of |data|, through the dependency's EVP interface.
bytes sha1(const bytes &data);

// The padded serial message of |k| bytes: 0x01, a run of 0xFF, 0x00, the
// serial, SHA-1 of the serial. Aborts when the serial does not fit.
bytes padded_message(int k, const bytes &serial);

// A message of |k| bytes laid out as |prefix|, a run of 0xFF, then |suffix|.
bytes filled(int k, const bytes &prefix, const bytes &suffix);

// The outcome of checking the k bytes of q = t^e mod n: TESSERA_OK, 0 for a
// digest that does not match, or the refusal code. On TESSERA_OK and 0,
// *serial receives the embedded serial.
int classify_message(const bytes &m, bytes *serial);

// chaum_verify of the credential |t| against |key| by an object that holds
// |held| as its serial (or none): the expected result for a credential given
// as a message of |read| bytes (1 for none). On success *adopted receives the
// credential's serial.
int model_verify(const BIGNUM *t, const RSA *key, const std::optional<bytes> &held, int read,
                 bytes *adopted);

// What a protocol object holds, as canonical bytes.
struct object_image {
    std::uint32_t state = 0;
    std::optional<bytes> value;
    std::optional<bytes> unblinder;
    std::optional<bytes> serial;

    bool operator==(const object_image &) const = default;
};

object_image image_of(const chaum_ctx *ctx);

struct load_outcome {
    int result;
    object_image after;
};

// chaum_load of the |len| bytes at |in| into an object that holds |before|.
load_outcome model_load(const object_image &before, const unsigned char *in, std::size_t len);

// The saved state chaum_save writes for |image|, or nullopt when it refuses.
std::optional<bytes> model_save(const object_image &image);

} // namespace test_support

#endif
