// SPDX-License-Identifier: Apache-2.0
// blindrsa_verify of the fixed prepared message on any signature: 1 for the
// fixed signature alone, 0 for every other, never an error.
#include <cstddef>
#include <cstdint>

#include "blindrsa_fixture.hpp"
#include "blindrsa_impl.hpp"

using blindrsa_fuzz::bytes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    blindrsa_fuzz::fixture &f = blindrsa_fuzz::fixed();
    const bytes &info = blindrsa_fuzz::info;
    const bytes &prepared = f.run.prepared;
    const int rc = blindrsa_verify(f.ctx.get(), prepared.data(), prepared.size(), info.data(),
                                   info.size(), data, size);
    blindrsa_fuzz::check_site(rc);
    const bool fixed = bytes(data, data + size) == f.run.sig;
    FUZZ_CHECK(rc == (fixed ? 1 : 0));
    return 0;
}
