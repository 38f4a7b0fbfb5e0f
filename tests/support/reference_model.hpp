// An independent model of the byte formats and checks, written from the
// format descriptions rather than from the library's code. Tests and fuzzers
// compare the library's results against it.
#ifndef CHAUM_REFERENCE_MODEL_HPP
#define CHAUM_REFERENCE_MODEL_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <openssl/types.h>

struct chaum_ctx;

namespace chaum_reference {

using bytes = std::vector<unsigned char>;

// Big-endian magnitude of |x| without leading zero bytes (empty for zero).
bytes magnitude(const BIGNUM *x);

// Strips leading zero bytes.
bytes canonical_magnitude(const unsigned char *p, std::size_t len);

// The number encoding of a magnitude (leading zeros stripped first).
bytes encode_number(const bytes &mag);

// The byte-string encoding.
bytes encode_blob(const bytes &data);

// The padded serial message of |serial| for a modulus of |k| bytes.
bytes padded_message(const bytes &serial, int k);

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

} // namespace chaum_reference

#endif
