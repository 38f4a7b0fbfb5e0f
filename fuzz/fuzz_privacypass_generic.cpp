// SPDX-License-Identifier: Apache-2.0
// Generic batches from anyone, read as a request and as a response: what
// parses writes back the same bytes; the issuers answer a request or refuse
// it whole with one of their codes (every entry they answer lies in their
// response, the rest absent); the fixed generic run's clients finalize a
// response only into its tokens.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "privacypass_fixture.hpp"

using privacypass_fuzz::bytes;

namespace {

constexpr std::size_t max_entries = 8;

bool batch_refusal(int rc) {
    return rc == PRIVACYPASS_ERR_CUT || rc == PRIVACYPASS_ERR_EXTENDED ||
           rc == PRIVACYPASS_ERR_FIELD || rc == PRIVACYPASS_ERR_VARINT ||
           rc == PRIVACYPASS_ERR_BATCH_LIMIT || rc == PRIVACYPASS_ERR_TOKEN_TYPE ||
           rc == PRIVACYPASS_ERR_COUNT || rc == PRIVACYPASS_ERR_ABSENT ||
           rc == TESSERA_ERR_TOO_LARGE;
}

void as_request(const uint8_t *data, size_t size) {
    privacypass_fuzz::fixture &f = privacypass_fuzz::fixed();
    std::size_t count = 0;
    const int rc = privacypass_generic_request_parse(data, size, nullptr, 0, &count);
    privacypass_fuzz::check_site(rc);
    if (rc > 0) {
        std::vector<privacypass_token_request> list(count);
        FUZZ_CHECK(privacypass_generic_request_parse(data, size, list.data(), count, &count) == rc);
        bytes written;
        FUZZ_CHECK(privacypass_fuzz::run_output(
                       [&](unsigned char **buf, int *len) {
                           return privacypass_generic_request_write(list.data(), count, buf, len);
                       },
                       &written) == rc);
        FUZZ_CHECK(written == bytes(data, data + size));
    }
    privacypass_issuer *issuers[] = {f.privates[0].issuer.get(), f.privates[1].issuer.get(),
                                     f.sides[0].issuer.get(), f.sides[1].issuer.get()};
    std::size_t answered = 0;
    bytes response;
    const int made = privacypass_fuzz::run_output(
        [&](unsigned char **buf, int *len) {
            return privacypass_generic_answer(issuers, 4, max_entries, data, size, &answered, buf,
                                              len);
        },
        &response);
    privacypass_fuzz::check_site(made);
    FUZZ_CHECK(made > 0 || batch_refusal(made));
    if (made <= 0)
        return;
    FUZZ_CHECK(rc > 0 && count <= max_entries && answered <= count);
    std::size_t entries = 0;
    FUZZ_CHECK(privacypass_generic_response_parse(response.data(), response.size(), nullptr, 0,
                                                  &entries) == made);
    FUZZ_CHECK(entries == count);
}

void as_response(const uint8_t *data, size_t size) {
    const privacypass_fuzz::generic_run &g = privacypass_fuzz::fixed().generic;
    std::size_t count = 0;
    const int rc = privacypass_generic_response_parse(data, size, nullptr, 0, &count);
    privacypass_fuzz::check_site(rc);
    if (rc > 0) {
        std::vector<privacypass_generic_entry> list(count);
        FUZZ_CHECK(privacypass_generic_response_parse(data, size, list.data(), count, &count) ==
                   rc);
        bytes written;
        FUZZ_CHECK(privacypass_fuzz::run_output(
                       [&](unsigned char **buf, int *len) {
                           return privacypass_generic_response_write(list.data(), count, buf, len);
                       },
                       &written) == rc);
        FUZZ_CHECK(written == bytes(data, data + size));
    }
    int finalized = 0;
    const bytes tokens = g.finalize(data, size, &finalized);
    privacypass_fuzz::check_site(finalized);
    FUZZ_CHECK(finalized > 0 || batch_refusal(finalized) || finalized == VOPRF_ERR_ELEMENT ||
               finalized == VOPRF_ERR_SCALAR || finalized == VOPRF_ERR_VERIFY ||
               finalized == BLINDRSA_ERR_INVALID_SIGNATURE);
    // A response of the run's two entries finalizes into its tokens, or
    // the token of the one entry it answers.
    const auto first = g.tokens.begin() + PRIVACYPASS_VOPRF_P384_TOKEN_LEN;
    FUZZ_CHECK(finalized <= 0 || tokens == g.tokens || tokens == bytes(g.tokens.begin(), first) ||
               tokens == bytes(first, g.tokens.end()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    as_request(data, size);
    as_response(data, size);
    privacypass_fuzz::check_site(0);
    return 0;
}
