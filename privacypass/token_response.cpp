// SPDX-License-Identifier: Apache-2.0
// TokenResponse of any type, which the bytes do not name: the blind
// signature of Nk bytes under the RSA types; the evaluated element of Ne
// bytes and the proof, two scalars of Ns bytes, under the VOPRF types.
#include <climits>

#include "privacypass_impl.hpp"
#include "tessera_impl.hpp"

namespace privacypass_internal {

// Splits a token response into its evaluated part and its proof, and joins the two again. As the
// type comes from the caller, its row of sizes decides everything; a proof_len of zero marks the
// types whose response is a blind signature alone. response_sizes_ok checks a filled structure:
// count items of equal size and one proof for the whole batch, with count bounded before it is
// multiplied. The parse and write functions here handle a single response, so their count is 1.
bool response_sizes_ok(const privacypass_type_sizes &sizes, const privacypass_token_response &r) {
    const std::size_t each = sizes.proof_len > 0 ? sizes.element_len : sizes.nk;
    return r.evaluated != nullptr && r.count > 0 && r.count <= PRIVACYPASS_MAX_BATCH &&
           r.evaluated_len == r.count * each && r.proof_len == sizes.proof_len &&
           (r.proof != nullptr || r.proof_len == 0);
}

} // namespace privacypass_internal

extern "C" {

int privacypass_response_parse(privacypass_token_response *out, int token_type,
                               const unsigned char *in, size_t in_len) {
    if (out == nullptr || in == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    // A negative type is turned away before the cast, which would make it a large unsigned value.
    const privacypass_type_sizes *sizes =
        token_type < 0 ? nullptr
                       : privacypass_internal::sizes_of(static_cast<unsigned>(token_type));
    if (sizes == nullptr)
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    if (in_len < sizes->response_len)
        return TESSERA_FAIL(PRIVACYPASS_ERR_CUT);
    if (in_len > sizes->response_len)
        return TESSERA_FAIL(PRIVACYPASS_ERR_EXTENDED);
    // Under the VOPRF types this is Ne + 2 * Ns less the 2 * Ns of the proof, so Ne; under the RSA
    // types nothing is taken off and the whole input is the signature. Both pointers set below
    // lead into in, which must outlive the result.
    const std::size_t evaluated_len = sizes->response_len - sizes->proof_len;
    *out = {static_cast<uint16_t>(token_type),
            1,
            in,
            evaluated_len,
            sizes->proof_len > 0 ? in + evaluated_len : nullptr,
            sizes->proof_len};
    return static_cast<int>(in_len);
}

int privacypass_response_write(const privacypass_token_response *response, unsigned char **buf,
                               int *len) {
    if (response == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    const privacypass_type_sizes *sizes = privacypass_internal::sizes_of(response->token_type);
    if (sizes == nullptr)
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    // response_sizes_ok lets a whole batch through, but this format has room for one item, hence
    // the separate test of count.
    if (response->count != 1 || !privacypass_internal::response_sizes_ok(*sizes, *response))
        return TESSERA_FAIL(PRIVACYPASS_ERR_FIELD);
    int spare = 0;
    const int rc = tessera_buffer_prepare(buf, &len, &spare, static_cast<int>(sizes->response_len));
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    privacypass_internal::writer w(*buf);
    w.put(response->evaluated, response->evaluated_len);
    // For a type without a proof this puts zero bytes and the pointer may be null. The checks
    // above make the two lengths add up to response_len.
    w.put(response->proof, response->proof_len);
    return static_cast<int>(sizes->response_len);
}

} // extern "C"
