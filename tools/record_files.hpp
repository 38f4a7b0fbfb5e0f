// SPDX-License-Identifier: Apache-2.0
// Request, response and token files as the tool reads and writes them,
// through the library's record files: the header first, then the records,
// binary or as base64 lines; and the messages for files that are not what
// the command needs.
#ifndef CHAUM_TOKEN_RECORD_FILES_HPP
#define CHAUM_TOKEN_RECORD_FILES_HPP

#include <optional>
#include <string>
#include <vector>

#include <chaum/records.hpp>

#include "files.hpp"
#include "status.hpp"

namespace chaum_token {

// --base64: every file the command reads and writes, state files included.
struct record_format {
    bool base64 = false;
};

inline chaum::records::encoding encoding_of(record_format f) {
    return f.base64 ? chaum::records::encoding::base64 : chaum::records::encoding::binary;
}

// The records of |data|, the file |where|, without a look at a header.
// Empty files, cut or empty records and lines that are not base64url are
// refused (65), with a hint when the file looks like the other encoding.
// With |empty_at| a record of that index may be empty (a state file's
// metadata).
template <class Bytes>
status parse_records(const std::string &where, byte_view data, record_format format,
                     std::vector<Bytes> &out, std::optional<std::size_t> empty_at = {});

// A file of requests, responses or tokens: its header, when it has one, and
// its records after it.
struct record_file {
    std::optional<chaum::records::header> header;
    std::vector<bytes> records;
};

// Reads |path| as a file of |kind| records. A file of another kind, a state
// file or a damaged header is refused (65) with a message that says so.
status read_record_file(const std::string &path, chaum::records::kind kind, record_format format,
                        record_file &out);

// The same from bytes already read; |where| names them in messages.
status parse_record_file(const std::string &where, byte_view data, chaum::records::kind kind,
                         record_format format, record_file &out);

// Writes |records| behind |header| to |out|.
status write_record_file(const output &out, const chaum::records::header &header,
                         const std::vector<bytes> &records, record_format format,
                         const std::vector<std::string> &inputs);

} // namespace chaum_token

#endif
