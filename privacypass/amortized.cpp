// SPDX-License-Identifier: Apache-2.0
// The amortized batch of the VOPRF types (draft-ietf-privacypass-batched-
// tokens section 5):
//   AmortizedBatchTokenRequest:  token_type (2), truncated key id (1),
//                                blinded elements<V>
//   AmortizedBatchTokenResponse: evaluated elements<V>, proof (2 Ns)
// where each vector is its length in bytes as a variable-length integer and
// then Ne-byte elements back to back.
#include <climits>

#include "privacypass_impl.hpp"
#include "tessera_impl.hpp"

namespace {

using privacypass_internal::reader;
using privacypass_internal::writer;

// The two bytes of the token type and the one byte of the truncated key id. The length prefix of
// the vector is not included, as its width varies.
constexpr std::size_t amortized_header = 3;

// The sizes of a VOPRF type, or NULL for another type.
const privacypass_type_sizes *oprf_sizes(unsigned token_type) {
    // sizes_of is asked only after private_type has accepted the type, so a type with sizes of its
    // own that is not a VOPRF type still gives NULL. Callers report that as
    // PRIVACYPASS_ERR_TOKEN_TYPE.
    return privacypass_internal::private_type(token_type)
               ? privacypass_internal::sizes_of(token_type)
               : nullptr;
}

// The number of Ne-byte elements in |len| bytes: PRIVACYPASS_ERR_FIELD
// unless whole elements, at least one, PRIVACYPASS_ERR_BATCH_LIMIT above
// PRIVACYPASS_MAX_BATCH.
int count_elements(std::size_t len, std::size_t ne, std::size_t *count) {
    // With 32-byte elements, 64 bytes are two elements while 70 bytes leave a remainder of 6 and
    // are refused.
    if (len % ne != 0)
        return TESSERA_FAIL(PRIVACYPASS_ERR_FIELD);
    // An empty vector passes the remainder test above, so the count of zero has to be caught here.
    const int rc = privacypass_internal::check_batch_count(len / ne);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    *count = len / ne;
    return TESSERA_OK;
}

} // namespace

