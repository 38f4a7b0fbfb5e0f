// SPDX-License-Identifier: Apache-2.0
#include "state_file.hpp"

#include <string_view>

#include <chaum/records.hpp>

namespace chaum_token {
namespace {

// Turns a state_file into a run of encoded records and back. Both directions rely on one fixed
// order: format line, scheme, key id, metadata, then the saved states. parse_state_file picks
// records by position, so a change to the order in write_state_file needs the same change there.
// read_state_file only fetches the bytes of a path and passes them on. The result is filled in
// after the last check, so a failed read leaves the caller's object as it was.
constexpr std::string_view state_format = "chaum-token state 1";
// Also the index of the first saved state: records 0 to 3 are the header.
constexpr std::size_t state_header_records = 4;
// The metadata's record, empty for the schemes without metadata.
constexpr std::size_t info_record = 3;
constexpr std::size_t key_id_len = 32;

// Borrows the record's bytes without copying, so the view must not outlive the record.
std::string_view text(byte_view r) {
    return {reinterpret_cast<const char *>(r.data()), r.size()};
}

} // namespace

bool is_state_format(byte_view record) {
    return text(record) == state_format;
}

secret_bytes write_state_file(const state_file &state, record_format format) {
    const chaum::records::encoding e = encoding_of(format);
    secret_bytes out;
    bool written = true;
    const auto put = [&](byte_view record) {
        // The metadata's record is the one record that may be empty.
        if (record.empty()) {
            // An empty record bypasses append and is spelled out here: a bare newline in base64,
            // four zero bytes as its length otherwise.
            static constexpr unsigned char no_length[4] = {0, 0, 0, 0};
            if (format.base64)
                out.push_back('\n');
            else
                out.insert(out.end(), no_length, no_length + sizeof no_length);
            return;
        }
        // After one failed append the short circuit skips the later ones, and the flag stays
        // false.
        written = written && chaum::records::append(out, record, e).ok();
    };
    put(byte_view(reinterpret_cast<const unsigned char *>(state_format.data()),
                  state_format.size()));
    put(byte_view(reinterpret_cast<const unsigned char *>(state.scheme.data()),
                  state.scheme.size()));
    put(state.key_id);
    put(state.info);
    for (const secret_bytes &s : state.states)
        put(s);
    // Drops the records already encoded, so that a partial file is never returned. Empty can only
    // mean failure, since a successful write holds at least the format line.
    if (!written)
        out.clear();
    return out;
}

status parse_state_file(const std::string &where, byte_view data, record_format format,
                        state_file &out) {
    std::vector<secret_bytes> records;
    if (const status rc = parse_records(where, data, format, records, info_record);
        rc != status::ok)
        return rc;
    if (!is_state_format(records[0])) {
        chaum::result<std::optional<chaum::records::header>> head =
            chaum::records::read_header(records[0]);
        // The read must succeed and also find a header; only then is there a kind to name in the
        // message.
        if (head && head.value())
            return report(status::data, where,
                          "holds " + std::string(chaum::records::kind_name(head.value()->kind)) +
                              ", not saved states");
        return report(status::data, where, "not a state file of chaum-token");
    }
    // Must come before records 2 and 3 are touched. Three records count as cut; exactly four pass
    // here and are reported below as holding no states.
    if (records.size() < state_header_records)
        return report(status::data, where, "a damaged state file", "cut in its first records");
    if (records[2].size() != key_id_len)
        return report(status::data, where, "a damaged state file", "its key id");
    if (records.size() == state_header_records)
        return report(status::data, where, "holds no saved states");
    out.scheme = text(records[1]);
    out.key_id.assign(records[2].begin(), records[2].end());
    out.info.assign(records[info_record].begin(), records[info_record].end());
    // Moves the secret buffers out instead of copying them. Six records, for example, give two
    // states.
    out.states.assign(std::make_move_iterator(records.begin() + state_header_records),
                      std::make_move_iterator(records.end()));
    return status::ok;
}

status read_state_file(const std::string &path, record_format format, state_file &out) {
    secret_bytes data;
    if (const status rc = read_secret_file(path, data); rc != status::ok)
        return rc;
    return parse_state_file(describe(path), data, format, out);
}

} // namespace chaum_token
