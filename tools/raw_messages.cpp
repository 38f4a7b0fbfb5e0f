// SPDX-License-Identifier: Apache-2.0
#include "raw_messages.hpp"

#include "files.hpp"

namespace chaum_token {
namespace {

namespace rec = chaum::records;

constexpr std::size_t token_type_len = 2;

// The kind a file of the tool's records names in its header, in either
// encoding; nothing for bytes that do not start with one.
std::optional<rec::kind> record_file_kind(byte_view data) {
    // Both encodings are tried in turn, since nothing outside the bytes says which one applies. A
    // first record that fails to read, or is absent, only rules out that encoding and moves on to
    // the next.
    for (rec::encoding e : {rec::encoding::binary, rec::encoding::base64}) {
        rec::reader<bytes> r(data, e);
        chaum::result<std::optional<bytes>> first = r.next();
        if (!first || !first.value())
            continue;
        // A first record can frame correctly by chance, so only one that also parses as a header
        // counts. A header error is treated like no header.
        chaum::result<std::optional<rec::header>> head = rec::read_header(*first.value());
        if (head && head.value())
            return head.value()->kind;
    }
    return std::nullopt;
}

} // namespace

status read_raw_file(const std::string &path, rec::kind kind, record_file &out) {
    bytes data;
    if (const status rc = read_file(path, data); rc != status::ok)
        return rc;
    const std::string where = describe(path);
    if (data.empty())
        return report(status::data, where, "is empty",
                      "a raw file of " + std::string(rec::kind_name(kind)) + " holds one");
    // Any recognised header is refused, even one of the |kind| asked for, because its framing
    // would otherwise be passed on as part of the message.
    if (const std::optional<rec::kind> held = record_file_kind(data))
        return report(status::data, where,
                      "holds chaum-token's " + std::string(rec::kind_name(*held)) +
                          ", not a raw message",
                      "drop --format raw");
    out.header.reset();
    // |data| is moved whole into a single record. No decoding or trimming happens, so a trailing
    // newline in the file stays part of the message.
    out.records.assign(1, std::move(data));
    return status::ok;
}

status check_raw_form(const scheme &chosen, std::size_t count) {
    if (chosen.token_type() == 0)
        return report(status::usage, "--format raw",
                      "the scheme " + std::string(chosen.name()) + " has no raw messages",
                      "they are Privacy Pass's (RFC 9578)");
    if (count != 1)
        return report(status::usage, "--format raw", "one message per file",
                      "not " + std::to_string(count) + " (--count)");
    return status::ok;
}

status raw_token_type(const std::string &where, byte_view request, std::uint16_t &type) {
    if (request.size() < token_type_len)
        return report(status::data, where, "not a TokenRequest",
                      std::to_string(request.size()) + " bytes cannot hold its token type");
    // Big-endian: the bytes DA 7A give 0xDA7A, and 00 02 give 2. The size check above must come
    // first, as both bytes are read here.
    type = static_cast<std::uint16_t>(request[0] << 8 | request[1]);
    return status::ok;
}

} // namespace chaum_token
