// SPDX-License-Identifier: Apache-2.0
// The silent store: one thread polling the listener and every pair of
// sockets, passing bytes through until the silence.
#include "silent_store.hpp"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace chaum_test {

namespace {

// Relays bytes between TCP clients on loopback and a server's Unix socket, from a single thread
// that owns all the connection pairs. The constructor opens the listener and starts run();
// silence() and the destructor only set an atomic flag and write to an eventfd, which wakes the
// poll so that the loop sees the flag. connect_unix() opens the server's side of a pair, and
// pass() moves bytes one way between the two.
constexpr std::size_t copy_chunk = 16 * 1024;
constexpr const char *default_port = "5432";

// The value of |name| in the query of |url|, or "".
std::string parameter(const std::string &url, const std::string &name) {
    const std::size_t query = url.find('?');
    if (query == std::string::npos)
        return {};
    std::size_t at = query + 1;
    while (at < url.size()) {
        const std::size_t end = std::min(url.find('&', at), url.size());
        const std::string pair = url.substr(at, end - at);
        if (pair.rfind(name + "=", 0) == 0)
            return pair.substr(name.size() + 1);
        at = end + 1;
    }
    return {};
}

int connect_unix(const std::string &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, so that the zeroed structure still ends it with a
    // NUL.
    if (fd < 0 || path.size() >= sizeof sun.sun_path) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    std::memcpy(sun.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&sun), sizeof sun) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Passes what |from| has to |to|; false once either side is done.
bool pass(int from, int to) {
    char buffer[copy_chunk];
    // Takes one chunk at most; poll reports whatever is left in the next round. Zero means the
    // peer closed.
    const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
    if (got <= 0)
        return false;
    for (ssize_t sent = 0; sent < got;) {
        // send() may take only part of the chunk, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE that would end the process.
        const ssize_t n =
            ::send(to, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// A client's connection and its way to the server (-1 once silent).
struct pair_of {
    int client;
    int server;
};

} // namespace

silent_store::silent_store(const std::string &server_url) : server_url_(server_url) {
    const std::string port = parameter(server_url, "port");
    // With host=/tmp/pg and no port this is /tmp/pg/.s.PGSQL.5432.
    server_socket_ =
        parameter(server_url, "host") + "/.s.PGSQL." + (port.empty() ? default_port : port);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof in;
    // The port in the address is zero, so bind() picks a free one and getsockname() reads it back.
    // On failure listen_fd_ becomes -1, which is what ok() tests, and no thread starts.
    if (listen_fd_ < 0 || wake_fd_ < 0 ||
        ::bind(listen_fd_, reinterpret_cast<const sockaddr *>(&in), sizeof in) != 0 ||
        ::listen(listen_fd_, SOMAXCONN) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&in), &len) != 0) {
        if (listen_fd_ >= 0)
            ::close(listen_fd_);
        listen_fd_ = -1;
        return;
    }
    port_ = ntohs(in.sin_port);
    // Started last, because run() uses the descriptors and the socket path at once.
    thread_ = std::thread([this] { run(); });
}

silent_store::~silent_store() {
    stopping_ = true;
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0 && ::write(wake_fd_, &one, sizeof one) < 0)
        ::close(wake_fd_);
    // The thread is joined before the listener is closed, as run() polls it until it returns.
    // After a failed construction there is no thread to join.
    if (thread_.joinable())
        thread_.join();
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
    if (wake_fd_ >= 0)
        ::close(wake_fd_);
}

std::string silent_store::url(const std::string &options) const {
    const std::string host = "host=" + parameter(server_url_, "host");
    std::string out = server_url_;
    const std::size_t at = out.find(host);
    if (at != std::string::npos)
        out.replace(at, host.size(), "host=127.0.0.1&port=" + std::to_string(port_));
    return options.empty() ? out : out + "&" + options;
}

void silent_store::silence() {
    // Set before the wake-up, so that the round after it finds the flag; poll has no timeout and
    // could otherwise sleep on.
    silent_ = true;
    const std::uint64_t one = 1;
    if (::write(wake_fd_, &one, sizeof one) < 0)
        return;
}

void silent_store::run() {
    std::vector<pair_of> pairs;
    std::vector<pollfd> fds;
    while (!stopping_) {
        // Read once a round, so that the descriptors polled and the branches taken below agree.
        const bool silent = silent_;
        fds.assign({{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}});
        if (!silent)
            for (const pair_of &p : pairs) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if ((fds[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            // Reading resets the eventfd's counter; left unread, it would make every later poll
            // return at once.
            if (::read(wake_fd_, &count, sizeof count) < 0)
                continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            // Once silent, a newcomer is held and never answered.
            const int server = client < 0 || silent ? -1 : connect_unix(server_socket_);
            // A failed connection to the server also leaves -1 here. poll ignores negative
            // descriptors, and the client is dropped once it sends or closes, since pass() then
            // fails.
            if (client >= 0)
                pairs.push_back({client, server});
        }
        if (silent)
            continue;
        // The pairs polled are the first ones (a newcomer waits a round);
        // a pair either side of which ended goes.
        std::vector<pair_of> kept;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            const std::size_t at = 2 + 2 * i;
            // With two pairs polled fds has 6 entries; a third pair would start at 6, and 7 < 6 is
            // false, so it is kept untouched.
            const bool polled = at + 1 < fds.size();
            const bool open =
                !polled || ((fds[at].revents == 0 || pass(fds[at].fd, fds[at + 1].fd)) &&
                            (fds[at + 1].revents == 0 || pass(fds[at + 1].fd, fds[at].fd)));
            if (open) {
                kept.push_back(pairs[i]);
                continue;
            }
            ::close(pairs[i].client);
            if (pairs[i].server >= 0)
                ::close(pairs[i].server);
        }
        pairs = std::move(kept);
    }
    for (const pair_of &p : pairs) {
        ::close(p.client);
        if (p.server >= 0)
            ::close(p.server);
    }
}

} // namespace chaum_test
