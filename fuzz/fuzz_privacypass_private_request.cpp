// SPDX-License-Identifier: Apache-2.0
// A request of the private types from anyone, single or amortized: what
// parses writes back the same bytes, and each private issuer answers it or
// refuses it with one of its codes, writing nothing then; an answer parses as
// the response of its kind and finalizes nowhere but with its request's
// state, which the fuzzer does not hold.
#include <cstddef>
#include <cstdint>

#include "privacypass_fixture.hpp"

using privacypass_fuzz::bytes;

namespace {

bool issuer_refusal(int rc) {
    return rc == PRIVACYPASS_ERR_CUT || rc == PRIVACYPASS_ERR_EXTENDED ||
           rc == PRIVACYPASS_ERR_TOKEN_TYPE || rc == PRIVACYPASS_ERR_KEY_ID ||
           rc == PRIVACYPASS_ERR_BLINDED_SIZE || rc == PRIVACYPASS_ERR_FIELD ||
           rc == PRIVACYPASS_ERR_VARINT || rc == PRIVACYPASS_ERR_BATCH_LIMIT ||
           rc == PRIVACYPASS_ERR_EXTENSIONS || rc == VOPRF_ERR_ELEMENT;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const bytes in(data, data + size);
    privacypass_amortized_request r{};
    const int rc = privacypass_amortized_request_parse(&r, data, size);
    privacypass_fuzz::check_site(rc);
    if (rc > 0) {
        bytes written;
        FUZZ_CHECK(privacypass_fuzz::run_output(
                       [&](unsigned char **buf, int *len) {
                           return privacypass_amortized_request_write(&r, buf, len);
                       },
                       &written) == rc);
        FUZZ_CHECK(written == in);
    }
    for (privacypass_fuzz::private_side &s : privacypass_fuzz::fixed().privates) {
        privacypass_type_sizes sizes{};
        FUZZ_CHECK(privacypass_token_type_sizes(s.type, &sizes) == 1);
        bytes response;
        int answered = privacypass_fuzz::run_output(
            [&](unsigned char **buf, int *len) {
                return privacypass_issuer_answer(s.issuer.get(), data, size, buf, len);
            },
            &response);
        privacypass_fuzz::check_site(answered);
        FUZZ_CHECK(answered == static_cast<int>(sizes.response_len) || issuer_refusal(answered));
        privacypass_token_response parsed{};
        if (answered > 0)
            FUZZ_CHECK(privacypass_response_parse(&parsed, s.type, response.data(),
                                                  response.size()) == answered);
        answered = privacypass_fuzz::run_output(
            [&](unsigned char **buf, int *len) {
                return privacypass_issuer_answer_batch(s.issuer.get(), data, size, buf, len);
            },
            &response);
        privacypass_fuzz::check_site(answered);
        FUZZ_CHECK(answered > 0 || issuer_refusal(answered));
        if (answered > 0) {
            FUZZ_CHECK(rc > 0 && r.count <= privacypass_fuzz::batch);
            FUZZ_CHECK(privacypass_amortized_response_parse(&parsed, s.type, response.data(),
                                                            response.size()) == answered);
            FUZZ_CHECK(parsed.count == r.count);
        }
    }
    privacypass_fuzz::check_site(0);
    return 0;
}
