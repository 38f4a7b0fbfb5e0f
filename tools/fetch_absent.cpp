// SPDX-License-Identifier: Apache-2.0
// fetch without libcurl and nlohmann-json at build time: the command is
// there, and says what it lacks.
#include "http_client.hpp"
#include "issuer_directory.hpp"
#include "spare_tokens.hpp"

namespace chaum_token {

// Callers can ask this before an exchange; the calls below then fail by status or by an empty
// result.
bool http_available() {
    return false;
}

// Prints nothing, unlike the libcurl build, which reports its own failures: here the returned
// status is the only sign.
status http_start() {
    return status::unavailable;
}

status http_exchange(const http_request &, http_answer &) {
    return status::unavailable;
}

std::string resolve_url(const std::string &, const std::string &) {
    return {};
}

status parse_directory(const std::string &, const bytes &, issuer_directory &) {
    return status::unavailable;
}

std::string base64url_unpadded(byte_view) {
    return {};
}

std::string origin_of(const std::string &) {
    return {};
}

std::string default_spare_tokens_path() {
    return {};
}

// Clears both outputs even though it fails, so a token or count left from an earlier call cannot
// pass for a result.
status take_spare_token(const std::string &, const spare_key &, std::optional<bytes> &token,
                        std::size_t &left) {
    token.reset();
    left = 0;
    return status::unavailable;
}

status keep_spare_tokens(const std::string &, const spare_key &, const std::vector<bytes> &) {
    return status::unavailable;
}

} // namespace chaum_token
