// SPDX-License-Identifier: Apache-2.0
// The header record: the format and its version, the kind, the scheme, the
// issuer key's id and the public metadata with its digest.
#include <cstring>
#include <string_view>

#include <openssl/evp.h>

#include "records_impl.hpp"
#include "tessera_impl.hpp"

namespace {

using records_internal::view;

// Builds and reads the header record, seven length-prefixed parts in the order of header_part,
// with the framing left to join_parts and split_parts. Writing checks the kind and the scheme
// name, hashes the metadata if there is any and joins the parts into the output buffer. Reading
// looks for the format name, then the version, and only then splits the record, checks the parts
// and recomputes the digest. The caller's header is filled after all checks have passed.
constexpr std::string_view format_name = CHAUM_RECORDS_FORMAT;
constexpr std::string_view version_text = "1";
// Stops the build if the version number changes while the text written to records does not.
static_assert(CHAUM_RECORDS_VERSION == 1, "the version's text");

// The values index the parts arrays, so their order is the order in the record; the list in
// chaum_records_write_header must follow it by hand. part_count stays last, as the arrays' size.
enum header_part { format, version, kind, scheme, key_id, digest, info, part_count };

view text(std::string_view s) {
    return {reinterpret_cast<const unsigned char *>(s.data()), s.size()};
}

// An empty string skips memcmp, since either pointer may then be null.
bool equals(const view &v, std::string_view s) {
    return v.len == s.size() && (s.empty() || std::memcmp(v.data, s.data(), s.size()) == 0);
}

// Counts through the kinds, so their constants must stay consecutive and each needs a name: a null
// one cannot become a string_view. Kinds start at 1, which leaves 0 for no match.
int kind_named(const view &v) {
    for (int k = CHAUM_RECORDS_REQUESTS; k <= CHAUM_RECORDS_TOKENS; k++)
        if (equals(v, chaum_records_kind_name(k)))
            return k;
    return 0;
}

bool metadata_digest(const unsigned char *info, size_t info_len,
                     unsigned char out[CHAUM_RECORDS_DIGEST_LEN]) {
    static const unsigned char none[1] = {0};
    unsigned int out_len = 0;
    return EVP_Digest(info_len > 0 ? info : none, info_len, out, &out_len, EVP_sha256(), nullptr) ==
               1 &&
           out_len == CHAUM_RECORDS_DIGEST_LEN;
}

// Whether |record| starts with the format's name as its first part, which
// no request, response or token of a file without a header does.
bool starts_as_header(const unsigned char *record, size_t len) {
    if (len < CHAUM_RECORDS_LENGTH_LEN + format_name.size())
        return false;
    // The format name has 19 characters, so a header starts with the bytes 00 00 00 13 and then
    // the name.
    return tessera::get_be32(record) == format_name.size() &&
           std::memcmp(record + CHAUM_RECORDS_LENGTH_LEN, format_name.data(), format_name.size()) ==
               0;
}

} // namespace

extern "C" {

int chaum_records_write_header(const chaum_records_header *header, unsigned char **buf, int *len) {
    if (header == nullptr || header->scheme == nullptr ||
        (header->info == nullptr && header->info_len > 0))
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    const char *kind_name = chaum_records_kind_name(header->kind);
    if (kind_name == nullptr || header->scheme_len == 0 ||
        header->scheme_len > CHAUM_RECORDS_MAX_SCHEME_LEN)
        return TESSERA_FAIL(TESSERA_ERR_INCONSISTENT);
    // Stays unset without metadata; its part then has length 0, and join_parts does not read it.
    unsigned char digest_bytes[CHAUM_RECORDS_DIGEST_LEN];
    const bool with_info = header->info_len > 0;
    if (with_info && !metadata_digest(header->info, header->info_len, digest_bytes))
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    const view parts[part_count] = {
        text(format_name),
        text(version_text),
        text(kind_name),
        text(std::string_view(header->scheme, header->scheme_len)),
        {header->key_id, CHAUM_RECORDS_KEY_ID_LEN},
        {digest_bytes, with_info ? std::size_t{CHAUM_RECORDS_DIGEST_LEN} : 0},
        {header->info, header->info_len},
    };
    const int rc = records_internal::join_parts(parts, buf, len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return rc;
}

int chaum_records_read_header(const unsigned char *record, size_t len,
                              chaum_records_header *header) {
    if (record == nullptr || header == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (!starts_as_header(record, len))
        return 0;
    // The version comes second in every version, so a later one is told
    // apart from a damaged one before the parts are counted.
    const size_t lead_len = CHAUM_RECORDS_LENGTH_LEN + format_name.size();
    // starts_as_header has shown that len is at least lead_len, so the subtraction cannot wrap.
    // This check and the next keep the version's length and text inside the record.
    if (len - lead_len < CHAUM_RECORDS_LENGTH_LEN)
        return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
    const size_t version_len = tessera::get_be32(record + lead_len);
    if (version_len > len - lead_len - CHAUM_RECORDS_LENGTH_LEN)
        return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
    const view version_part{record + lead_len + CHAUM_RECORDS_LENGTH_LEN, version_len};
    if (!equals(version_part, version_text))
        return TESSERA_FAIL(TESSERA_ERR_UNIMPLEMENTED);
    view parts[part_count];
    if (!records_internal::split_parts(record, len, parts))
        return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
    // The enumerator needs its qualifier because the new variable of the same name already hides
    // it in its own initialiser.
    const int kind = kind_named(parts[header_part::kind]);
    const view &name = parts[scheme];
    if (kind == 0 || name.len == 0 || name.len > CHAUM_RECORDS_MAX_SCHEME_LEN ||
        parts[key_id].len != CHAUM_RECORDS_KEY_ID_LEN)
        return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
    const view &meta = parts[info];
    // Digest and metadata come together or not at all: a digest without metadata is refused like
    // metadata without one.
    if (parts[digest].len != (meta.len > 0 ? CHAUM_RECORDS_DIGEST_LEN : 0))
        return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
    if (meta.len > 0) {
        unsigned char computed[CHAUM_RECORDS_DIGEST_LEN];
        if (!metadata_digest(meta.data, meta.len, computed))
            return TESSERA_FAIL(TESSERA_ERR_MATH);
        if (std::memcmp(computed, parts[digest].data, CHAUM_RECORDS_DIGEST_LEN) != 0)
            return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
    }
    header->kind = kind;
    header->scheme = reinterpret_cast<const char *>(name.data);
    header->scheme_len = name.len;
    std::memcpy(header->key_id, parts[key_id].data, CHAUM_RECORDS_KEY_ID_LEN);
    // Without metadata this is not null but points at the record's end, so info_len is what tells
    // whether there is any.
    header->info = meta.data;
    header->info_len = meta.len;
    return 1;
}

} // extern "C"
