// chaum-token's exit statuses, what became of one record, and the error line.
#ifndef CHAUM_TOKEN_STATUS_HPP
#define CHAUM_TOKEN_STATUS_HPP

#include <string>
#include <string_view>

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
    unavailable = 69, // the store cannot be reached
    software = 70,    // an internal failure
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

// Prints "chaum-token: WHERE: WHAT[: WHY]" on stderr and returns |code|.
status report(status code, std::string_view where, std::string_view what,
              std::string_view why = {});

// The library's text for a TESSERA_ERR_* code.
const char *library_message(int code);

// How a path reads in messages: "-" is standard input.
std::string describe(const std::string &path);

} // namespace chaum_token

#endif
