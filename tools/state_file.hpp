// SPDX-License-Identifier: Apache-2.0
// The wallet's state file: records naming the format, the scheme, the issuer
// key's id and the public metadata (empty but for partially blind RSA), then
// one saved state of the library per request.
#ifndef CHAUM_TOKEN_STATE_FILE_HPP
#define CHAUM_TOKEN_STATE_FILE_HPP

#include <string>
#include <vector>

#include "files.hpp"
#include "record_files.hpp"
#include "status.hpp"

namespace chaum_token {

struct state_file {
    std::string scheme;
    bytes key_id;
    bytes info;
    std::vector<secret_bytes> states;
};

// Whether |record| is a state file's first record.
bool is_state_format(byte_view record);

// The state file's bytes; empty when a record is too large to write.
secret_bytes write_state_file(const state_file &state, record_format format);

// Reads the state file |path|; a file of requests, responses or tokens given
// instead says so (65).
status read_state_file(const std::string &path, record_format format, state_file &out);

// The same from bytes already read; |where| names them in messages.
status parse_state_file(const std::string &where, byte_view data, record_format format,
                        state_file &out);

} // namespace chaum_token

#endif
