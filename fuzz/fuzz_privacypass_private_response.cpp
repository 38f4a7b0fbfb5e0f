// SPDX-License-Identifier: Apache-2.0
// A response of the private types from anyone, single or amortized: what
// parses writes back the same bytes, and the fixed states finalize it only
// into the fixed tokens (whose proof alone verifies), refusing anything else
// with one of their codes and writing nothing then.
#include <cstddef>
#include <cstdint>

#include "privacypass_fixture.hpp"

using privacypass_fuzz::bytes;

namespace {

// Both kinds of finalize, single and batch, share this one list. A code left out of it, such as
// PRIVACYPASS_ERR_TOKEN_TYPE, stops the fuzzer at the check that calls this.
bool finalize_refusal(int rc) {
    return rc == PRIVACYPASS_ERR_CUT || rc == PRIVACYPASS_ERR_EXTENDED ||
           rc == PRIVACYPASS_ERR_FIELD || rc == PRIVACYPASS_ERR_VARINT ||
           rc == PRIVACYPASS_ERR_BATCH_LIMIT || rc == PRIVACYPASS_ERR_COUNT ||
           rc == VOPRF_ERR_ELEMENT || rc == VOPRF_ERR_SCALAR || rc == VOPRF_ERR_VERIFY;
}

// |rc| is what the parser returned for |r|, and |amortized| must name the parser that filled it:
// both kinds share one struct, so only the flag picks the matching writer. The writer has to
// return the same |rc|.
void round_trip(int rc, const privacypass_token_response &r, bool amortized, const bytes &in) {
    if (rc <= 0)
        return;
    bytes written;
    FUZZ_CHECK(privacypass_fuzz::run_output(
                   [&](unsigned char **buf, int *len) {
                       return amortized ? privacypass_amortized_response_write(&r, buf, len)
                                        : privacypass_response_write(&r, buf, len);
                   },
                   &written) == rc);
    // Comparing with the whole input also catches a parser that takes a response and ignores bytes
    // after it.
    FUZZ_CHECK(written == in);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const bytes in(data, data + size);
    for (privacypass_fuzz::private_side &s : privacypass_fuzz::fixed().privates) {
        privacypass_token_response r{};
        int rc = privacypass_response_parse(&r, s.type, data, size);
        privacypass_fuzz::check_site(rc);
        round_trip(rc, r, false, in);
        // This parse reuses |r|, so the single form's round trip has to come first.
        rc = privacypass_amortized_response_parse(&r, s.type, data, size);
        privacypass_fuzz::check_site(rc);
        round_trip(rc, r, true, in);

        // The input goes to both finalizers whatever the parsers made of it, so a single response
        // also meets the batch state and an amortized one the single state.
        for (bool of_batch : {false, true}) {
            const privacypass_test::state_ptr state = s.load(of_batch);
            bytes tokens;
            const int finalized = privacypass_fuzz::run_output(
                [&](unsigned char **buf, int *len) {
                    return of_batch ? privacypass_client_finalize_batch(s.client.get(), state.get(),
                                                                        data, size, buf, len)
                                    : privacypass_client_finalize(s.client.get(), state.get(), data,
                                                                  size, buf, len);
                },
                &tokens);
            privacypass_fuzz::check_site(finalized);
            FUZZ_CHECK(finalized > 0 || finalize_refusal(finalized));
            // A refusal passes on the first operand; a positive result must give the fixed bytes
            // exactly, for a batch all its tokens in order.
            FUZZ_CHECK(finalized <= 0 || tokens == (of_batch ? s.batch.tokens : s.run.token));
        }
    }
    privacypass_fuzz::check_site(0);
    return 0;
}
