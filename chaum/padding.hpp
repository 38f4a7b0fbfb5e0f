// SPDX-License-Identifier: Apache-2.0
// The padded serial message, this scheme's one padding: 0x01, a run of 0xFF,
// 0x00, the serial, then the SHA-1 digest of the serial, exactly as wide as
// the modulus. Its layout, its limits and its rules live here alone; another
// padding would sit beside it with the same three calls. Not installed.
#ifndef CHAUM_PADDING_HPP
#define CHAUM_PADDING_HPP

#include "chaum.h"

namespace chaum_internal::serial_padding {

// The longest serial a modulus of |k| bytes holds; negative when none fits.
int max_serial_len(int k);

// Fills the |k| bytes at |m| with the padded message of the |serial_len|
// bytes at |serial|, which the caller has checked against max_serial_len(k).
// Returns TESSERA_OK, or TESSERA_ERR_NOMEM when hashing fails (site recorded).
int encode(unsigned char *m, int k, const unsigned char *serial, int serial_len);

// Checks the |k| bytes at |m|, the number t^e mod n of a credential t: the
// layout, a serial of at least CHAUM_SERIAL_LEN bytes, and its digest. Returns
// TESSERA_OK with the serial's place in *serial and *serial_len, 0 (nothing
// recorded) for a digest that does not match, or TESSERA_ERR_BAD_PADDING,
// TESSERA_ERR_SERIAL_TOO_SMALL or TESSERA_ERR_NOMEM with the site recorded.
int check(const unsigned char *m, int k, const unsigned char **serial, int *serial_len);

} // namespace chaum_internal::serial_padding

#endif
