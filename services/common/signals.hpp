// SPDX-License-Identifier: Apache-2.0
// The signals a daemon obeys, read from a signalfd by the one thread that
// runs the server: no work is ever done in a signal handler.
//   SIGTERM, SIGINT  stop: refuse new connections, finish what is in flight
//   SIGHUP           reload: reopen the log file, call the daemon's hook
// SIGPIPE is ignored (a peer that goes away is an error of one write).
#ifndef CHAUM_SERVICE_SIGNALS_HPP
#define CHAUM_SERVICE_SIGNALS_HPP

#include <chrono>
#include <string>

#include "fd.hpp"

namespace chaum_service {

enum class signal_event { none, stop, reload };

class signal_listener {
  public:
    // open blocks the three signals in the calling thread, so that every
    // thread started after it inherits the mask, and opens the signalfd.
    // WARNING: call it before any other thread starts; a thread started
    // before would take SIGTERM with its default action and end the process
    // at once. Returns false with |why|.
    bool open(std::string &why);

    // wait gives the next signal, or none after |timeout|.
    signal_event wait(std::chrono::milliseconds timeout);

  private:
    unique_fd fd_;
};

} // namespace chaum_service

#endif
