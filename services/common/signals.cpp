// SPDX-License-Identifier: Apache-2.0
// Blocking the daemon's signals and reading them from a signalfd.
#include "signals.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>

namespace chaum_service {

namespace {

// Turns the three signals into events that one thread polls for. The same set goes to the thread
// mask and to the signalfd: blocking keeps a signal pending until wait reads it, where otherwise
// its default action would run. open must succeed before wait is called.
sigset_t daemon_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

bool signal_listener::open(std::string &why) {
    std::signal(SIGPIPE, SIG_IGN);
    const sigset_t set = daemon_signals();
    const int rc = ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // pthread_sigmask returns its error number and does not set errno, unlike signalfd below.
    if (rc != 0) {
        why = std::string("pthread_sigmask: ") + std::strerror(rc);
        return false;
    }
    fd_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!fd_) {
        why = std::string("signalfd: ") + std::strerror(errno);
        return false;
    }
    return true;
}

signal_event signal_listener::wait(std::chrono::milliseconds timeout) {
    pollfd p{fd_.get(), POLLIN, 0};
    // A timeout and an interrupted poll both give none, so the caller simply calls again.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return signal_event::none;
    signalfd_siginfo info{};
    if (::read(fd_.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info))
        return signal_event::none;
    // The set holds three signals, so anything but SIGHUP is SIGTERM or SIGINT.
    return info.ssi_signo == SIGHUP ? signal_event::reload : signal_event::stop;
}

} // namespace chaum_service
