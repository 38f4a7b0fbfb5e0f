// SPDX-License-Identifier: Apache-2.0
// A token from anyone: privacypass_token_parse writes back what parses, each
// origin accepts only tokens of its type, challenge and key and refuses
// anything else with 0 or one of its codes; the same bytes as a response to
// the fixed state finalize only when they are the issuer's answer.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "privacypass_fixture.hpp"

using privacypass_fuzz::bytes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const bytes in(data, data + size);
    privacypass_token t{};
    const int rc = privacypass_token_parse(&t, data, size);
    privacypass_fuzz::check_site(rc);
    if (rc > 0) {
        bytes written;
        FUZZ_CHECK(privacypass_fuzz::run_output(
                       [&](unsigned char **buf, int *len) {
                           return privacypass_token_write(&t, buf, len);
                       },
                       &written) == rc);
        FUZZ_CHECK(written == in);
    }
    for (privacypass_fuzz::side &s : privacypass_fuzz::fixed().sides) {
        const bytes &ext = s.run.extensions;
        const int verified = privacypass_origin_verify(
            s.origin.get(), data, size, s.run.challenge.data(), s.run.challenge.size(),
            privacypass_test::extensions_arg(s.type, ext), ext.size());
        privacypass_fuzz::check_site(verified);
        // A valid token answers the fixed challenge under the fixed key: the
        // fields the signature covers are the fixed run's but the nonce.
        constexpr std::size_t digest_at = 2 + PRIVACYPASS_NONCE_LEN;
        FUZZ_CHECK(verified != 1 ||
                   (in.size() == s.run.token.size() &&
                    std::equal(in.begin() + digest_at, in.begin() + PRIVACYPASS_TOKEN_INPUT_LEN,
                               s.run.token.begin() + digest_at) &&
                    in[0] == s.run.token[0] && in[1] == s.run.token[1]));
        FUZZ_CHECK(verified >= 0 || verified == PRIVACYPASS_ERR_CUT ||
                   verified == PRIVACYPASS_ERR_EXTENDED || verified == PRIVACYPASS_ERR_TOKEN_TYPE ||
                   verified == PRIVACYPASS_ERR_CHALLENGE || verified == PRIVACYPASS_ERR_KEY_ID);

        privacypass_client_state *state = nullptr;
        FUZZ_CHECK(privacypass_client_state_load(s.client.get(), s.run.saved.data(),
                                                 s.run.saved.size(), &state) > 0);
        bytes token;
        const int finalized = privacypass_fuzz::run_output(
            [&](unsigned char **buf, int *len) {
                return privacypass_client_finalize(s.client.get(), state, data, size, buf, len);
            },
            &token);
        privacypass_client_state_free(state);
        privacypass_fuzz::check_site(finalized);
        FUZZ_CHECK(finalized == PRIVACYPASS_TOKEN_LEN || finalized == PRIVACYPASS_ERR_CUT ||
                   finalized == PRIVACYPASS_ERR_EXTENDED ||
                   finalized == BLINDRSA_ERR_INVALID_SIGNATURE);
        FUZZ_CHECK(finalized < 0 || token == s.run.token);
    }
    privacypass_fuzz::check_site(0);
    return 0;
}
