// SPDX-License-Identifier: Apache-2.0
// One libmicrohttpd daemon on a listening socket: a poll() thread pool, the
// connection limits, the inactivity timeout and the memory for a request's
// headers, with callbacks that watch each connection (watchdog) and carry
// each request through an exchange. Internal to the server.
#ifndef CHAUM_SERVICE_HTTP_DAEMON_HPP
#define CHAUM_SERVICE_HTTP_DAEMON_HPP

#include <microhttpd.h>

#include <string>

#include "exchange.hpp"
#include "listener.hpp"
#include "options.hpp"

namespace chaum_service {

class http_daemon {
  public:
    http_daemon() = default;
    ~http_daemon() {
        stop();
    }
    http_daemon(const http_daemon &) = delete;
    http_daemon &operator=(const http_daemon &) = delete;

    // start serves |socket|'s connections on |threads| workers under
    // |options|' limits; the socket passes to the library. |context| must
    // outlive the daemon. Returns false with |why|; the socket is then the
    // listener's again.
    bool start(listener &socket, unsigned threads, const server_options &options,
               const listener_context &context, std::string &why);

    // quiesce stops accepting: connections already made stay, those the
    // system has queued on the socket but the library has not yet taken
    // are handed to it, then the socket is shut down (it refuses new
    // connections) and returns to |socket|, which closes it once the daemon
    // has stopped.
    void quiesce(listener &socket);

    // stop closes every connection and joins the workers.
    void stop();

  private:
    void take_backlog(int fd);

    MHD_Daemon *daemon_ = nullptr;
};

} // namespace chaum_service

#endif
