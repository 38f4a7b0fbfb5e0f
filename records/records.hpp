// SPDX-License-Identifier: Apache-2.0
/*
 * records for C++: chaum-token's record files (records.h) behind byte
 * vectors and result values. Everything is inline over the C calls; nothing
 * throws, except that std::vector reports exhausted memory as it always does.
 *
 *   chaum::records::header    what a file holds, of which scheme and key
 *   chaum::records::write     a whole file: the header, then the records
 *   chaum::records::reader    a file's records one by one, its header first
 *   chaum::records::token_id  the spent-token store's id of a valid token
 *
 * Threads: as for records.h; one reader has one caller at a time.
 */
#ifndef CHAUM_RECORDS_HPP
#define CHAUM_RECORDS_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records.h"
#include "tessera.hpp"

namespace chaum::records {

// What the records of a file are (CHAUM_RECORDS_REQUESTS and the others).
enum class kind : int {
    requests = CHAUM_RECORDS_REQUESTS,
    responses = CHAUM_RECORDS_RESPONSES,
    tokens = CHAUM_RECORDS_TOKENS,
};

// How a file frames its records: length-prefixed, or a base64 line each.
enum class encoding : int { binary = 0, base64 = 1 };

// The issuer key's id in a header.
using key_id = std::array<unsigned char, CHAUM_RECORDS_KEY_ID_LEN>;

// A file's header: the kind of its records, the scheme's name, the issuer
// key's id and the public metadata (empty for a scheme without it).
struct header {
    records::kind kind; // what the records are
    std::string scheme; // the scheme's name
    key_id key;         // the issuer key's id
    bytes info;         // the public metadata
};

namespace detail {

inline chaum::error make_error(int code) noexcept {
    const char *text = code < 0 && code >= -TESSERA_ERROR_COUNT
                           ? tessera_error_strings[-code]
                           : tessera_error_strings[-TESSERA_ERR_UNKNOWN];
    return chaum::detail::error_at_site(code, text);
}

template <typename Bytes, typename Call>
result<Bytes> collect(Call &&call) {
    return chaum::detail::collect_fresh<Bytes>(std::forward<Call>(call), make_error);
}

inline encoding format_of(bool base64) noexcept {
    return base64 ? encoding::base64 : encoding::binary;
}

} // namespace detail

// The name of |k|: "requests", "responses" or "tokens".
inline std::string_view kind_name(kind k) noexcept {
    const char *name = chaum_records_kind_name(static_cast<int>(k));
    return name != nullptr ? name : "";
}

// The header's record bytes (chaum_records_write_header).
inline result<bytes> header_record(const header &h) {
    chaum_records_header c{static_cast<int>(h.kind),       h.scheme.data(), h.scheme.size(), {},
                           chaum::detail::data_of(h.info), h.info.size()};
    std::copy(h.key.begin(), h.key.end(), c.key_id);
    return detail::collect<bytes>(
        [&](unsigned char **buf, int *len) { return chaum_records_write_header(&c, buf, len); });
}

// The header in a file's first record, or nothing for a file written without
// one (chaum_records_read_header).
inline result<std::optional<header>> read_header(byte_view record) {
    chaum::detail::begin_call();
    chaum_records_header c{};
    const int rc = chaum_records_read_header(chaum::detail::data_of(record), record.size(), &c);
    if (rc < 0)
        return detail::make_error(rc);
    if (rc == 0)
        return std::optional<header>();
    header h{static_cast<kind>(c.kind),
             std::string(c.scheme, c.scheme_len),
             {},
             bytes(c.info, c.info + c.info_len)};
    std::copy(c.key_id, c.key_id + CHAUM_RECORDS_KEY_ID_LEN, h.key.begin());
    return std::optional<header>(std::move(h));
}

// Appends |record| to |out| as one record of |e| (chaum_records_write_record).
template <typename Bytes>
result<void> append(Bytes &out, byte_view record, encoding e) {
    chaum::detail::begin_call();
    const int b64 = static_cast<int>(e);
    const int need = chaum_records_record_size(record.size(), b64);
    if (need <= 0)
        return detail::make_error(need);
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(need));
    unsigned char *buf = out.data() + at;
    int len = need;
    const int rc =
        chaum_records_write_record(chaum::detail::data_of(record), record.size(), b64, &buf, &len);
    if (rc <= 0) {
        out.resize(at);
        return detail::make_error(rc);
    }
    return {};
}

