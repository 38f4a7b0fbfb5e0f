// SPDX-License-Identifier: Apache-2.0
// A binary record file on any bytes: the reader stays inside them, refuses
// only with its codes, and a file that reads to its end writes back to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "harness.hpp"
#include "records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    namespace rec = chaum::records;
    const chaum::byte_view in(data, size);
    rec::reader<chaum::bytes> r(in, rec::encoding::binary);
    std::vector<chaum::bytes> records;
    for (;;) {
        auto next = r.next();
        if (!next) {
            FUZZ_CHECK(next.error().code == TESSERA_ERR_TOO_SMALL ||
                       next.error().code == TESSERA_ERR_CORRUPT);
            FUZZ_CHECK(r.offset() < size);
            return 0;
        }
        if (!next.value())
            break;
        FUZZ_CHECK(!next.value()->empty());
        records.push_back(std::move(*next.value()));
    }
    FUZZ_CHECK(r.offset() == size && r.count() == records.size());
    auto back = rec::write<chaum::bytes>(nullptr, records, rec::encoding::binary);
    FUZZ_CHECK(back && back.value() == chaum::bytes(data, data + size));
    return 0;
}
