// SPDX-License-Identifier: Apache-2.0
// The daemons' log: one line per event or error, on stderr or in a file, each
// with a time, the program, its process id and a level:
//   2025-05-20T10:00:00.123Z chaum-issuer[4242] warning: reload failed, ...
//
// WARNING: nothing that comes from a request goes into a log line: no
// request or response bytes, no header value, no path or query, no token,
// and no client address. A line carries what the service decided (an
// endpoint's name, a status, a reason of its own words), so that a log
// shared with anyone cannot link a token to a client.
//
// Threads: any thread may log at once; each line is one write(2), so lines
// never interleave. open and reopen run before the workers start, or on the
// thread that handles signals.
#ifndef CHAUM_SERVICE_LOG_HPP
#define CHAUM_SERVICE_LOG_HPP

#include <optional>
#include <string>
#include <string_view>

namespace chaum_service {

enum class log_level { error = 0, warning = 1, info = 2, debug = 3 };

// parse_log_level reads error, warning, info or debug.
std::optional<log_level> parse_log_level(std::string_view text);

namespace log {

// open sets the program name of every line, the least severe level written
// and the destination: |path| empty for stderr, or a file opened for
// appending (created with mode 0640). Opened again with the same name and
// path, it changes only the level, so that a daemon may open the log before
// the server does. Returns false with the reason in |why|.
bool open(std::string_view program, const std::string &path, log_level level, std::string &why);

// reopen opens the file again at its path, for a log rotated underneath
// (the daemons call it on SIGHUP); lines in flight go to the old file or the
// new one. Nothing to do on stderr. Returns false with |why| and keeps the
// old file.
bool reopen(std::string &why);

// enabled tells whether lines of |level| are written.
bool enabled(log_level level);

// write writes one line of |level| with |text|, which must not hold a
// newline (one would be replaced by a space).
void write(log_level level, std::string_view text);

inline void error(std::string_view text) {
    write(log_level::error, text);
}
inline void warning(std::string_view text) {
    write(log_level::warning, text);
}
inline void info(std::string_view text) {
    write(log_level::info, text);
}
inline void debug(std::string_view text) {
    write(log_level::debug, text);
}

} // namespace log

} // namespace chaum_service

#endif
