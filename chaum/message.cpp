// SPDX-License-Identifier: Apache-2.0
// Reading and writing the protocol messages.
#include "message.hpp"

#include <openssl/bn.h>

namespace chaum_internal {
namespace {

// Moves one number per message between a BIGNUM and the core's encoding, which spends two bytes on
// a count besides the number's own bytes. Both functions record their failures at the site handed
// in, so the location names the operation that was running.
constexpr int bn_count_bytes = 2;

} // namespace

int read_message(const unsigned char *in, uint32_t in_len, BIGNUM **x, tessera::site where) {
    if (in == nullptr)
        return 1;
    if (in_len < bn_count_bytes)
        return tessera::fail_at(where, TESSERA_ERR_TOO_SMALL);
    const int read = tessera_read_bn_bounded(in, in_len, x);
    if (read < 0)
        return tessera::fail_at(where, read);
    return read;
}

int write_message(const BIGNUM *x, unsigned char **buf, int *len, tessera::site where) {
    // The sum is taken in size64 so that the range check sees the true total before it is narrowed
    // to int; a 128-byte number needs 130.
    const tessera::size64 need = bn_count_bytes + tessera::size64{BN_num_bytes(x)};
    if (!tessera::fits_int(need))
        return tessera::fail_at(where, TESSERA_ERR_TOO_LARGE);
    int spare = 0;
    const int rc = tessera_buffer_prepare(buf, &len, &spare, static_cast<int>(need));
    if (rc <= 0)
        return tessera::fail_at(where, rc);
    const int written = tessera_write_bn(*buf, x);
    if (written < 0)
        return tessera::fail_at(where, written);
    return written;
}

} // namespace chaum_internal
