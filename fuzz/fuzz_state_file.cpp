// SPDX-License-Identifier: Apache-2.0
// chaum-token's state file on any bytes, in both encodings: a state file that
// reads writes back to the same bytes (binary) or decodes the same (base64).
#include <cstddef>
#include <cstdint>

#include "harness.hpp"
#include "state_file.hpp"
#include "tool_reports.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return fuzz::quiet_tool_reports();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace chaum_token;
    const chaum::byte_view in(data, size);
    for (const bool base64 : {false, true}) {
        state_file state;
        const record_format format{base64};
        if (parse_state_file("fuzz", in, format, state) != status::ok)
            continue;
        FUZZ_CHECK(!state.states.empty() && state.key_id.size() == 32);
        const secret_bytes written = write_state_file(state, format);
        state_file again;
        FUZZ_CHECK(parse_state_file("fuzz", written, format, again) == status::ok);
        FUZZ_CHECK(again.scheme == state.scheme && again.key_id == state.key_id &&
                   again.info == state.info && again.states == state.states);
        if (!base64)
            FUZZ_CHECK(written == secret_bytes(data, data + size));
    }
    return 0;
}
