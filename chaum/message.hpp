// SPDX-License-Identifier: Apache-2.0
// The protocol messages (request p, signature a, credential t): one number
// each in the core's number encoding. Reading and writing them is the same for
// every operation; a failure is recorded at the calling operation's own site,
// which the macros pass. Not installed.
#ifndef CHAUM_MESSAGE_HPP
#define CHAUM_MESSAGE_HPP

#include <cstdint>

#include <openssl/types.h>

#include "tessera_impl.hpp"

namespace chaum_internal {

// Reads the message of |in_len| bytes at |in| into *x (into the number there,
// or a new one), or, when |in| is NULL, leaves the number held for the caller
// to work on. Returns the bytes read, 1 for no message, or
// TESSERA_ERR_TOO_SMALL (fewer than 2 bytes, or a count that runs past the
// end; *x untouched) or the reader's code, recorded at |where|.
int read_message(const unsigned char *in, uint32_t in_len, BIGNUM **x, tessera::site where);

// Writes |x| as a message under the output-buffer convention (|buf|, |len|).
// Returns the bytes written, or TESSERA_ERR_TOO_LARGE, TESSERA_ERR_TOO_SMALL or
// TESSERA_ERR_NOMEM recorded at |where|; a buffer it allocated before a
// failure stays with the caller.
int write_message(const BIGNUM *x, unsigned char **buf, int *len, tessera::site where);

} // namespace chaum_internal

#define CHAUM_READ_MESSAGE(in, in_len, x) chaum_internal::read_message(in, in_len, x, TESSERA_HERE)
#define CHAUM_WRITE_MESSAGE(x, buf, len) chaum_internal::write_message(x, buf, len, TESSERA_HERE)

#endif
