// SPDX-License-Identifier: Apache-2.0
// Closes that linger, as nginx's do: a connection closed while its client
// may still be sending (a refusal answered before the body was read) is not
// closed at once, since closing a socket with unread bytes makes the system
// send a reset, which can destroy the answer before the client reads it.
// Its writing is shut down (the answer is already sent), and what arrives
// is read and dropped until the client closes, a quiet second passes, or
// five seconds in all; then it is closed. One thread serves every
// lingering socket, at most max_lingering at once (beyond, a socket is
// closed at once).
//
// Threads: adopt runs on the worker threads, any number at once; start and
// stop on the main thread.
#ifndef CHAUM_SERVICE_LINGERING_HPP
#define CHAUM_SERVICE_LINGERING_HPP

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "fd.hpp"

namespace chaum_service {

class lingerer {
  public:
    static constexpr std::size_t max_lingering = 256;
    static constexpr std::chrono::milliseconds quiet{1000};
    static constexpr std::chrono::milliseconds longest{5000};

    lingerer() = default;
    ~lingerer() {
        stop();
    }
    lingerer(const lingerer &) = delete;
    lingerer &operator=(const lingerer &) = delete;

    // start makes the thread; false with |why|.
    bool start(std::string &why);
    // stop closes every lingering socket and joins the thread.
    void stop();
    // adopt takes |fd|, a socket of its own (a duplicate of a connection's,
    // which the HTTP library then closes), and lingers on it; it closes it
    // at once when not started or full.
    void adopt(int fd);

    std::size_t lingering() const {
        return count_.load(std::memory_order_relaxed);
    }

  private:
    struct entry {
        std::chrono::steady_clock::time_point started;
        std::chrono::steady_clock::time_point last;
    };
    void run();
    void drain(int fd, entry &e, std::chrono::steady_clock::time_point now);
    void expire(std::chrono::steady_clock::time_point now);
    void forget(int fd);

    unique_fd poller_;
    unique_fd wake_;
    std::mutex lock_;
    std::unordered_map<int, entry> sockets_; // guarded by lock_
    std::atomic<std::size_t> count_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace chaum_service

#endif
