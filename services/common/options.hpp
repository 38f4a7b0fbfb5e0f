// SPDX-License-Identifier: Apache-2.0
// The flags every daemon shares, on CLI11: where to listen, the worker
// threads, the limits and timeouts, the grace period and the log. A daemon
// sets its own defaults in a server_options (its listen address, say),
// adds these flags to its CLI::App, then adds its own:
//
//   chaum_service::server_options options;
//   options.listen = "127.0.0.1:8081";
//   CLI::App app{"Privacy Pass issuer", "chaum-issuer"};
//   chaum_service::add_server_options(app, options);
//   app.add_option("--key", keys, "...");
//   if (auto status = chaum_service::parse_command_line(app, argc, argv))
//       return *status;
#ifndef CHAUM_SERVICE_OPTIONS_HPP
#define CHAUM_SERVICE_OPTIONS_HPP

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>

#include "log.hpp"

namespace chaum_service {

// The exit statuses of the daemons (sysexits.h's numbers).
namespace exit_status {
inline constexpr int ok = 0;        // stopped by SIGTERM or SIGINT, or --help
inline constexpr int usage = 64;    // a wrong command line
inline constexpr int software = 70; // an internal failure
inline constexpr int os_error = 71; // cannot listen, open the log, or start the server
inline constexpr int config = 78;   // the daemon's own configuration cannot serve (a key file)
} // namespace exit_status

struct server_options {
    std::string listen = "127.0.0.1:8080";
    std::string metrics_listen; // empty: no metrics listener
    mode_t socket_mode = 0660;
    std::string socket_group; // empty: the process's own
    unsigned threads = 0;     // 0: one per core this process may run on
    unsigned max_connections = 4096;
    // 0: no limit. Behind a proxy every connection comes from the proxy's
    // address (and a Unix socket has none), so the limit then belongs in
    // the proxy.
    unsigned max_connections_per_address = 1024;
    unsigned idle_timeout_seconds = 30;
    std::chrono::milliseconds headers_timeout{10000};
    std::chrono::milliseconds body_timeout{10000};
    std::chrono::milliseconds grace_period{10000};
    std::size_t max_body_bytes = 16 * 1024;
    std::size_t max_header_bytes = 16 * 1024;
    log_level level = log_level::info;
    std::string log_file; // empty: stderr
};

// add_server_options adds the shared flags to |app|, in a group of their
// own, each with |options|' value as its default; parsing writes them back.
// |options| must outlive the parse.
void add_server_options(CLI::App &app, server_options &options);

// add_seconds_option adds |flag|, a duration in seconds (fractions allowed,
// from 0.001 to a day) stored in |target| as milliseconds, whose value is
// the default; |target| must outlive the parse.
void add_seconds_option(CLI::Option_group &group, const std::string &flag,
                        std::chrono::milliseconds &target, const std::string &help);

// parse_command_line parses |argv| into |app|'s options. It returns
// nullopt to go on, or the status to exit with after printing help (0) or a
// usage error (64) as CLI11 words it.
std::optional<int> parse_command_line(CLI::App &app, int argc, char **argv);

// worker_threads gives the worker count |options| asks for: its threads, or
// the number of cores this process may run on (its CPU affinity).
unsigned worker_threads(const server_options &options);

} // namespace chaum_service

#endif
