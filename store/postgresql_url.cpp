// SPDX-License-Identifier: Apache-2.0
// What a PostgreSQL URL says, read by libpq itself: its options, its
// secrets, and whether it reaches a server over a network without checking
// that the server is the one it names.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "postgresql_impl.hpp"

namespace chaum_store_impl {
namespace {

// The longest parameter name a refusal repeats; a longer one may be a
// secret typed in the wrong place.
constexpr std::size_t shown_name_len = 40;
constexpr unsigned char loopback_net = 127;

std::vector<std::string_view> split(std::string_view list) {
    std::vector<std::string_view> out;
    if (list.empty())
        return out;
    for (std::size_t at = 0;;) {
        const std::size_t comma = list.find(',', at);
        out.push_back(list.substr(at, comma - at));
        if (comma == std::string_view::npos)
            return out;
        at = comma + 1;
    }
}

bool is_loopback_address(std::string_view text) {
    const std::string address(text);
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return reinterpret_cast<const unsigned char *>(&v4.s_addr)[0] == loopback_net;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == loopback_net;
}

// A host of libpq's host list: a Unix socket's folder (or abstract name),
// the loopback name or a loopback address.
bool is_local_host(std::string_view host) {
    return host.starts_with('/') || host.starts_with('@') || host == "localhost" ||
           is_loopback_address(host);
}

// The first host of the options that is reached over a network, or "" when
// every one is local. A hostaddr is where the connection goes; the host,
// when given too, is the name the certificate is checked against, so both
// must be local.
std::string remote_host(const PQconninfoOption *options) {
    const std::vector<std::string_view> hosts = split(option_value(options, "host"));
    const std::vector<std::string_view> addresses = split(option_value(options, "hostaddr"));
    const std::size_t count = std::max(hosts.size(), addresses.size());
    for (std::size_t i = 0; i < count; i++) {
        const std::string_view host = i < hosts.size() ? hosts[i] : std::string_view();
        const std::string_view address = i < addresses.size() ? addresses[i] : std::string_view();
        if (!address.empty() && !is_loopback_address(address))
            return std::string(host.empty() ? address : host);
        if (!host.empty() && !is_local_host(host))
            return std::string(host);
    }
    return "";
}

bool plain_name(std::string_view name) {
    if (name.empty() || name.size() > shown_name_len)
        return false;
    for (char c : name)
        if (std::islower(static_cast<unsigned char>(c)) == 0 && c != '_' &&
            std::isdigit(static_cast<unsigned char>(c)) == 0)
            return false;
    return true;
}

bool known_option(std::string_view name) {
    char *why = nullptr;
    const options_ptr all(PQconninfoParse("", &why));
    PQfreemem(why);
    for (const PQconninfoOption *o = all.get(); o != nullptr && o->keyword != nullptr; o++)
        if (name == o->keyword)
            return true;
    return false;
}

// A parameter of |url| that libpq does not know, when its name is one that
// can be repeated.
std::string unknown_parameter(std::string_view url) {
    const std::size_t query = query_start(url);
    if (query == std::string_view::npos)
        return "";
    std::string name;
    for (std::size_t at = query + 1; at < url.size();) {
        const std::size_t end = std::min(url.find('&', at), url.size());
        const std::string_view item = url.substr(at, end - at);
        at = end + 1;
        if (percent_decode(item.substr(0, item.find('=')), name) && !known_option(name))
            return plain_name(name) ? name : "";
    }
    return "";
}

// Why libpq refused |url|, in the store's words.
void set_parse_detail(std::string_view url, std::string_view libpq_message) {
    if (libpq_message.starts_with("invalid percent-encoded token")) {
        set_detail("libpq cannot read the URL: a '%' that is not followed by two hex digits");
        return;
    }
    if (libpq_message.find("invalid URI query parameter") != std::string_view::npos ||
        libpq_message.find("invalid connection option") != std::string_view::npos) {
        const std::string name = unknown_parameter(url);
        set_detailf("libpq cannot read the URL: a parameter it does not know%s%s",
                    name.empty() ? "" : ": ", name.c_str());
        return;
    }
    if (libpq_message.find("missing key/value separator") != std::string_view::npos) {
        set_detail("libpq cannot read the URL: a parameter without '='");
        return;
    }
    if (libpq_message.find("extra key/value separator") != std::string_view::npos) {
        set_detail("libpq cannot read the URL: a parameter with a second '=' (write it as %3D)");
        return;
    }
    set_detail("libpq cannot read the URL");
}

} // namespace

std::string_view option_value(const PQconninfoOption *options, std::string_view name) {
    for (const PQconninfoOption *o = options; o != nullptr && o->keyword != nullptr; o++)
        if (name == o->keyword)
            return o->val != nullptr ? o->val : "";
    return "";
}

std::vector<std::string> secret_values(const PQconninfoOption *options) {
    std::vector<std::string> out;
    for (const PQconninfoOption *o = options; o != nullptr && o->keyword != nullptr; o++)
        if (o->dispchar != nullptr && std::strchr(o->dispchar, '*') != nullptr &&
            o->val != nullptr && o->val[0] != '\0')
            out.emplace_back(o->val);
    return out;
}

int parse_url(const std::string &url, options_ptr &out) {
    char *why = nullptr;
    out.reset(PQconninfoParse(url.c_str(), &why));
    if (out)
        return 1;
    if (why == nullptr) {
        set_detail("out of memory");
        return TESSERA_ERR_NOMEM;
    }
    set_parse_detail(url, why);
    PQfreemem(why);
    return CHAUM_STORE_ERR_LOCATION;
}

url_secrets read_url_secrets(const std::string &url) {
    url_secrets out;
    char *why = nullptr;
    const options_ptr all(PQconninfoParse("", &why));
    PQfreemem(why);
    for (const PQconninfoOption *o = all.get(); o != nullptr && o->keyword != nullptr; o++) {
        out.known.emplace_back(o->keyword);
        if (o->dispchar != nullptr && std::strchr(o->dispchar, '*') != nullptr)
            out.secret.emplace_back(o->keyword);
    }
    why = nullptr;
    const options_ptr parsed(PQconninfoParse(url.c_str(), &why));
    PQfreemem(why);
    out.parsed = parsed != nullptr;
    if (parsed)
        out.values = secret_values(parsed.get());
    return out;
}

int check_transport(const PQconninfoOption *options) {
    const std::string_view mode = option_value(options, "sslmode");
    if (mode == "verify-ca" || mode == "verify-full")
        return 1;
    const std::string host = remote_host(options);
    if (host.empty())
        return 1;
    set_detailf("%s is reached over a network with sslmode=%s, which does not check that the "
                "server is the one named: an impostor server could make spent tokens redeemable; "
                "use sslmode=verify-full",
                host.c_str(), mode.empty() ? "prefer" : std::string(mode).c_str());
    return CHAUM_STORE_ERR_INSECURE_TRANSPORT;
}

} // namespace chaum_store_impl
