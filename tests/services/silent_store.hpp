// SPDX-License-Identifier: Apache-2.0
// A PostgreSQL server that goes silent, for the origin's tests and the load
// script: a TCP listener on loopback that passes every connection through
// to a real server's Unix socket until silence(); from then on no byte
// passes either way, and new connections are accepted and never answered,
// as a server that hangs after the login (or a network that drops
// everything) looks to its clients. Its end closes every connection, so
// that clients waiting on it see the server go.
#ifndef CHAUM_TEST_SERVICES_SILENT_STORE_HPP
#define CHAUM_TEST_SERVICES_SILENT_STORE_HPP

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace chaum_test {

class silent_store {
  public:
    // A pass-through to the server at |server_url| (postgresql:///DB?host=
    // FOLDER..., the form of the tests' servers), on a port of its own;
    // ok() tells whether it listens.
    explicit silent_store(const std::string &server_url);
    ~silent_store();
    silent_store(const silent_store &) = delete;
    silent_store &operator=(const silent_store &) = delete;

    bool ok() const {
        return listen_fd_ >= 0;
    }
    std::uint16_t port() const {
        return port_;
    }
    // url gives the server's URL through this listener, with |options|
    // (e.g. "connect_timeout=10&timeout=5") after its own parameters.
    std::string url(const std::string &options) const;
    // silence stops every byte from here on, for good.
    void silence();

  private:
    void run();

    std::string server_url_;
    std::string server_socket_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> silent_{false};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace chaum_test

#endif
