// SPDX-License-Identifier: Apache-2.0
// The lingering closes: an epoll set of sockets read and dropped until they
// end, with an eventfd to wake the thread when the first one comes or the
// server stops.
#include "lingering.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

namespace chaum_service {

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int events_per_wait = 64;
constexpr std::size_t drop_buffer_bytes = 16 * 1024;
// How often the deadlines are looked at while sockets linger.
constexpr int tick_ms = 100;

} // namespace

bool lingerer::start(std::string &why) {
    poller_.reset(::epoll_create1(EPOLL_CLOEXEC));
    wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    epoll_event wake_event{};
    wake_event.events = EPOLLIN;
    wake_event.data.fd = wake_.get();
    if (!poller_ || !wake_ ||
        ::epoll_ctl(poller_.get(), EPOLL_CTL_ADD, wake_.get(), &wake_event) != 0) {
        why = std::string("lingering closes: ") + std::strerror(errno);
        poller_.reset();
        wake_.reset();
        return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

void lingerer::stop() {
    stopping_.store(true);
    if (wake_) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
    }
    if (thread_.joinable())
        thread_.join();
    const std::lock_guard<std::mutex> hold(lock_);
    for (const auto &[fd, e] : sockets_)
        ::close(fd);
    sockets_.clear();
    count_.store(0);
}

void lingerer::adopt(int fd) {
    if (!poller_ || stopping_.load()) {
        ::close(fd);
        return;
    }
    ::shutdown(fd, SHUT_WR);
    const clock_type::time_point now = clock_type::now();
    bool first = false;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = fd;
        bool taken = false;
        if (sockets_.size() < max_lingering) {
            try {
                taken = sockets_.emplace(fd, entry{now, now}).second;
            } catch (...) {
                taken = false;
            }
        }
        if (taken && ::epoll_ctl(poller_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
            sockets_.erase(fd);
            taken = false;
        }
        if (!taken) {
            ::close(fd);
            return;
        }
        first = count_.fetch_add(1) == 0;
    }
    if (first) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
    }
}

// Called with the lock held.
void lingerer::forget(int fd) {
    ::close(fd);
    sockets_.erase(fd);
    count_.fetch_sub(1);
}

// Called with the lock held.
void lingerer::drain(int fd, entry &e, clock_type::time_point now) {
    char dropped[drop_buffer_bytes];
    for (;;) {
        const ssize_t n = ::recv(fd, dropped, sizeof dropped, 0);
        if (n > 0) {
            e.last = now;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        forget(fd);
        return;
    }
}

// Called with the lock held.
void lingerer::expire(clock_type::time_point now) {
    for (auto at = sockets_.begin(); at != sockets_.end();) {
        if (now - at->second.started < longest && now - at->second.last < quiet) {
            ++at;
            continue;
        }
        ::close(at->first);
        at = sockets_.erase(at);
        count_.fetch_sub(1);
    }
}

void lingerer::run() {
    epoll_event events[events_per_wait];
    while (!stopping_.load()) {
        const int timeout = count_.load() > 0 ? tick_ms : -1;
        const int n = ::epoll_wait(poller_.get(), events, events_per_wait, timeout);
        const clock_type::time_point now = clock_type::now();
        const std::lock_guard<std::mutex> hold(lock_);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wake_.get()) {
                std::uint64_t value = 0;
                [[maybe_unused]] const ssize_t r = ::read(fd, &value, sizeof value);
                continue;
            }
            const auto found = sockets_.find(fd);
            if (found != sockets_.end())
                drain(fd, found->second, now);
        }
        expire(now);
    }
}

} // namespace chaum_service
