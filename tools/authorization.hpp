// SPDX-License-Identifier: Apache-2.0
// Authorization values: `finalize --format authorization` writes one per
// token, a line each, as curl sends it (-H "Authorization: $(cat FILE)"),
// and verify and redeem read such lines in place of a token file.
#ifndef CHAUM_TOKEN_AUTHORIZATION_HPP
#define CHAUM_TOKEN_AUTHORIZATION_HPP

#include <optional>
#include <string>
#include <vector>

#include "status.hpp"

namespace chaum_token {

// Whether |data| is text of Authorization values rather than records: its
// first line starts with the scheme name PrivateToken (any case), or with
// the field name Authorization and a colon before it.
bool is_authorization_text(byte_view data);

// The tokens of the PrivateToken credentials in the lines of |data|, the
// file |where|, and their extensions when they carry them, which must be
// the same for all (65 otherwise, and for a line that is not an
// Authorization value, or one without a PrivateToken credential).
struct credentials {
    std::vector<bytes> tokens;
    std::optional<bytes> extensions;
};
status parse_authorization_text(const std::string &where, byte_view data, credentials &out);

// One line per token: its Authorization value, with |extensions| when they
// are given (type 0xDA7A). Empty on failure, with the library's message in
// |why|.
std::string authorization_text(const std::vector<bytes> &tokens,
                               const std::optional<bytes> &extensions, std::string &why);

} // namespace chaum_token

#endif