// A whole file: the header record when |h| is given, then |items|, each a
// record of |e|. WARNING: records are never empty; an empty one is refused
// (TESSERA_ERR_CORRUPT).
template <typename Bytes>
result<Bytes> write(const header *h, const std::vector<Bytes> &items, encoding e) {
    Bytes out;
    if (h != nullptr) {
        result<bytes> head = header_record(*h);
        if (!head)
            return head.error();
        if (result<void> r = append(out, head.value(), e); !r)
            return r.error();
    }
    for (const Bytes &item : items)
        if (result<void> r = append(out, item, e); !r)
            return r.error();
    return out;
}

// Reads a file's records one by one, never beyond its bytes, which must
// outlive the reader.
template <typename Bytes = bytes>
class reader {
  public:
    // A reader at the start of |data|, a file in encoding |e|; it keeps a
    // view of |data|, not a copy.
    reader(byte_view data, encoding e) noexcept : data_(data), encoding_(e) {}

    // The next record, or nothing at the end. A cut record gives
    // TESSERA_ERR_TOO_SMALL, an empty or malformed one TESSERA_ERR_CORRUPT;
    // offset() is then where it starts.
    result<std::optional<Bytes>> next() {
        chaum::detail::begin_call();
        return encoding_ == encoding::binary ? next_binary() : next_line();
    }

    // Where the next record starts, in bytes from the file's start.
    std::size_t offset() const noexcept {
        return at_;
    }
    // The records read so far.
    std::size_t count() const noexcept {
        return count_;
    }

  private:
    result<std::optional<Bytes>> next_binary() {
        const unsigned char *record = nullptr;
        std::size_t len = 0;
        const int rc =
            chaum_records_next(chaum::detail::data_of(data_), data_.size(), &at_, &record, &len);
        if (rc < 0)
            return detail::make_error(rc);
        if (rc == 0)
            return std::optional<Bytes>();
        count_++;
        return std::optional<Bytes>(Bytes(record, record + len));
    }

    result<std::optional<Bytes>> next_line() {
        unsigned char *buf = nullptr;
        int len = 0;
        const int rc =
            chaum_records_next_line(chaum::detail::data_of(data_), data_.size(), &at_, &buf, &len);
        std::optional<Bytes> out;
        if (rc > 0)
            out.emplace(buf, buf + rc);
        if (buf != nullptr)
            OPENSSL_clear_free(buf, static_cast<std::size_t>(len));
        if (rc < 0)
            return detail::make_error(rc);
        if (rc > 0)
            count_++;
        return out;
    }

    byte_view data_;
    encoding encoding_;
    std::size_t at_ = 0;
    std::size_t count_ = 0;
};

// A blind RSA token record (chaum_records_blindrsa_token).
inline result<bytes> blindrsa_token(bool randomized, byte_view prepared, byte_view signature) {
    return detail::collect<bytes>([&](unsigned char **buf, int *len) {
        return chaum_records_blindrsa_token(randomized ? 1 : 0, prepared.data(), prepared.size(),
                                            chaum::detail::data_of(signature), signature.size(),
                                            buf, len);
    });
}

// What a blind RSA token record holds: the prepared message (prefix first),
// the message alone (what a verifier shows) and the signature.
struct blindrsa_parts {
    bytes prepared;      // the prefix, when randomized, then the message
    byte_view message;   // points into the record
    byte_view signature; // points into the record
};

// The parts of a blind RSA token record (chaum_records_blindrsa_token_parts);
// |message| and |signature| point into |record|.
inline result<blindrsa_parts> split_blindrsa_token(bool randomized, byte_view record) {
    chaum::detail::begin_call();
    chaum_records_token_parts p{};
    const int rc = chaum_records_blindrsa_token_parts(
        randomized ? 1 : 0, chaum::detail::data_of(record), record.size(), &p);
    if (rc <= 0)
        return detail::make_error(rc);
    blindrsa_parts out;
    if (p.prefix != nullptr)
        out.prepared.assign(p.prefix, p.prefix + BLINDRSA_PREFIX_LEN);
    out.prepared.insert(out.prepared.end(), p.message, p.message + p.message_len);
    out.message = byte_view(p.message, p.message_len);
    out.signature = byte_view(p.sig, p.sig_len);
    return out;
}

// The spent-token store's id of a valid token of |scheme|: a Chaum token's
// serial, a blind RSA token's digest of its prepared message (and |info|),
// a Privacy Pass token's digest of its token input (chaum_records_token_id).
inline result<bytes> token_id(std::string_view scheme, byte_view info, byte_view shown) {
    return detail::collect<bytes>([&](unsigned char **buf, int *len) {
        return chaum_records_token_id(scheme.data(), scheme.size(), info.data(), info.size(),
                                      shown.data(), shown.size(), buf, len);
    });
}

} // namespace chaum::records

#endif /* CHAUM_RECORDS_HPP */
