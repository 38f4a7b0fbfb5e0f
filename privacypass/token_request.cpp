// SPDX-License-Identifier: Apache-2.0
// TokenRequest: the token type, the truncated key id and the blinded message
// (Nk bytes under the RSA types, an element of Ne bytes under the VOPRF
// types); under 0xDA7A the ExtendedTokenRequest, the same followed by the
// Extensions list.
#include <climits>

#include "privacypass_impl.hpp"
#include "tessera_impl.hpp"

namespace {

using privacypass_internal::reader;

// Converts token requests to and from their bytes, and checks the length of a response that is a
// bare blind signature. Both request functions look up the type first, since it fixes the size of
// the blinded message and, through with_extensions, whether an extensions list must follow or must
// be absent. A list is run through privacypass_extensions_parse in both directions, so a malformed
// one is neither written nor accepted. Parsing copies no message bytes; the results refer to the
// caller's input, which must outlive them.
constexpr std::size_t header_bytes = 3;

bool with_extensions(unsigned type) {
    return type == PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA;
}

} // namespace

extern "C" {

int privacypass_token_request_write(const privacypass_token_request *request, unsigned char **buf,
                                    int *len) {
    // A null list with a length is refused, so from here a null extensions pointer means a length
    // of zero.
    if (request == nullptr || buf == nullptr || request->blinded_msg == nullptr ||
        (request->extensions == nullptr && request->extensions_len > 0))
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    const privacypass_type_sizes *sizes = privacypass_internal::sizes_of(request->token_type);
    if (sizes == nullptr)
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    if (request->blinded_msg_len != sizes->blinded_len)
        return TESSERA_FAIL(PRIVACYPASS_ERR_BLINDED_SIZE);
    const bool extended = with_extensions(request->token_type);
    // Presence is judged by the pointer, not the length: a non-null pointer with length zero
    // counts as a list, and the types without extensions refuse it.
    if (extended != (request->extensions != nullptr))
        return TESSERA_FAIL(PRIVACYPASS_ERR_EXTENSIONS);
    if (extended) {
        std::size_t count = 0;
        // The call is made for its verdict alone: there is no output array, its capacity is 0, and
        // count is dropped.
        const int rc = privacypass_extensions_parse(request->extensions, request->extensions_len,
                                                    nullptr, 0, &count);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
    }
    // Two bytes of type and one of key id make the header. For types without extensions the last
    // term is zero, by the checks above.
    const std::size_t total = header_bytes + sizes->blinded_len + request->extensions_len;
    int spare = 0;
    const int rc = tessera_buffer_prepare(buf, &len, &spare, static_cast<int>(total));
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    privacypass_internal::writer out(*buf);
    out.u16(request->token_type);
    out.u8(request->truncated_key_id);
    out.put(request->blinded_msg, sizes->blinded_len);
    // With a length of zero, put copies nothing, so the null pointer of the other types does no
    // harm.
    out.put(request->extensions, request->extensions_len);
    return static_cast<int>(total);
}

int privacypass_token_request_parse(privacypass_token_request *out, const unsigned char *in,
                                    size_t in_len) {
    if (out == nullptr || in == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    // The length is returned as an int, and an extensions list has no fixed size here that would
    // bound it.
    if (in_len > INT_MAX)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    reader r(in, in_len);
    privacypass_token_request request{};
    unsigned type = 0, key_id = 0;
    if (!r.u16(&type))
        return TESSERA_FAIL(PRIVACYPASS_ERR_CUT);
    const privacypass_type_sizes *sizes = privacypass_internal::sizes_of(type);
    if (sizes == nullptr)
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    if (!r.u8(&key_id) || !r.take(sizes->blinded_len, &request.blinded_msg))
        return TESSERA_FAIL(PRIVACYPASS_ERR_CUT);
    if (with_extensions(type)) {
        // The list takes whatever is left, so there is no separate test for trailing bytes on this
        // branch; the extensions parser judges them.
        request.extensions_len = r.left();
        if (!r.take(request.extensions_len, &request.extensions))
            return TESSERA_FAIL(PRIVACYPASS_ERR_CUT);
        std::size_t count = 0;
        const int rc = privacypass_extensions_parse(request.extensions, request.extensions_len,
                                                    nullptr, 0, &count);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
    } else if (r.left() > 0) {
        return TESSERA_FAIL(PRIVACYPASS_ERR_EXTENDED);
    }
    // The result is built in a local and copied out last, so a failed parse leaves *out unchanged.
    request.token_type = static_cast<uint16_t>(type);
    request.truncated_key_id = static_cast<unsigned char>(key_id);
    request.blinded_msg_len = sizes->blinded_len;
    *out = request;
    return static_cast<int>(in_len);
}

// Takes no token type and accepts exactly PRIVACYPASS_NK bytes. *blind_sig is set to in itself,
// not to a copy, so the input must outlive it.
int privacypass_token_response_parse(const unsigned char **blind_sig, const unsigned char *in,
                                     size_t in_len) {
    if (blind_sig == nullptr || in == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (in_len < PRIVACYPASS_NK)
        return TESSERA_FAIL(PRIVACYPASS_ERR_CUT);
    if (in_len > PRIVACYPASS_NK)
        return TESSERA_FAIL(PRIVACYPASS_ERR_EXTENDED);
    *blind_sig = in;
    return static_cast<int>(in_len);
}

} // extern "C"
