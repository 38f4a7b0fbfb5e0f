// SPDX-License-Identifier: Apache-2.0
// A token request from anyone: privacypass_token_request_parse on any bytes
// writes back what parses, and each issuer answers it or refuses it with one
// of its codes, writing nothing then; an answer is a blind signature that
// the response parser takes.
#include <cstddef>
#include <cstdint>

#include "privacypass_fixture.hpp"

using privacypass_fuzz::bytes;

namespace {

bool issuer_refusal(int rc) {
    return rc == PRIVACYPASS_ERR_CUT || rc == PRIVACYPASS_ERR_EXTENDED ||
           rc == PRIVACYPASS_ERR_TOKEN_TYPE || rc == PRIVACYPASS_ERR_KEY_ID ||
           rc == PRIVACYPASS_ERR_BLINDED_SIZE || rc == PRIVACYPASS_ERR_BLINDED_RANGE ||
           rc == PRIVACYPASS_ERR_FIELD || rc == TESSERA_ERR_NULL;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    privacypass_token_request r{};
    const int rc = privacypass_token_request_parse(&r, data, size);
    privacypass_fuzz::check_site(rc);
    if (rc > 0) {
        bytes written;
        FUZZ_CHECK(privacypass_fuzz::run_output(
                       [&](unsigned char **buf, int *len) {
                           return privacypass_token_request_write(&r, buf, len);
                       },
                       &written) == rc);
        FUZZ_CHECK(written == bytes(data, data + size));
    }
    for (privacypass_fuzz::side &s : privacypass_fuzz::fixed().sides) {
        bytes response;
        const int answered = privacypass_fuzz::run_output(
            [&](unsigned char **buf, int *len) {
                return privacypass_issuer_answer(s.issuer.get(), data, size, buf, len);
            },
            &response);
        privacypass_fuzz::check_site(answered);
        FUZZ_CHECK(answered == PRIVACYPASS_NK || issuer_refusal(answered));
        if (answered > 0) {
            const unsigned char *sig = nullptr;
            FUZZ_CHECK(privacypass_token_response_parse(&sig, response.data(), response.size()) ==
                       PRIVACYPASS_NK);
        }
    }
    privacypass_fuzz::check_site(0);
    return 0;
}
