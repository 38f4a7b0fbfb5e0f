// SPDX-License-Identifier: Apache-2.0
// The raw client: sockets, sends without SIGPIPE, and an answer parser that
// reads the head, then a body by Content-Length or to the end.
#include "http_client.hpp"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace chaum_test {

namespace {

// Turns an address and request bytes into a parsed answer over one blocking socket. An address
// starting with this prefix names a Unix socket path, and other addresses are host:port for TCP.
// What a receive brings beyond the current answer stays in the connection's buffer for the next
// read, so the buffer belongs to its socket: the two are moved together and dropped together.
constexpr std::string_view unix_prefix = "unix:";

int connect_unix(const std::string &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    std::strncpy(sun.sun_path, path.c_str(), sizeof sun.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&sun), sizeof sun) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Binds |fd| to the IP address |source| and any port.
bool bind_source(int fd, const std::string &source, int family) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo *found = nullptr;
    if (::getaddrinfo(source.c_str(), "0", &hints, &found) != 0)
        return false;
    const bool bound = ::bind(fd, found->ai_addr, found->ai_addrlen) == 0;
    ::freeaddrinfo(found);
    return bound;
}

int connect_tcp(const std::string &address, const std::string &source) {
    // The last colon splits off the port, since an IPv6 host has colons of its own: "[::1]:8080"
    // gives "[::1]", then "::1" without the brackets, and port "8080".
    const std::size_t colon = address.rfind(':');
    std::string host = address.substr(0, colon);
    if (host.size() > 2 && host.front() == '[')
        host = host.substr(1, host.size() - 2);
    const std::string port = address.substr(colon + 1);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return -1;
    int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The source must be bound before connect, which would otherwise pick a local address itself.
    // It is looked up in the target's family, so an IPv4 source with an IPv6 target fails here.
    if (fd >= 0 && ((!source.empty() && !bind_source(fd, source, found->ai_family)) ||
                    ::connect(fd, found->ai_addr, found->ai_addrlen) != 0)) {
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    return fd;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Clamped at 0 because poll takes a negative timeout as no timeout and would block for good. With
// 0 it still reports data that has already arrived.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

bool parse_head(std::string_view head, http_answer &answer) {
    const std::size_t line_end = head.find("\r\n");
    const std::string_view status_line = head.substr(0, line_end);
    // In "HTTP/1.1 200 OK" the code is the three characters from offset 9, so a status line
    // shorter than 12 characters cannot hold one.
    if (status_line.substr(0, 5) != "HTTP/" || status_line.size() < 12)
        return false;
    answer.status = std::atoi(std::string(status_line.substr(9, 3)).c_str());
    std::size_t at = line_end + 2;
    while (at < head.size()) {
        const std::size_t end = head.find("\r\n", at);
        const std::string_view line = head.substr(at, end - at);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            answer.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        // The caller cuts the head before its blank line, so the last header has no CRLF. Without
        // this break, adding 2 to npos would wrap round to 1 and the loop would start over.
        if (end == std::string_view::npos)
            break;
        at = end + 2;
    }
    return true;
}

} // namespace

// Names compare without regard to ASCII case and the first match wins. A missing header and an
// empty one both give an empty string.
std::string http_answer::header(std::string_view name) const {
    const std::string wanted = lower(name);
    for (const auto &[n, v] : headers)
        if (lower(n) == wanted)
            return v;
    return {};
}

http_connection::~http_connection() {
    close();
}

http_connection::http_connection(http_connection &&other) noexcept
    : fd_(other.fd_), buffered_(std::move(other.buffered_)) {
    // Ownership of the descriptor passes on; left in place, it would be closed twice.
    other.fd_ = -1;
}

http_connection &http_connection::operator=(http_connection &&other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        buffered_ = std::move(other.buffered_);
        other.fd_ = -1;
    }
    return *this;
}

// Closes first, so a reconnect cannot read leftover bytes of the previous connection as its
// answer. The source has no effect on a Unix socket.
bool http_connection::connect(const std::string &address, const std::string &source) {
    close();
    fd_ = address.substr(0, unix_prefix.size()) == unix_prefix
              ? connect_unix(address.substr(unix_prefix.size()))
              : connect_tcp(address, source);
    return fd_ >= 0;
}

