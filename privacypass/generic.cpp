// SPDX-License-Identifier: Apache-2.0
// The generic batch (draft-ietf-privacypass-batched-tokens section 6), as
// privacypass-ts 0.8.1 and the Go and Rust implementations write it:
//   GenericBatchTokenRequest:  TokenRequest<V>, each request complete with
//                              its own token type (and under 0xDA7A its
//                              Extensions list), so that its type gives its
//                              length
//   GenericBatchTokenResponse: OptionalTokenResponse<V>, each 0x00 (absent)
//                              or 0x01, the token type (2) and the type's
//                              TokenResponse
// where each vector is its length in bytes as a variable-length integer.
#include <climits>

#include "privacypass_impl.hpp"
#include "tessera_impl.hpp"

namespace {

using privacypass_internal::reader;
using privacypass_internal::writer;

// Encodes and decodes batches in which the items may differ in token type. Both writers sum the
// size of the body first, because the length prefix that precedes it depends on that sum, and then
// fill one output buffer item by item. Both parsers strip the prefix with batch_vector and walk
// the body until it is used up, with the table from sizes_of telling where each item ends, since
// items carry no length of their own. A parser called with a null list and zero capacity only
// validates and counts, so a caller can size its array and parse again.
constexpr std::size_t generic_request_header = 3;
constexpr std::size_t extensions_length = 2;
constexpr unsigned absent = 0x00;
constexpr unsigned present = 0x01;
// The flag byte and the two-byte type that precede a present entry's response.
constexpr std::size_t entry_header = 3;

// The length of the TokenRequest at the start of the |len| bytes at |in|,
// from its type (and under 0xDA7A its extensions' length).
int request_len(const unsigned char *in, std::size_t len, std::size_t *out) {
    if (len < 2)
        return TESSERA_FAIL(PRIVACYPASS_ERR_CUT);
    const unsigned type = tessera::get_be16(in);
    const privacypass_type_sizes *sizes = privacypass_internal::sizes_of(type);
    if (sizes == nullptr)
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    std::size_t n = generic_request_header + sizes->blinded_len;
    if (type == PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA) {
        // The two length bytes must be there before they are read; the check after this block then
        // covers the extensions themselves. If they say 10, the request takes 3 + blinded_len + 2
        // + 10 bytes.
        if (len < n + extensions_length)
            return TESSERA_FAIL(PRIVACYPASS_ERR_CUT);
        n += extensions_length + tessera::get_be16(in + n);
    }
    if (len < n)
        return TESSERA_FAIL(PRIVACYPASS_ERR_CUT);
    *out = n;
    return TESSERA_OK;
}

// The vector of a batch: its bytes, after its length, which must end the
// input.
int batch_vector(const unsigned char *in, std::size_t in_len, const unsigned char **body,
                 std::size_t *body_len) {
    // The parsers return in_len as an int, so a longer input could not be reported.
    if (in_len > INT_MAX)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    reader r(in, in_len);
    const int rc = privacypass_internal::read_vector(r, body, body_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // Bytes after the vector are refused rather than ignored, so the length a parser returns is
    // exactly what it read.
    if (r.left() > 0)
        return TESSERA_FAIL(PRIVACYPASS_ERR_EXTENDED);
    return TESSERA_OK;
}

// One OptionalTokenResponse at the reader into *entry.
int read_entry(reader &r, privacypass_generic_entry *entry) {
    unsigned flag = 0, type = 0;
    if (!r.u8(&flag))
        return TESSERA_FAIL(PRIVACYPASS_ERR_CUT);
    // An absent entry is the flag alone, with no type after it: a body of two zero bytes is two
    // absent entries.
    if (flag == absent) {
        *entry = {};
        return TESSERA_OK;
    }
    if (flag != present)
        return TESSERA_FAIL(PRIVACYPASS_ERR_FIELD);
    if (!r.u16(&type))
        return TESSERA_FAIL(PRIVACYPASS_ERR_CUT);
    const privacypass_type_sizes *sizes = privacypass_internal::sizes_of(type);
    // An unknown type fails the whole batch, because without its response length the start of the
    // next entry can't be found.
    if (sizes == nullptr)
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    const unsigned char *body = nullptr;
    if (!r.take(sizes->response_len, &body))
        return TESSERA_FAIL(PRIVACYPASS_ERR_CUT);
    entry->present = 1;
    const int rc = privacypass_response_parse(&entry->response, static_cast<int>(type), body,
                                              sizes->response_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

// The bytes an entry takes, or 0 for one not well formed.
std::size_t entry_size(const privacypass_generic_entry &e) {
    if (e.present == 0)
        return 1;
    const privacypass_type_sizes *sizes = privacypass_internal::sizes_of(e.response.token_type);
    // Zero can stand for a malformed entry because the smallest valid one, an absent entry,
    // already takes one byte.
    if (e.present != 1 || sizes == nullptr)
        return 0;
    return entry_header + sizes->response_len;
}

} // namespace

extern "C" {

int privacypass_generic_request_write(const privacypass_token_request *list, size_t count,
                                      unsigned char **buf, int *len) {
    if (list == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    int rc = privacypass_internal::check_batch_count(count);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    std::size_t body = 0;
    for (std::size_t i = 0; i < count; i++) {
        if (list[i].blinded_msg_len > INT_MAX || list[i].extensions_len > INT_MAX)
            return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
        // extensions_len is added as it stands, so it has to include the list's own two-byte
        // length, just as request_len counts it. The total is tested after each request, not once
        // at the end.
        body += generic_request_header + list[i].blinded_msg_len + list[i].extensions_len;
        if (body > INT_MAX)
            return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    }
    const std::size_t prefix = privacypass_internal::varint_len(body);
    privacypass_internal::output out(buf, len);
    if ((rc = out.prepare(prefix + body)) <= 0)
        return TESSERA_FAIL(rc);
    writer w(out.data());
    w.varint(body);
    std::size_t at = prefix;
    for (std::size_t i = 0; i < count; i++) {
        unsigned char *slot = out.data() + at;
        // Each request is offered the whole rest of the buffer, and the count it returns moves the
        // next one along.
        int room = static_cast<int>(prefix + body - at);
        if ((rc = privacypass_token_request_write(&list[i], &slot, &room)) <= 0)
            return TESSERA_FAIL(rc);
        at += static_cast<std::size_t>(rc);
    }
    // The sizes summed above are those each write checked.
    if (at != prefix + body)
        return TESSERA_FAIL(PRIVACYPASS_ERR_FIELD);
    return out.keep();
}

int privacypass_generic_request_parse(const unsigned char *in, size_t in_len,
                                      privacypass_token_request *list, size_t capacity,
                                      size_t *count) {
    if (in == nullptr || count == nullptr || (list == nullptr && capacity > 0))
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    const unsigned char *body = nullptr;
    std::size_t body_len = 0;
    int rc = batch_vector(in, in_len, &body, &body_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    std::size_t n = 0, at = 0;
    while (at < body_len) {
        std::size_t one = 0;
        if ((rc = request_len(body + at, body_len - at, &one)) <= 0)
            return TESSERA_FAIL(rc);
        privacypass_token_request parsed{};
        // The parse gets exactly the bytes request_len measured, not the rest of the body, so it
        // can't run into the next request.
        if ((rc = privacypass_token_request_parse(&parsed, body + at, one)) <= 0)
            return TESSERA_FAIL(rc);
        // Requests beyond capacity are still checked and counted. With room for 2 and 3 in the
        // input, two are stored and *count becomes 3, so the caller must compare the two. On
        // failure *count is left alone, though list may already be partly filled.
        if (n < capacity)
            list[n] = parsed;
        n++;
        at += one;
        // Tested inside the loop so that an oversized batch stops at the first request past the
        // limit instead of being parsed to its end.
        if (n > PRIVACYPASS_MAX_BATCH)
            return TESSERA_FAIL(PRIVACYPASS_ERR_BATCH_LIMIT);
    }
    // Also judges an empty vector, for which the loop never ran and n is 0.
    if ((rc = privacypass_internal::check_batch_count(n)) <= 0)
        return TESSERA_FAIL(rc);
    *count = n;
    return static_cast<int>(in_len);
}

int privacypass_generic_response_write(const privacypass_generic_entry *list, size_t count,
                                       unsigned char **buf, int *len) {
    if (list == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    int rc = privacypass_internal::check_batch_count(count);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    std::size_t body = 0;
    for (std::size_t i = 0; i < count; i++) {
        const std::size_t n = entry_size(list[i]);
        // entry_size gives 0 for two reasons: with present at 1 the type is unknown, otherwise the
        // flag is neither 0 nor 1.
        if (n == 0)
            return TESSERA_FAIL(list[i].present == 1 ? PRIVACYPASS_ERR_TOKEN_TYPE
                                                     : PRIVACYPASS_ERR_FIELD);
        body += n;
    }
    const std::size_t prefix = privacypass_internal::varint_len(body);
    privacypass_internal::output out(buf, len);
    if ((rc = out.prepare(prefix + body)) <= 0)
        return TESSERA_FAIL(rc);
    writer w(out.data());
    w.varint(body);
    for (std::size_t i = 0; i < count; i++) {
        const privacypass_generic_entry &e = list[i];
        // The response of an absent entry is not looked at, so it may be left unset.
        if (e.present == 0) {
            w.u8(absent);
            continue;
        }
        w.u8(present);
        w.u16(e.response.token_type);
        // The response is written straight into the output at the writer's place, behind the
        // writer's back; the skip below must follow, or the next entry would overwrite it.
        unsigned char *slot = w.at();
        // Leaves exactly the response length of the entry's type, the same figure that went into
        // the body's sum.
        int room = static_cast<int>(entry_size(e) - entry_header);
        if ((rc = privacypass_response_write(&e.response, &slot, &room)) <= 0)
            return TESSERA_FAIL(rc);
        w.skip(static_cast<std::size_t>(rc));
    }
    return out.keep();
}

int privacypass_generic_response_parse(const unsigned char *in, size_t in_len,
                                       privacypass_generic_entry *list, size_t capacity,
                                       size_t *count) {
    if (in == nullptr || count == nullptr || (list == nullptr && capacity > 0))
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    const unsigned char *body = nullptr;
    std::size_t body_len = 0;
    int rc = batch_vector(in, in_len, &body, &body_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    reader r(body, body_len);
    std::size_t n = 0;
    while (r.left() > 0) {
        // Starts zeroed on each pass and is copied to list only once read_entry succeeds, so a
        // half-read entry never reaches the caller.
        privacypass_generic_entry entry{};
        if ((rc = read_entry(r, &entry)) <= 0)
            return TESSERA_FAIL(rc);
        if (n < capacity)
            list[n] = entry;
        // Counts first, then tests: a batch of exactly PRIVACYPASS_MAX_BATCH entries passes here
        // and the next one fails.
        if (++n > PRIVACYPASS_MAX_BATCH)
            return TESSERA_FAIL(PRIVACYPASS_ERR_BATCH_LIMIT);
    }
    if ((rc = privacypass_internal::check_batch_count(n)) <= 0)
        return TESSERA_FAIL(rc);
    *count = n;
    return static_cast<int>(in_len);
}

} // extern "C"