extern "C" {

// Validates the request, works out the exact size, has the buffer prepared and then writes the
// fields in wire order. Returns the number of bytes written, or the failure code.
int privacypass_amortized_request_write(const privacypass_amortized_request *request,
                                        unsigned char **buf, int *len) {
    if (request == nullptr || buf == nullptr || request->blinded == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    const privacypass_type_sizes *sizes = oprf_sizes(request->token_type);
    if (sizes == nullptr)
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    // The count comes from the caller, so it is bounded before it is multiplied by the element
    // size and the total is narrowed to int.
    if (const int rc = privacypass_internal::check_batch_count(request->count); rc <= 0)
        return TESSERA_FAIL(rc);
    const std::size_t elements = request->count * sizes->element_len;
    // Two 32-byte elements take 64 bytes. That length no longer fits a one-byte integer, which
    // ends at 63, so the prefix takes two bytes and the total is 3 + 2 + 64 = 69.
    const std::size_t total =
        amortized_header + privacypass_internal::varint_len(elements) + elements;
    int spare = 0;
    const int rc = tessera_buffer_prepare(buf, &len, &spare, static_cast<int>(total));
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // The writer receives only a pointer and no length, so the fields written here must add up to
    // exactly |total|. A new field has to be added in both places.
    writer w(*buf);
    w.u16(request->token_type);
    w.u8(request->truncated_key_id);
    w.varint(elements);
    w.put(request->blinded, elements);
    return static_cast<int>(total);
}

// Parses into a local value and assigns |*out| only at the end, so a failure leaves the caller's
// structure untouched. The elements are not copied here: |blinded| refers to the input, which must
// outlive the result.
int privacypass_amortized_request_parse(privacypass_amortized_request *out, const unsigned char *in,
                                        size_t in_len) {
    if (out == nullptr || in == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    // On success the length is returned as an int, so a longer input could not be reported.
    if (in_len > INT_MAX)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    reader r(in, in_len);
    unsigned type = 0, key_id = 0;
    if (!r.u16(&type))
        return TESSERA_FAIL(PRIVACYPASS_ERR_CUT);
    // The type is judged before the key id is read, so an input of just two bytes with an
    // unsupported type fails for its type and not for being cut.
    const privacypass_type_sizes *sizes = oprf_sizes(type);
    if (sizes == nullptr)
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    if (!r.u8(&key_id))
        return TESSERA_FAIL(PRIVACYPASS_ERR_CUT);
    privacypass_amortized_request request{};
    std::size_t elements = 0;
    int rc = privacypass_internal::read_vector(r, &request.blinded, &elements);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // The vector must be the last field. This test runs before the elements are counted, so
    // trailing bytes are reported ahead of a vector that does not divide evenly.
    if (r.left() > 0)
        return TESSERA_FAIL(PRIVACYPASS_ERR_EXTENDED);
    if ((rc = count_elements(elements, sizes->element_len, &request.count)) <= 0)
        return TESSERA_FAIL(rc);
    // Neither cast loses anything, since the values were read as two bytes and one byte.
    request.token_type = static_cast<uint16_t>(type);
    request.truncated_key_id = static_cast<unsigned char>(key_id);
    *out = request;
    return static_cast<int>(in_len);
}

// Follows the same steps as the request writer, but the result has neither type nor key id: it
// starts directly with the length of the evaluated elements.
int privacypass_amortized_response_write(const privacypass_token_response *response,
                                         unsigned char **buf, int *len) {
    if (response == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    const privacypass_type_sizes *sizes = oprf_sizes(response->token_type);
    if (sizes == nullptr)
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    if (const int rc = privacypass_internal::check_batch_count(response->count); rc <= 0)
        return TESSERA_FAIL(rc);
    // The copies below use the lengths stored in the response, so these must first agree with the
    // type's sizes.
    if (!privacypass_internal::response_sizes_ok(*sizes, *response))
        return TESSERA_FAIL(PRIVACYPASS_ERR_FIELD);
    const std::size_t elements = response->evaluated_len;
    const std::size_t total =
        privacypass_internal::varint_len(elements) + elements + response->proof_len;
    int spare = 0;
    const int rc = tessera_buffer_prepare(buf, &len, &spare, static_cast<int>(total));
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    writer w(*buf);
    w.varint(elements);
    w.put(response->evaluated, elements);
    w.put(response->proof, response->proof_len);
    return static_cast<int>(total);
}

// The type is a parameter because the encoded response does not name it; the caller has to pass
// the type of the request it answers. As with the request, |*out| is set only on success and its
// pointers refer to |in|.
int privacypass_amortized_response_parse(privacypass_token_response *out, int token_type,
                                         const unsigned char *in, size_t in_len) {
    if (out == nullptr || in == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (in_len > INT_MAX)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    // Negative values are turned away before the cast, which would otherwise make a large unsigned
    // number of them.
    const privacypass_type_sizes *sizes =
        token_type < 0 ? nullptr : oprf_sizes(static_cast<unsigned>(token_type));
    if (sizes == nullptr)
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    reader r(in, in_len);
    privacypass_token_response response{};
    int rc = privacypass_internal::read_vector(r, &response.evaluated, &response.evaluated_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // The proof has no length prefix, so its size comes from the type alone: fewer bytes left mean
    // a cut input, and more are caught by the next test.
    if (!r.take(sizes->proof_len, &response.proof))
        return TESSERA_FAIL(PRIVACYPASS_ERR_CUT);
    if (r.left() > 0)
        return TESSERA_FAIL(PRIVACYPASS_ERR_EXTENDED);
    // The count is not transmitted but derived from the vector's length, so a response of 96 bytes
    // of 32-byte elements holds three.
    if ((rc = count_elements(response.evaluated_len, sizes->element_len, &response.count)) <= 0)
        return TESSERA_FAIL(rc);
    response.token_type = static_cast<uint16_t>(token_type);
    response.proof_len = sizes->proof_len;
    *out = response;
    return static_cast<int>(in_len);
}

} // extern "C"
