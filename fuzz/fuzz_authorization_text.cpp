// SPDX-License-Identifier: Apache-2.0
// chaum-token's lines of Authorization values on any bytes: lines that read
// are written back and read again to the same tokens and extensions.
#include <cstddef>
#include <cstdint>

#include "authorization.hpp"
#include "harness.hpp"
#include "tool_reports.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return fuzz::quiet_tool_reports();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace chaum_token;
    const chaum::byte_view in(data, size);
    (void)is_authorization_text(in);
    credentials read;
    if (parse_authorization_text("fuzz", in, read) != status::ok)
        return 0;
    FUZZ_CHECK(!read.tokens.empty());
    std::string why;
    const std::string text = authorization_text(read.tokens, read.extensions, why);
    FUZZ_CHECK(!text.empty());
    const chaum::byte_view written(reinterpret_cast<const unsigned char *>(text.data()),
                                   text.size());
    FUZZ_CHECK(is_authorization_text(written));
    credentials again;
    FUZZ_CHECK(parse_authorization_text("fuzz", written, again) == status::ok);
    FUZZ_CHECK(again.tokens == read.tokens && again.extensions == read.extensions);
    return 0;
}
