// SPDX-License-Identifier: Apache-2.0
// Base64 lines on any bytes: every line that reads decodes to a record that
// writes back as the same line; a refusal is the reader's code.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "harness.hpp"
#include "records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    namespace rec = chaum::records;
    rec::reader<chaum::bytes> r(chaum::byte_view(data, size), rec::encoding::base64);
    for (std::size_t at = r.offset();; at = r.offset()) {
        auto next = r.next();
        if (!next) {
            FUZZ_CHECK(next.error().code == TESSERA_ERR_CORRUPT ||
                       next.error().code == TESSERA_ERR_TOO_LARGE);
            FUZZ_CHECK(r.offset() == at);
            return 0;
        }
        if (!next.value())
            return 0;
        chaum::bytes line;
        FUZZ_CHECK(rec::append(line, *next.value(), rec::encoding::base64));
        // The text read, less its newline (and a carriage return before it).
        std::size_t len = r.offset() - at;
        if (len > 0 && data[at + len - 1] == '\n')
            len--;
        if (len > 0 && data[at + len - 1] == '\r')
            len--;
        FUZZ_CHECK(line.size() == len + 1 && std::memcmp(line.data(), data + at, len) == 0);
    }
}
