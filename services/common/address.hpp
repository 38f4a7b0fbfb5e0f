// SPDX-License-Identifier: Apache-2.0
// Listen addresses as the daemons' --listen and --metrics-listen take them:
// HOST:PORT (a name or IPv4 address, or [IPv6]; port 0 picks a free one) or
// unix:PATH.
#ifndef CHAUM_SERVICE_ADDRESS_HPP
#define CHAUM_SERVICE_ADDRESS_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace chaum_service {

struct listen_address {
    enum class kind { tcp, unix_socket };
    kind type = kind::tcp;
    std::string host; // tcp: as given, without brackets
    std::uint16_t port = 0;
    std::string path; // unix_socket
};

// parse_listen_address reads |text|. It returns the address, or nullopt with
// a short reason in |why| (an empty host or path, a port that is not a
// number of 0 to 65535, an IPv6 address without brackets, a socket path too
// long for the system).
std::optional<listen_address> parse_listen_address(std::string_view text, std::string &why);

// to_string gives the address as --listen takes it.
std::string to_string(const listen_address &address);

} // namespace chaum_service

#endif
