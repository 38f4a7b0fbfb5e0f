// SPDX-License-Identifier: Apache-2.0
// The shared flags on CLI11 and their checks.
#include "options.hpp"

#include <cmath>
#include <sched.h>
#include <thread>

#include "address.hpp"
#include "listener.hpp"

namespace chaum_service {

namespace {

// Registers the shared server flags on a CLI11 app and turns the parsed command line into a filled
// options struct or an exit status. Registration only stores references and lambdas that write
// into the caller's struct; the values arrive later, when the parse runs. CLI11 runs a flag's
// checks before its callback, so the conversions in the callbacks rely on text that has already
// been accepted. Defaults are read from the struct while flags are added, so a daemon must set its
// own beforehand. The thread count is settled after parsing, because zero there means that no flag
// chose one.
constexpr unsigned max_threads = 1024;
constexpr double max_seconds = 24 * 3600;
constexpr std::size_t max_body_limit = 64 * 1024 * 1024;
constexpr std::size_t min_header_limit = 1024;
constexpr std::size_t max_header_limit = 1024 * 1024;

// CLI11 takes an empty string from a check as success and other text as the error to print. The
// parsed address is dropped here; the option keeps the text as typed.
std::string check_address(const std::string &text) {
    std::string why;
    return parse_listen_address(text, why) ? std::string() : why;
}

void add_listen_options(CLI::Option_group &group, server_options &options) {
    group
        .add_option("--listen", options.listen,
                    "HOST:PORT ([IPv6]:PORT; port 0 picks one) or unix:PATH")
        ->type_name("ADDRESS")
        ->capture_default_str()
        ->check(check_address);
    group
        .add_option("--metrics-listen", options.metrics_listen,
                    "where GET /metrics is served, as --listen; none when not given")
        ->type_name("ADDRESS")
        ->check(check_address);
    group
        .add_option_function<std::string>(
            "--socket-mode",
            [&options](const std::string &text) {
                // Base 8 makes "0660" 6*64 + 6*8 = 432. The check below has already limited the
                // text to octal digits, so stoul cannot throw here.
                options.socket_mode = static_cast<mode_t>(std::stoul(text, nullptr, 8));
            },
            "permissions of a Unix socket made by --listen or --metrics-listen, octal")
        ->type_name("MODE")
        ->default_str("0660")
        ->check([](const std::string &text) {
            // Four digits at most keep the largest mode at 07777; the explicit empty test is
            // needed because find_first_not_of also returns npos for an empty string.
            const bool octal = !text.empty() && text.size() <= 4 &&
                               text.find_first_not_of("01234567") == std::string::npos;
            return octal ? std::string() : std::string("not an octal mode such as 0660");
        });
    group
        .add_option("--socket-group", options.socket_group,
                    "the group a Unix socket made by --listen or --metrics-listen is given, "
                    "e.g. the proxy's (www-data), so that the default mode 0660 lets it connect")
        ->type_name("NAME")
        ->check([](const std::string &name) {
            std::string why;
            return group_id(name, why) ? std::string() : why;
        });
}

void add_limit_options(CLI::Option_group &group, server_options &options) {
    // The range starts at 1, so an explicit 0 is refused and 0 remains the mark of a flag not
    // given, which worker_threads() resolves.
    group.add_option("--threads", options.threads, "worker threads (default: one per core)")
        ->check(CLI::Range(1u, max_threads));
    group.add_option("--max-connections", options.max_connections, "connections open at once")
        ->capture_default_str()
        ->check(CLI::Range(1u, 1u << 20));
    // No range check here, since 0 is a meaningful value that turns the limit off.
    group
        .add_option("--max-connections-per-address", options.max_connections_per_address,
                    "connections open at once from one client address (0: no limit; behind a "
                    "proxy, all come from the proxy's)")
        ->capture_default_str();
    group
        .add_option("--idle-timeout", options.idle_timeout_seconds,
                    "seconds a connection may stay silent, whole seconds")
        ->type_name("SECONDS")
        ->capture_default_str()
        ->check(CLI::Range(1u, 86400u));
    add_seconds_option(group, "--headers-timeout", options.headers_timeout,
                       "total time to receive a request's headers");
    add_seconds_option(group, "--body-timeout", options.body_timeout,
                       "total time to receive a request's body, and to send a response");
    group.add_option("--max-body-bytes", options.max_body_bytes, "largest request body (else 413)")
        ->type_name("BYTES")
        ->capture_default_str()
        ->check(CLI::Range(std::size_t{0}, max_body_limit));
    group
        .add_option("--max-header-bytes", options.max_header_bytes,
                    "largest request line and headers (else 431)")
        ->type_name("BYTES")
        ->capture_default_str()
        ->check(CLI::Range(min_header_limit, max_header_limit));
    add_seconds_option(group, "--grace-period", options.grace_period,
                       "time for requests in flight to finish after SIGTERM or SIGINT");
}

void add_log_options(CLI::Option_group &group, server_options &options) {
    group
        .add_option_function<std::string>(
            "--log-level",
            [&options](const std::string &text) { options.level = *parse_log_level(text); },
            "least severe level logged")
        ->type_name("LEVEL")
        ->default_str("info")
        ->check(CLI::IsMember({"error", "warning", "info", "debug"}));
    group
        .add_option("--log-file", options.log_file,
                    "append the log to this file, reopened on SIGHUP (default: stderr)")
        ->type_name("PATH");
}

} // namespace

void add_seconds_option(CLI::Option_group &group, const std::string &flag,
                        std::chrono::milliseconds &target, const std::string &help) {
    // Taken once at registration and used only for the help text: 10000 ms is shown as 10. Without
    // the flag, the target is left untouched.
    const double seconds = static_cast<double>(target.count()) / 1000.0;
    group
        .add_option_function<double>(
            flag,
            [&target](double value) {
                // Rounds up to a whole millisecond, so 1.2345 s becomes 1235 ms and a fraction
                // never shortens the time asked for. The range check keeps the result between 1
                // and 86400000.
                target = std::chrono::milliseconds(static_cast<long long>(std::ceil(value * 1000)));
            },
            help)
        ->type_name("SECONDS")
        ->default_str(CLI::detail::to_string(seconds))
        ->check(CLI::Range(0.001, max_seconds));
}

void add_server_options(CLI::App &app, server_options &options) {
    CLI::Option_group &group = *app.add_option_group("HTTP server");
    add_listen_options(group, options);
    add_limit_options(group, options);
    add_log_options(group, options);
}

std::optional<int> parse_command_line(CLI::App &app, int argc, char **argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Help also arrives as a ParseError, with code 0. exit() prints the text and returns
        // CLI11's own code; all nonzero codes are folded into the single usage status.
        const int rc = app.exit(e);
        return rc == 0 ? exit_status::ok : exit_status::usage;
    }
    return std::nullopt;
}

unsigned worker_threads(const server_options &options) {
    if (options.threads > 0)
        return options.threads;
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 means the calling thread. A process pinned to 4 of 16 cores gets 4 workers. The call
    // can fail, for instance when the kernel's mask is larger than cpu_set_t, and the count then
    // comes from the standard library.
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the count is unknown; at least one worker is still
    // needed.
    return cores > 0 ? cores : 1;
}

} // namespace chaum_service
