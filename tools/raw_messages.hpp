// SPDX-License-Identifier: Apache-2.0
// Requests and responses as RFC 9578 defines them (--format raw): one
// TokenRequest or TokenResponse, the whole file, without the tool's header
// or record lengths, as chaum-issuer's /token-request takes and answers it
// (curl --data-binary @request.raw ... -o response.raw). The wallet's state
// stays in the tool's state file, which names the scheme, key and metadata
// that a raw response does not.
#ifndef CHAUM_TOKEN_RAW_MESSAGES_HPP
#define CHAUM_TOKEN_RAW_MESSAGES_HPP

#include <string>

#include <chaum/records.hpp>

#include "record_files.hpp"
#include "scheme.hpp"
#include "status.hpp"

namespace chaum_token {

// The value of --format for the tool's record files, and for raw messages.
inline constexpr const char *records_form = "records";
inline constexpr const char *raw_form = "raw";

// Reads |path| as one raw message of |kind| (requests or responses): its
// bytes are the one record of |out|, which has no header. An empty file,
// and one of the tool's record files (which says what it holds), are
// refused (65).
status read_raw_file(const std::string &path, chaum::records::kind kind, record_file &out);

// Refuses (64) --format raw for a scheme without Privacy Pass's messages,
// and for more than one message in a file.
status check_raw_form(const scheme &chosen, std::size_t count);

// The token type a raw TokenRequest starts with; 65 for one too short to
// hold it.
status raw_token_type(const std::string &where, byte_view request, std::uint16_t &type);

} // namespace chaum_token

#endif
