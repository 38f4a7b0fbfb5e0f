#include <cstring>

#include "chaum_impl.hpp"
#include "digest.hpp"

namespace chaum_internal {

bool build_padded_message(unsigned char *m, int k, const unsigned char *serial, int serial_len) {
    const int fill = k - serial_len - pad_overhead;
    unsigned char *at = m;
    *at++ = pad_lead;
    std::memset(at, pad_fill, static_cast<size_t>(fill));
    at += fill;
    *at++ = pad_separator;
    if (serial_len > 0)
        std::memcpy(at, serial, static_cast<size_t>(serial_len));
    at += serial_len;
    const tessera::digest_part part = {serial, static_cast<size_t>(serial_len)};
    return tessera::sha1(&part, 1, at);
}

} // namespace chaum_internal
