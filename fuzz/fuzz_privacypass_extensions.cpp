// SPDX-License-Identifier: Apache-2.0
// privacypass_extensions_parse on any bytes: a list that parses writes back
// to the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "privacypass_fixture.hpp"

using privacypass_fuzz::bytes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t count = 0;
    // With no array and a capacity of 0, this first pass only counts the extensions, so that the
    // list below can be sized to fit.
    int rc = privacypass_extensions_parse(data, size, nullptr, 0, &count);
    privacypass_fuzz::check_site(rc);
    if (rc <= 0) {
        FUZZ_CHECK(rc == PRIVACYPASS_ERR_CUT || rc == PRIVACYPASS_ERR_EXTENDED ||
                   rc == PRIVACYPASS_ERR_FIELD || rc == TESSERA_ERR_NULL);
        return 0;
    }
    std::vector<privacypass_extension> list(count);
    size_t again = 0;
    // The filling pass must repeat the counting pass's result and count, and the writer further
    // down must return that same rc.
    FUZZ_CHECK(privacypass_extensions_parse(data, size, list.data(), list.size(), &again) == rc);
    FUZZ_CHECK(again == count);
    bytes written;
    FUZZ_CHECK(privacypass_fuzz::run_output(
                   [&](unsigned char **buf, int *len) {
                       return privacypass_extensions_write(list.data(), list.size(), buf, len);
                   },
                   &written) == rc);
    // Equal results alone would miss a changed or reordered extension, so the bytes are compared
    // too.
    FUZZ_CHECK(written == bytes(data, data + size));
    // The 0 stands for the second parse and the write, which both succeeded.
    privacypass_fuzz::check_site(0);
    return 0;
}
