// SPDX-License-Identifier: Apache-2.0
#include "record_files.hpp"

#include <algorithm>
#include <string_view>

#include <chaum/records.h>

#include "state_file.hpp"

namespace chaum_token {
namespace {

namespace rec = chaum::records;

// Characters of base64 in either alphabet, padding included: a file of
// them is text meant to be decoded.
bool is_base64_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '+' || c == '/' || c == '=';
}

// Text of base64 lines only.
bool looks_like_base64(byte_view data) {
    // Line breaks alone do not count as base64: |any| stays false for empty data or a file of
    // newlines, so neither leads to advice about --base64.
    bool any = false;
    for (unsigned char c : data) {
        if (c == '\n' || c == '\r')
            continue;
        if (!is_base64_char(c))
            return false;
        any = true;
    }
    return any;
}

// Bytes that frame as binary records from start to end.
bool frames_as_binary(byte_view data) {
    rec::reader<bytes> r(data, rec::encoding::binary);
    for (;;) {
        chaum::result<std::optional<bytes>> next = r.next();
        if (!next)
            return false;
        // A clean end counts only after at least one record, so empty data does not frame as
        // binary.
        if (!next.value())
            return r.count() > 0;
    }
}

// Words the failure of a binary read. |at| is the offset where the failed record starts and
// |count| the number of records before it, so the message names record count + 1.
std::string binary_problem(byte_view data, std::size_t at, std::size_t count, int code) {
    const std::size_t left = data.size() - at;
    const std::string number = std::to_string(count + 1);
    if (code == TESSERA_ERR_CORRUPT)
        return "record " + number + " is empty";
    // This test must precede the decoding below, which reads four bytes from |at|.
    if (left < CHAUM_RECORDS_LENGTH_LEN)
        return count == 0 ? "cut: " + std::to_string(left) + " bytes cannot hold a record's length"
                          : "cut or extended: " + std::to_string(left) + " bytes after record " +
                                std::to_string(count);
    // The length is big-endian. With |at| 0 and six bytes 00 00 00 0A 01 02, the message is that
    // record 1 announces 10 bytes and 2 remain.
    const std::uint32_t announced = (static_cast<std::uint32_t>(data[at]) << 24) |
                                    (static_cast<std::uint32_t>(data[at + 1]) << 16) |
                                    (static_cast<std::uint32_t>(data[at + 2]) << 8) | data[at + 3];
    return "cut: record " + number + " announces " + std::to_string(announced) + " bytes, " +
           std::to_string(left - CHAUM_RECORDS_LENGTH_LEN) + " remain";
}

// |at| must be below data.size(), as the byte there is read to tell an empty line from a malformed
// one. The line number is the record count plus one, one record being one line.
std::string line_problem(byte_view data, std::size_t at, std::size_t count) {
    const std::string number = std::to_string(count + 1);
    // CR counts as a line end only when LF follows; a lone CR is reported as not base64url.
    const bool empty =
        data[at] == '\n' || (data[at] == '\r' && data.size() - at > 1 && data[at + 1] == '\n');
    return "line " + number + (empty ? " is empty" : " is not base64url");
}

// The bytes of an empty record at the start of |data|, as a state file's
// metadata may be; 0 when the record there is not empty.
std::size_t empty_frame(byte_view data, record_format format) {
    // In base64 an empty record is a bare line end, so the frame is 1 byte for LF or 2 for CR LF.
    // In binary it is a length field of zeros.
    if (format.base64) {
        if (!data.empty() && data[0] == '\n')
            return 1;
        return data.size() >= 2 && data[0] == '\r' && data[1] == '\n' ? 2 : 0;
    }
    if (data.size() < CHAUM_RECORDS_LENGTH_LEN)
        return 0;
    const bool zero = std::all_of(data.begin(), data.begin() + CHAUM_RECORDS_LENGTH_LEN,
                                  [](unsigned char c) { return c == 0; });
    return zero ? CHAUM_RECORDS_LENGTH_LEN : 0;
}

// Runs after a read has failed. A wrong --base64 setting is looked for first, because the detailed
// message would be misleading then: the text AAAA read as a binary length would announce
// 1094795585 bytes.
status refuse_records(const std::string &where, byte_view data, record_format format,
                      std::size_t at, std::size_t count, int code) {
    if (!format.base64 && looks_like_base64(data))
        return report(status::data, where, "looks like base64", "add --base64");
    if (format.base64 && !looks_like_base64(data) && frames_as_binary(data))
        return report(status::data, where, "holds binary records", "drop --base64");
    return report(status::data, where,
                  format.base64 ? line_problem(data, at, count)
                                : binary_problem(data, at, count, code));
}

// A raw TokenRequest (--format raw) starts with its Privacy Pass token type,
// where a record file has the high bytes of a length.
bool looks_like_raw_request(byte_view data) {
    constexpr unsigned char types[][2] = {{0x00, 0x02}, {0xDA, 0x7A}};
    // Framing is tested first because a record file can begin with the same bytes: a first record
    // of 131072 to 196607 bytes has a length starting 00 02. If the whole file frames, it is not
    // taken for a raw request.
    if (data.size() < 2 || frames_as_binary(data))
        return false;
    return std::any_of(std::begin(types), std::end(types),
                       [&](const unsigned char *t) { return data[0] == t[0] && data[1] == t[1]; });
}

status state_file_given(const std::string &where, rec::kind kind) {
    return report(status::data, where,
                  "holds saved states, not " + std::string(rec::kind_name(kind)),
                  "a state file goes to --state");
}

} // namespace

