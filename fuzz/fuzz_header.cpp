// SPDX-License-Identifier: Apache-2.0
// A header record on any bytes: a header that reads writes back to the same
// bytes; anything else is no header or one of the reader's refusals.
#include <cstddef>
#include <cstdint>

#include "harness.hpp"
#include "records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    namespace rec = chaum::records;
    auto head = rec::read_header(chaum::byte_view(data, size));
    if (!head) {
        FUZZ_CHECK(head.error().code == TESSERA_ERR_CORRUPT ||
                   head.error().code == TESSERA_ERR_UNIMPLEMENTED);
        return 0;
    }
    if (!head.value())
        return 0;
    auto back = rec::header_record(*head.value());
    FUZZ_CHECK(back && back.value() == chaum::bytes(data, data + size));
    return 0;
}
