// SPDX-License-Identifier: Apache-2.0
// The padded serial message: built for a request, checked for a credential.
#include "padding.hpp"

#include <cstring>

#include <openssl/crypto.h>

#include "digest.hpp"
#include "tessera_impl.hpp"

namespace chaum_internal::serial_padding {
namespace {

// Lays out the padded block and takes it apart again, with one set of constants serving both
// directions. encode relies on its caller for the length limit, while check derives every length
// from the block itself and hashes only after the layout has passed. The digest covers the serial
// alone, not the padding before it.
constexpr unsigned char lead = 0x01;
constexpr unsigned char fill = 0xFF;
constexpr unsigned char separator = 0x00;
// The lead byte, the separator and the digest.
constexpr int overhead = CHAUM_PAD_OVERHEAD;
static_assert(overhead == 1 + 1 + tessera::sha1_len);
// The shortest serial a verifier accepts.
constexpr int shortest_serial = CHAUM_SERIAL_LEN;

} // namespace

int max_serial_len(int k) {
    return k - overhead;
}

int encode(unsigned char *m, int k, const unsigned char *serial, int serial_len) {
    // With k = 128 and a 16-byte serial the run is 128 - 16 - 22 = 90 bytes. At the longest serial
    // it is 0; a longer one would make it negative, and the cast for memset would turn that into a
    // huge size.
    const int run = k - serial_len - overhead;
    unsigned char *at = m;
    *at++ = lead;
    std::memset(at, fill, static_cast<size_t>(run));
    at += run;
    *at++ = separator;
    // An empty serial may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (serial_len > 0)
        std::memcpy(at, serial, static_cast<size_t>(serial_len));
    at += serial_len;
    const tessera::digest_part part = {serial, static_cast<size_t>(serial_len)};
    if (!tessera::sha1(&part, 1, at)) {
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    return TESSERA_OK;
}

int check(const unsigned char *m, int k, const unsigned char **serial, int *serial_len) {
    // A number below 2^(8(k-1)) has fewer than k bytes.
    if (m[0] == 0) {
        return TESSERA_FAIL(TESSERA_ERR_BAD_PADDING);
    }
    if (m[0] != lead) {
        return TESSERA_FAIL(TESSERA_ERR_BAD_PADDING);
    }
    int i = 1;
    while (i < k && m[i] == fill)
        i++;
    // The bound is tested first, so a block that is all fill never reads m[k]. A run of no fill
    // bytes passes.
    if (i == k || m[i] != separator) {
        return TESSERA_FAIL(TESSERA_ERR_BAD_PADDING);
    }
    const int serial_at = i + 1;
    // Undoes encode's sum: after 90 fill bytes in a 128-byte block the serial starts at 92 and has
    // 128 - 92 - 20 = 16 bytes. A late separator makes this negative, which the next test rejects
    // before the cast to size_t.
    const int len = k - serial_at - tessera::sha1_len;
    if (len < shortest_serial) {
        return TESSERA_FAIL(TESSERA_ERR_SERIAL_TOO_SMALL);
    }
    unsigned char digest[tessera::sha1_len];
    const tessera::digest_part part = {m + serial_at, static_cast<size_t>(len)};
    if (!tessera::sha1(&part, 1, digest)) {
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    // On a mismatch the outputs stay unset. On success *serial points into m, so it lasts only as
    // long as that block.
    if (CRYPTO_memcmp(digest, m + k - tessera::sha1_len, tessera::sha1_len) != 0)
        return 0;
    *serial = m + serial_at;
    *serial_len = len;
    return TESSERA_OK;
}

} // namespace chaum_internal::serial_padding
