// SPDX-License-Identifier: Apache-2.0
// A server that answers what a test gives it, byte for byte, as no real
// server would: canned_server PORT_FILE ANSWER_FILE... listens on a port of
// 127.0.0.1, writes the port to PORT_FILE, and answers each connection in
// turn with the next file, once its request's header has arrived, then
// closes it. It stops after the last file, or after 30 s whatever happens.
// With CANNED_AUTHORIZED=FILE in its environment, a request that carries an
// Authorization header gets FILE instead, as many times as the files were
// answered, as an origin's page behind its challenge; with CANNED_LOG=FILE
// it appends every request's header to FILE.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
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
std::string read_header(int fd) {
    std::string got;
    char chunk[4096];
    while (got.find("\r\n\r\n") == std::string::npos && got.size() < max_request) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

std::string file_text(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool authorized(const std::string &header) {
    std::string lower(header);
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("\r\nauthorization:") != std::string::npos;
}

void write_all(int fd, const std::string &answer) {
    std::size_t sent = 0;
    while (sent < answer.size()) {
        const ssize_t n = ::write(fd, answer.data() + sent, answer.size() - sent);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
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
    const char *page = std::getenv("CANNED_AUTHORIZED");
    const char *log = std::getenv("CANNED_LOG");
    std::ofstream(argv[1]) << ntohs(address.sin_port) << "\n";
    int next = 2;
    int pages = page != nullptr ? argc - 2 : 0;
    while (next < argc || pages > 0) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            return fail("accept");
        const std::string header = read_header(fd);
        if (log != nullptr)
            std::ofstream(log, std::ios::app) << header;
        const bool to_page = page != nullptr && authorized(header) && pages > 0;
        if (to_page)
            pages--;
        if (to_page || next < argc)
            write_all(fd, file_text(to_page ? page : argv[next++]));
        ::shutdown(fd, SHUT_WR);
        read_header(fd);
        ::close(fd);
    }
    ::close(listener);
    return 0;
}
