// SPDX-License-Identifier: Apache-2.0
// The batches' variable-length integers on any bytes: a value that reads
// took its shortest encoding, which the writer gives back byte for byte; a
// refusal is a cut or a longer encoding than the value needs.
#include <cstddef>
#include <cstdint>

#include "privacypass_fixture.hpp"

using privacypass_fuzz::bytes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    privacypass_internal::reader r(data, size);
    std::uint64_t v = 0;
    const int rc = privacypass_internal::read_varint(r, &v);
    privacypass_fuzz::check_site(rc);
    if (rc <= 0) {
        FUZZ_CHECK(rc == PRIVACYPASS_ERR_CUT || rc == PRIVACYPASS_ERR_VARINT);
        return 0;
    }
    const std::size_t n = size - r.left();
    FUZZ_CHECK(v <= privacypass_internal::varint_max && privacypass_internal::varint_len(v) == n);
    unsigned char out[8] = {};
    privacypass_internal::writer w(out);
    w.varint(v);
    FUZZ_CHECK(bytes(out, out + n) == bytes(data, data + n));
    return 0;
}
