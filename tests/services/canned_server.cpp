// SPDX-License-Identifier: Apache-2.0
// A server that answers what a test gives it, byte for byte, as no real
// server would: canned_server PORT_FILE ANSWER_FILE... listens on a port of
// 127.0.0.1, writes the port to PORT_FILE, and answers each connection in
// turn with the next file, once its request's header has arrived, then
// closes it. It stops after the last file, or after 30 s whatever happens.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr unsigned give_up_seconds = 30;
constexpr std::size_t max_request = 64 * 1024;

int fail(const char *what) {
    std::perror(what);
    return 1;
}

// Reads a request up to the end of its header (a body is not awaited).
void read_header(int fd) {
    std::string got;
    char chunk[4096];
    while (got.find("\r\n\r\n") == std::string::npos && got.size() < max_request) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return;
        got.append(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: canned_server PORT_FILE ANSWER_FILE...\n");
        return 64;
    }
    ::alarm(give_up_seconds);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), len) != 0 ||
        ::listen(listener, argc) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &len) != 0)
        return fail("listen");
    std::ofstream(argv[1]) << ntohs(address.sin_port) << "\n";
    for (int i = 2; i < argc; i++) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::string answer((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            return fail("accept");
        read_header(fd);
        std::size_t sent = 0;
        while (sent < answer.size()) {
            const ssize_t n = ::write(fd, answer.data() + sent, answer.size() - sent);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        read_header(fd);
        ::close(fd);
    }
    ::close(listener);
    return 0;
}