// The kernel may take only part of the bytes, so the loop goes on with the rest, and a call
// interrupted by a signal is repeated. False may come after part of the request has gone out.
bool http_connection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads what is there into the buffer; false at the end of the stream, an
// error or the deadline.
bool http_connection::fill(std::chrono::steady_clock::time_point deadline) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, remaining_ms(deadline)) <= 0)
        return false;
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0)
        return false;
    buffered_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::optional<http_answer> http_connection::read_answer(std::chrono::milliseconds timeout,
                                                        bool head) {
    // One deadline covers head and body together, so a server that trickles bytes cannot extend
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t head_end;
    while ((head_end = buffered_.find("\r\n\r\n")) == std::string::npos)
        if (!fill(deadline))
            return std::nullopt;
    http_answer answer;
    if (!parse_head(std::string_view(buffered_).substr(0, head_end), answer))
        return std::nullopt;
    // Drops the head and the four bytes of its blank line; what remains is body, or the start of
    // the next answer.
    buffered_.erase(0, head_end + 4);
    const std::string length = answer.header("Content-Length");
    // These answers have no body even when Content-Length is given, as after a HEAD request;
    // waiting for one would run into the deadline.
    if (head || answer.status == 204 || answer.status == 304)
        return answer;
    if (length.empty()) {
        // Without a length the body runs until fill fails, and the deadline ends it just as the
        // close does: what has arrived by then is returned.
        while (fill(deadline)) {
        }
        answer.body = std::move(buffered_);
        buffered_.clear();
        return answer;
    }
    const std::size_t want = std::stoul(length);
    while (buffered_.size() < want)
        if (!fill(deadline))
            return std::nullopt;
    answer.body = buffered_.substr(0, want);
    // Removes only this body, so that an answer already received behind it is found by the next
    // call.
    buffered_.erase(0, want);
    return answer;
}

// Bytes that still arrive are thrown away, not buffered, until the stream ends. A receive error
// such as a reset also counts as closed; false means the time ran out.
bool http_connection::wait_closed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, remaining_ms(deadline)) <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return true;
    }
}

void http_connection::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    buffered_.clear();
}

// The extra text must be whole header lines, each with its CRLF, because the CRLF added after it
// ends the head.
std::string get_request(std::string_view target, std::string_view extra) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: test\r\n" + std::string(extra) +
           "\r\n";
}

std::string post_request(std::string_view target, std::string_view body, std::string_view extra) {
    return "POST " + std::string(target) +
           " HTTP/1.1\r\nHost: test\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           std::string(extra) + "\r\n" + std::string(body);
}

// The timeout bounds only the reading of the answer, not connect or send. The connection closes on
// return.
std::optional<http_answer> fetch(const std::string &address, std::string_view request,
                                 std::chrono::milliseconds timeout) {
    http_connection c;
    if (!c.connect(address) || !c.send(request))
        return std::nullopt;
    return c.read_answer(timeout);
}

// Raises the soft limit of the whole process, up to the hard limit, and never lowers it: with soft
// 1024 and hard 4096, 2000 is set and 5000 gives false.
bool raise_open_files(unsigned long wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= wanted)
        return true;
    if (limit.rlim_max < wanted)
        return false;
    limit.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

slow_crowd::slow_crowd(const std::string &address, int idle, int slow,
                       const std::string &request_start, std::chrono::milliseconds interval,
                       const std::vector<std::string> &sources)
    : idle_(static_cast<std::size_t>(idle)), slow_(static_cast<std::size_t>(slow)) {
    std::size_t made = 0;
    // The count runs on from the idle to the slow connections: with two sources, three idle ones
    // take 0, 1, 0 and the first slow one takes 1.
    const auto source = [&] {
        return sources.empty() ? std::string() : sources[made++ % sources.size()];
    };
    for (http_connection &c : idle_)
        ok_ = ok_ && c.connect(address, source());
    for (http_connection &c : slow_)
        ok_ = ok_ && c.connect(address, source()) && c.send(request_start);
    // Started last, since from here on the thread uses the slow connections without a lock. Failed
    // sends are ignored, so a connection the server has closed does not stop the others.
    drip_ = std::thread([this, interval] {
        while (dripping_.load()) {
            for (http_connection &c : slow_)
                c.send("x");
            std::this_thread::sleep_for(interval);
        }
    });
}

// The join must come before the members go, as the thread still uses them. It can take up to one
// interval, because the sleep is not cut short.
slow_crowd::~slow_crowd() {
    dripping_.store(false);
    drip_.join();
}

// A null body leaves the body unchecked, while "" demands an empty one.
void expect_answer(const http_answer &answer, int status, const char *body) {
    EXPECT_EQ(answer.status, status);
    if (body != nullptr) {
        EXPECT_EQ(answer.body, body);
    }
}

} // namespace chaum_test
