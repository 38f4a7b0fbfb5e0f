// SPDX-License-Identifier: Apache-2.0
// Listening sockets: TCP through getaddrinfo, Unix sockets with the check for
// a stale one at their path.
#include "listener.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <grp.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <vector>

namespace chaum_service {

namespace {

// getgrnam_r's buffer: enough for most groups, grown for one with many
// members.
constexpr std::size_t group_buffer_size = 4096;
constexpr std::size_t max_group_buffer = 1 << 20;

struct addrinfo_free {
    void operator()(addrinfo *info) const noexcept {
        freeaddrinfo(info);
    }
};

std::string system_error(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

sockaddr_un unix_sockaddr(const std::string &path) {
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    std::memcpy(sun.sun_path, path.data(), path.size());
    return sun;
}

// Whether a process accepts on the socket at |path|: a refused connection
// means it was left behind by one that is gone.
bool socket_is_live(const std::string &path) {
    unique_fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe)
        return true;
    const sockaddr_un sun = unix_sockaddr(path);
    if (::connect(probe.get(), reinterpret_cast<const sockaddr *>(&sun), sizeof sun) == 0)
        return true;
    return errno != ECONNREFUSED;
}

// Clears the way for a socket at |path|: nothing there, or a stale socket,
// which is removed.
bool clear_socket_path(const std::string &path, std::string &why) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        why = system_error(path);
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        why = path + ": exists and is not a socket";
        return false;
    }
    if (socket_is_live(path)) {
        why = path + ": a running server listens on it";
        return false;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        why = system_error(path);
        return false;
    }
    return true;
}

} // namespace

std::optional<gid_t> group_id(const std::string &name, std::string &why) {
    std::vector<char> buffer(group_buffer_size);
    group entry{};
    group *found = nullptr;
    int rc = 0;
    while ((rc = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) ==
               ERANGE &&
           buffer.size() < max_group_buffer)
        buffer.resize(buffer.size() * 2);
    if (rc == 0 && found != nullptr)
        return found->gr_gid;
    why = "no group " + name + (rc != 0 ? std::string(": ") + std::strerror(rc) : std::string());
    return std::nullopt;
}

namespace {

// Built by appending: GCC 12 at -O3 warns (-Wrestrict) on the same text
// joined with operator+.
std::string format_bound(const sockaddr_storage &ss) {
    char host[INET6_ADDRSTRLEN] = {0};
    std::string text;
    std::uint16_t port = 0;
    if (ss.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&ss);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        text.append("[").append(host).append("]");
        port = ntohs(in6->sin6_port);
    } else {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&ss);
        ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        text.append(host);
        port = ntohs(in->sin_port);
    }
    return text.append(":").append(std::to_string(port));
}

} // namespace

bool listener::open(const listen_address &address, const socket_access &access, std::string &why) {
    close();
    if (address.type == listen_address::kind::unix_socket)
        return open_unix(address, access, why);
    return open_tcp(address, why);
}

bool listener::open_tcp(const listen_address &address, std::string &why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(address.port);
    const int rc = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        why = address.host + ": " + ::gai_strerror(rc);
        return false;
    }
    const std::unique_ptr<addrinfo, addrinfo_free> owner(found);
    unique_fd fd(::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        why = system_error("socket");
        return false;
    }
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (found->ai_family == AF_INET6)
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd.get(), found->ai_addr, found->ai_addrlen) != 0 ||
        ::listen(fd.get(), SOMAXCONN) != 0) {
        why = system_error(to_string(address));
        return false;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr *>(&bound), &len) != 0) {
        why = system_error("getsockname");
        return false;
    }
    bound_ = format_bound(bound);
    fd_ = std::move(fd);
    return true;
}

bool listener::open_unix(const listen_address &address, const socket_access &access,
                         std::string &why) {
    const std::string &path = address.path;
    std::optional<gid_t> group;
    if (!access.group.empty()) {
        group = group_id(access.group, why);
        if (!group)
            return false;
    }
    if (!clear_socket_path(path, why))
        return false;
    unique_fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        why = system_error("socket");
        return false;
    }
    const sockaddr_un sun = unix_sockaddr(path);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr *>(&sun), sizeof sun) != 0) {
        why = system_error(path);
        return false;
    }
    if (group && ::chown(path.c_str(), static_cast<uid_t>(-1), *group) != 0) {
        why = system_error(path + ": cannot give the socket to group " + access.group);
        ::unlink(path.c_str());
        return false;
    }
    struct stat st {};
    if (::chmod(path.c_str(), access.mode) != 0 || ::lstat(path.c_str(), &st) != 0 ||
        ::listen(fd.get(), SOMAXCONN) != 0) {
        why = system_error(path);
        ::unlink(path.c_str());
        return false;
    }
    unix_path_ = path;
    unix_dev_ = st.st_dev;
    unix_ino_ = st.st_ino;
    bound_ = to_string(address);
    fd_ = std::move(fd);
    return true;
}

void listener::close() {
    if (!unix_path_.empty()) {
        struct stat st {};
        if (::lstat(unix_path_.c_str(), &st) == 0 && st.st_dev == unix_dev_ &&
            st.st_ino == unix_ino_)
            ::unlink(unix_path_.c_str());
        unix_path_.clear();
    }
    fd_.reset();
    bound_.clear();
}

} // namespace chaum_service
