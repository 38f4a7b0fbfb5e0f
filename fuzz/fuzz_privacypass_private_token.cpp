// SPDX-License-Identifier: Apache-2.0
// A token of the private types from anyone: each private origin accepts
// only tokens of its type, challenge and key, refusing the rest with 0 or one
// of its codes; and of a token input it knows, only the authenticator its
// issuer made.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "privacypass_fixture.hpp"

using privacypass_fuzz::bytes;

namespace {

// Whether |in| has the token input of |token| and another authenticator.
bool forged(const bytes &in, const unsigned char *token, std::size_t len) {
    return in.size() == len &&
           std::equal(in.begin(), in.begin() + PRIVACYPASS_TOKEN_INPUT_LEN, token) &&
           !std::equal(in.begin(), in.end(), token);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const bytes in(data, data + size);
    for (privacypass_fuzz::private_side &s : privacypass_fuzz::fixed().privates) {
        const bytes &challenge = s.run.challenge;
        const int verified = privacypass_origin_verify(s.origin.get(), data, size, challenge.data(),
                                                       challenge.size(), nullptr, 0);
        privacypass_fuzz::check_site(verified);
        FUZZ_CHECK(verified >= 0 || verified == PRIVACYPASS_ERR_CUT ||
                   verified == PRIVACYPASS_ERR_EXTENDED || verified == PRIVACYPASS_ERR_TOKEN_TYPE ||
                   verified == PRIVACYPASS_ERR_CHALLENGE || verified == PRIVACYPASS_ERR_KEY_ID);
        if (verified != 1)
            continue;
        // The type, the challenge's digest and the key id are the fixed
        // run's; the nonce is anyone's.
        constexpr std::size_t digest_at = 2 + PRIVACYPASS_NONCE_LEN;
        const bytes &t = s.run.token;
        FUZZ_CHECK(in.size() == t.size() && in[0] == t[0] && in[1] == t[1] &&
                   std::equal(in.begin() + digest_at, in.begin() + PRIVACYPASS_TOKEN_INPUT_LEN,
                              t.begin() + digest_at));
        FUZZ_CHECK(!forged(in, t.data(), t.size()));
        for (std::size_t i = 0; i < privacypass_fuzz::batch; i++)
            FUZZ_CHECK(!forged(in, s.batch.tokens.data() + i * t.size(), t.size()));
    }
    privacypass_fuzz::check_site(0);
    return 0;
}
