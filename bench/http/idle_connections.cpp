// SPDX-License-Identifier: Apache-2.0
// chaum_http_idle: what an idle kept-alive connection costs a server, in
// resident memory (bench/http/services.sh):
//   chaum_http_idle --address HOST:PORT --pid PID [--path PATH] [--connections N]
// It warms the server up with a few requests on one connection, reads the
// server's resident set (VmRSS of /proc/PID/status), opens N connections
// that each send one GET of PATH and read its answer, then stay open and
// quiet, reads the resident set again, and prints one line:
//   idle connections=1000 rss_before_kb=7092 rss_after_kb=32516 bytes_per_connection=26034
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <CLI/CLI.hpp>

namespace {

constexpr int warm_up_requests = 5;
constexpr std::size_t spare_descriptors = 64;
constexpr std::size_t bytes_per_kib = 1024;
// Time for the server to finish each request's bookkeeping after its answer.
constexpr std::chrono::milliseconds settle{500};

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "chaum_http_idle: %s\n", what.c_str());
    std::exit(1);
}

class connection {
  public:
    explicit connection(const std::string &address) {
        const std::size_t colon = address.rfind(':');
        if (colon == std::string::npos)
            fail("not HOST:PORT: " + address);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
        if (::inet_pton(AF_INET, address.substr(0, colon).c_str(), &to.sin_addr) != 1)
            fail("not an IPv4 address: " + address);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
            fail("cannot connect to " + address);
    }
    ~connection() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    connection(connection &&other) noexcept : fd_(other.fd_) {
        other.fd_ = -1;
    }
    connection(const connection &) = delete;
    connection &operator=(const connection &) = delete;
    connection &operator=(connection &&) = delete;

    // get sends one GET of |path| and reads its answer (head and a body of
    // Content-Length bytes).
    void get(const std::string &path) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: bench\r\n\r\n";
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size()))
            fail("cannot send");
        std::string answer;
        std::size_t head_end = std::string::npos;
        std::size_t wanted = 0;
        char buffer[4096];
        while (head_end == std::string::npos || answer.size() < wanted) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                fail("the server closed a connection");
            answer.append(buffer, static_cast<std::size_t>(n));
            if (head_end == std::string::npos &&
                (head_end = answer.find("\r\n\r\n")) != std::string::npos)
                wanted = head_end + 4 + content_length(answer.substr(0, head_end));
        }
    }

  private:
    static std::size_t content_length(const std::string &head) {
        for (const char *name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
            const std::size_t at = head.find(name);
            if (at != std::string::npos)
                return std::stoul(head.substr(at + std::string(name).size()));
        }
        return 0;
    }

    int fd_ = -1;
};

long resident_kib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    fail("no VmRSS for process " + std::to_string(pid));
}

void raise_descriptor_limit(std::size_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(wanted, limit.rlim_max));
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"Resident memory of idle kept-alive connections", "chaum_http_idle"};
    std::string address;
    std::string path = "/";
    int pid = 0;
    std::size_t count = 1000;
    app.add_option("--address", address, "the server, HOST:PORT")->required();
    app.add_option("--pid", pid, "the server's process")->required();
    app.add_option("--path", path, "what each connection GETs once");
    app.add_option("--connections", count, "idle connections to hold");
    CLI11_PARSE(app, argc, argv);
    raise_descriptor_limit(count + spare_descriptors);

    {
        connection warm(address);
        for (int i = 0; i < warm_up_requests; ++i)
            warm.get(path);
    }
    std::this_thread::sleep_for(settle);
    const long before = resident_kib(pid);
    std::vector<connection> held;
    held.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        held.emplace_back(address);
        held.back().get(path);
    }
    std::this_thread::sleep_for(settle);
    const long after = resident_kib(pid);
    const double per_connection =
        static_cast<double>(after - before) * bytes_per_kib / static_cast<double>(count);
    std::printf(
        "idle connections=%zu rss_before_kb=%ld rss_after_kb=%ld bytes_per_connection=%.0f\n",
        count, before, after, per_connection);
    return 0;
}
