// SPDX-License-Identifier: Apache-2.0
// The directory document, its ETag and conditional requests.
#include "directory.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "common/base64url.hpp"

namespace chaum_issuer {

namespace {

namespace svc = chaum_service;

// Bytes of SHA-256 in the ETag: enough that two documents never share one.
constexpr std::size_t etag_bytes = 16;

// Builds the strong validator that serve_directory compares and sends: a prefix of the body's
// SHA-256 in hex, with the double quotes being part of the stored value.
std::string etag_of(const std::string &body) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(body.data(), body.size(), digest, &len, EVP_sha256(), nullptr) != 1)
        len = 0;
    // Keeps the first 16 of the digest's 32 bytes, so the finished tag is 32 hex digits between
    // two quotes, 34 characters in all.
    const std::size_t used = std::min<std::size_t>(len, etag_bytes);
    // Appended, which GCC 12 at -O3 does not mistake for overlapping copies.
    std::string tag(1, '"');
    tag += svc::to_hex({digest, used});
    tag += '"';
    return tag;
}

} // namespace

directory_document make_directory(const key_set &keys, const std::string &request_uri) {
    // Started as an array, because a default JSON value is null and a set without keys would
    // otherwise be written as null, not [].
    nlohmann::ordered_json token_keys = nlohmann::ordered_json::array();
    for (const issuer_key &k : keys.keys)
        token_keys.push_back({{"token-type", k.file.token_type},
                              {"token-key", k.token_key},
                              {"not-before", k.file.not_before}});
    // The ordered type keeps members as inserted, so equal keys and URI give the same bytes and
    // hence the same ETag.
    const nlohmann::ordered_json document = {{"issuer-request-uri", request_uri},
                                             {"token-keys", token_keys}};
    directory_document out;
    out.body = document.dump();
    // Must follow the dump: the tag covers the exact bytes served.
    out.etag = etag_of(out.body);
    return out;
}

svc::response serve_directory(const svc::request &r, const directory_document &document,
                              unsigned max_age) {
    const std::string cache = "max-age=" + std::to_string(max_age);
    bool unchanged = false;
    // The header may occur more than once; one matching value is enough for a 304.
    for (const std::string_view value : r.header_values("If-None-Match"))
        unchanged = unchanged || svc::etag_matches(value, document.etag);
    if (unchanged) {
        svc::response not_modified;
        not_modified.status = svc::status::not_modified;
        // The 304 repeats both headers so that a cache can renew the lifetime of its stored copy.
        return not_modified.with_header("ETag", document.etag).with_header("Cache-Control", cache);
    }
    return svc::response::ok(std::string(directory_media_type), document.body)
        .with_header("ETag", document.etag)
        .with_header("Cache-Control", cache);
}

} // namespace chaum_issuer
