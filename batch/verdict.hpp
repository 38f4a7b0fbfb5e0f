// SPDX-License-Identifier: Apache-2.0
// chaum-token's exit statuses and what became of one record, as the batch
// engine and the program's commands give them.
#ifndef CHAUM_TOKEN_VERDICT_HPP
#define CHAUM_TOKEN_VERDICT_HPP

#include <string>

#include <chaum/tessera.hpp>

namespace chaum_token {

using chaum::byte_view;
using chaum::bytes;
using chaum::secret_bytes;

// Exit statuses; a batch exits with the largest of its records'.
enum class status : int {
    ok = 0,
    invalid = 1,      // well formed but not valid
    spent = 2,        // valid, and already spent
    usage = 64,       // a wrong command line
    data = 65,        // unreadable or malformed input
    no_input = 66,    // no store at the location given
    unavailable = 69, // the store cannot be reached, or is busy
    software = 70,    // an internal failure
    io_error = 74,    // the store's storage failed: a full disk, an I/O error
};

inline status worst(status a, status b) {
    return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

// What became of one record: status::ok, or the status and the library's
// message.
struct verdict {
    status code = status::ok;
    std::string why;
};

inline verdict refused(status code, std::string why) {
    return {code, std::move(why)};
}

// The verdict of a library call that failed with |e|.
inline verdict failed(status code, const chaum::error &e) {
    return {code, e.message};
}

// The library's text for a TESSERA_ERR_* code.
inline const char *library_message(int code) {
    if (code < 0 && code >= -TESSERA_ERROR_COUNT)
        return tessera_error_strings[-code];
    return tessera_error_strings[-TESSERA_ERR_UNKNOWN];
}

} // namespace chaum_token

#endif