// |empty_at| is the zero-based index of the one record that may be empty; without it an empty
// record is an error. On failure |out| may hold the records read before the bad one, so use it
// only after status::ok.
template <class Bytes>
status parse_records(const std::string &where, byte_view data, record_format format,
                     std::vector<Bytes> &out, std::optional<std::size_t> empty_at) {
    out.clear();
    std::size_t base = 0;
    rec::reader<Bytes> r(data, encoding_of(format));
    for (;;) {
        if (empty_at && out.size() == *empty_at) {
            // The reader counts offsets from the start of its own span, and |base| turns them into
            // offsets in |data|. In binary, with |empty_at| 1 and a first record of 5 bytes, |at|
            // is 9, the empty frame takes 4 bytes and |base| becomes 13.
            const std::size_t at = base + r.offset();
            if (const std::size_t frame = empty_frame(data.subspan(at), format); frame > 0) {
                out.emplace_back();
                base = at + frame;
                // The reader refuses empty records, so the frame is stepped over by starting a new
                // reader behind it. The record added to |out| moves its size past |empty_at|, so
                // this branch runs at most once.
                r = rec::reader<Bytes>(data.subspan(base), encoding_of(format));
                continue;
            }
        }
        chaum::result<std::optional<Bytes>> next = r.next();
        if (!next)
            return refuse_records(where, data, format, base + r.offset(), out.size(),
                                  next.error().code);
        if (!next.value())
            break;
        out.push_back(std::move(*next.value()));
    }
    if (out.empty())
        return report(status::data, where, "holds no records");
    return status::ok;
}

// The template is defined in this source file, so the record types callers use are instantiated
// here; another type needs its own line.
template status parse_records(const std::string &, byte_view, record_format, std::vector<bytes> &,
                              std::optional<std::size_t>);
template status parse_records(const std::string &, byte_view, record_format,
                              std::vector<secret_bytes> &, std::optional<std::size_t>);

// The checks go from what the file is to what it holds, so that a wrong file is named before its
// framing is criticised. |out| is to be used only after status::ok: its header is set before the
// kind is compared.
status parse_record_file(const std::string &where, byte_view data, rec::kind kind,
                         record_format format, record_file &out) {
    // A state file's metadata record may be empty, which would hide what
    // the file is behind a complaint about that record.
    rec::reader<bytes> first(data, encoding_of(format));
    // A failed first read is not reported here; parse_records meets it again and words the error.
    if (chaum::result<std::optional<bytes>> r = first.next();
        r && r.value() && is_state_format(*r.value()))
        return state_file_given(where, kind);
    if (kind == rec::kind::requests && !format.base64 && looks_like_raw_request(data))
        return report(status::data, where, "looks like a raw TokenRequest", "add --format raw");
    std::vector<bytes> all;
    if (const status rc = parse_records(where, data, format, all); rc != status::ok)
        return rc;
    // A first record exists, since parse_records returns ok only with at least one. An error means
    // a header that cannot be used; success without a value means the record is no header.
    chaum::result<std::optional<rec::header>> head = rec::read_header(all.front());
    if (!head) {
        if (head.error().code == TESSERA_ERR_UNIMPLEMENTED)
            return report(status::data, where, "a record file of a later version",
                          "this chaum-token reads version " +
                              std::to_string(CHAUM_RECORDS_VERSION));
        return report(status::data, where, "a damaged header", head.error().message);
    }
    // A file without a header is accepted: |out.header| stays empty, the kind goes unchecked and
    // the first record is kept as a message.
    out.header = std::move(head.value());
    if (out.header && out.header->kind != kind)
        return report(status::data, where,
                      "holds " + std::string(rec::kind_name(out.header->kind)) + ", not " +
                          std::string(rec::kind_name(kind)));
    // The header is dropped so that |out.records| holds messages only and their indexes start at
    // 0.
    if (out.header)
        all.erase(all.begin());
    if (all.empty())
        return report(status::data, where, "holds no records", "only a header");
    out.records = std::move(all);
    return status::ok;
}

status read_record_file(const std::string &path, rec::kind kind, record_format format,
                        record_file &out) {
    bytes data;
    if (const status rc = read_file(path, data); rc != status::ok)
        return rc;
    return parse_record_file(describe(path), data, kind, format, out);
}

status write_record_file(const output &out, const rec::header &header,
                         const std::vector<bytes> &records, record_format format,
                         const std::vector<std::string> &inputs) {
    // The whole file is built in memory before write_file is called, so a framing failure leaves
    // the output untouched.
    chaum::result<bytes> file = rec::write(&header, records, encoding_of(format));
    if (!file)
        return report(status::software, out.path, "cannot be written", file.error().message);
    return write_file(out, file.value(), inputs);
}

} // namespace chaum_token
