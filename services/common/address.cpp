// SPDX-License-Identifier: Apache-2.0
// Parsing of HOST:PORT and unix:PATH.
#include "address.hpp"

#include <charconv>
#include <sys/un.h>

namespace chaum_service {

namespace {

// Converts listen addresses between text and listen_address, without resolving names or opening
// sockets. The unix: prefix is tested first; other text is split into host and port at its last
// colon. A refused text gives nullopt and a reason in |why|, which is left alone on success.
// Brackets around an IPv6 host are removed when parsing and put back by to_string.
constexpr std::string_view unix_prefix = "unix:";
// One byte of sun_path is kept for the terminating NUL.
constexpr std::size_t max_socket_path = sizeof(sockaddr_un::sun_path) - 1;

std::optional<std::uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The |ptr| test refuses trailing characters, as in "80x". For an unsigned value from_chars
    // takes no sign or leading space, so "+80" and "-1" fail too, and a number too large for
    // |value| is reported in |ec|.
    if (text.empty() || ec != std::errc() || ptr != end || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<listen_address> parse_unix(std::string_view path, std::string &why) {
    if (path.empty()) {
        why = "no socket path after unix:";
        return std::nullopt;
    }
    if (path.size() > max_socket_path) {
        why = "socket path longer than " + std::to_string(max_socket_path) + " bytes";
        return std::nullopt;
    }
    listen_address address;
    address.type = listen_address::kind::unix_socket;
    address.path = std::string(path);
    return address;
}

} // namespace

std::optional<listen_address> parse_listen_address(std::string_view text, std::string &why) {
    // Has to precede the colon search: "unix:80" is a socket path named "80", not port 80 on a
    // host named "unix".
    if (text.substr(0, unix_prefix.size()) == unix_prefix)
        return parse_unix(text.substr(unix_prefix.size()), why);
    // The last colon is used because IPv6 hosts contain colons themselves: "[::1]:8080" splits
    // into "[::1]" and "8080".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        why = "expected HOST:PORT or unix:PATH";
        return std::nullopt;
    }
    std::string_view host = text.substr(0, colon);
    // The size is tested first because front() and back() are undefined on an empty view. "[]"
    // becomes an empty host, which is refused below.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string_view::npos) {
        why = "an IPv6 address goes in brackets: [ADDRESS]:PORT";
        return std::nullopt;
    }
    if (host.empty()) {
        why = "no host before the port";
        return std::nullopt;
    }
    const std::optional<std::uint16_t> port = parse_port(text.substr(colon + 1));
    if (!port) {
        why = "the port is not a number of 0 to 65535";
        return std::nullopt;
    }
    listen_address address;
    address.host = std::string(host);
    address.port = *port;
    return address;
}

std::string to_string(const listen_address &address) {
    if (address.type == listen_address::kind::unix_socket)
        return std::string(unix_prefix) + address.path;
    // A parsed host contains a colon only if it came in brackets, so this test restores exactly
    // the brackets that parsing needs.
    const bool v6 = address.host.find(':') != std::string::npos;
    const std::string host = v6 ? "[" + address.host + "]" : address.host;
    return host + ":" + std::to_string(address.port);
}

} // namespace chaum_service
