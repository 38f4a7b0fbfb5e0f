// SPDX-License-Identifier: Apache-2.0
// privacypass_challenge_parse on any bytes: a challenge that parses writes
// back to the same bytes; a refusal is one of the parser's codes.
#include <cstddef>
#include <cstdint>

#include "privacypass_fixture.hpp"

using privacypass_fuzz::bytes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    privacypass_challenge c{};
    const int rc = privacypass_challenge_parse(&c, data, size);
    privacypass_fuzz::check_site(rc);
    if (rc <= 0) {
        FUZZ_CHECK(rc == PRIVACYPASS_ERR_CUT || rc == PRIVACYPASS_ERR_EXTENDED ||
                   rc == PRIVACYPASS_ERR_FIELD || rc == TESSERA_ERR_NULL);
        return 0;
    }
    bytes written;
    FUZZ_CHECK(privacypass_fuzz::run_output(
                   [&](unsigned char **buf, int *len) {
                       return privacypass_challenge_write(&c, buf, len);
                   },
                   &written) == rc);
    FUZZ_CHECK(written == bytes(data, data + size));
    privacypass_fuzz::check_site(0);
    return 0;
}
