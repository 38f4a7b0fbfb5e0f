// SHA-1, the check value of the padded serial message and of hashing into a
// modulus; not installed.
#ifndef TESSERA_DIGEST_HPP
#define TESSERA_DIGEST_HPP

#include <cstddef>

namespace tessera {

inline constexpr int sha1_len = 20;

// One piece of the input to hash; a null |data| is skipped.
struct digest_part {
    const unsigned char *data;
    std::size_t len;
};

// Writes SHA-1 of the concatenated parts to |out|. Returns false when the
// dependency fails (out of memory).
bool sha1(const digest_part *parts, std::size_t count, unsigned char out[sha1_len]);

} // namespace tessera

#endif
