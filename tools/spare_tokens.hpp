// SPDX-License-Identifier: Apache-2.0
// The spare tokens of fetch's amortized batches, kept for later requests to
// the same origin under the same challenge. They are bearer tokens: the file
// has mode 0600 in a folder of mode 0700, one line per token,
//
//   ORIGIN CHALLENGE TOKEN
//
// (the origin as scheme://host:port, the encoded TokenChallenge and the
// Token in base64url without padding), at $XDG_STATE_HOME/chaum-token/
// spare-tokens, else ~/.local/state/chaum-token/spare-tokens, or where
// fetch --spare-tokens says. Every change is made under a lock (flock on the
// file's name with ".lock" after it) and written through a temporary file
// renamed into place, so that two fetches at once never take one token
// twice nor lose one; a token taken is gone from the file before it is
// sent, used once whatever the origin answers.
#ifndef CHAUM_TOKEN_SPARE_TOKENS_HPP
#define CHAUM_TOKEN_SPARE_TOKENS_HPP

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "status.hpp"

namespace chaum_token {

// The file's place when --spare-tokens names none; empty when neither
// XDG_STATE_HOME nor HOME is set.
std::string default_spare_tokens_path();

// What the spares are kept under.
struct spare_key {
    std::string origin;
    bytes challenge;
    // The token key id the challenge's key has; empty when it names none.
    // A spare of another key is one its issuer has rotated away: dropped.
    bytes token_key_id;
};

// Takes the first spare kept under |key| out of the file |path| into
// |token|, which stays empty when there is none (also without a file), and
// counts in |left| those still kept under |key|. 65 for a file others can
// read or write, or one too large; 74 when it cannot be rewritten.
status take_spare_token(const std::string &path, const spare_key &key, std::optional<bytes> &token,
                        std::size_t &left);

// Adds |tokens| under |key| to the file |path|, making it and its folder
// (mode 0700) when missing.
status keep_spare_tokens(const std::string &path, const spare_key &key,
                         const std::vector<bytes> &tokens);

} // namespace chaum_token

#endif
