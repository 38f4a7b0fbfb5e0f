// SPDX-License-Identifier: Apache-2.0
// Listening sockets made by the service itself and handed to the HTTP
// library, so that a Unix socket's path is checked before it is taken and
// removed when the service stops, and port 0 reports the port it got.
#ifndef CHAUM_SERVICE_LISTENER_HPP
#define CHAUM_SERVICE_LISTENER_HPP

#include <string>
#include <sys/types.h>

#include "address.hpp"
#include "fd.hpp"

namespace chaum_service {

class listener {
  public:
    // open binds and listens on |address|, non-blocking and close-on-exec.
    // A Unix socket's path may name nothing or a stale socket, which is
    // replaced; anything else there (a file, a folder, a socket a process
    // still accepts on) is refused, never removed. The new socket gets
    // |socket_mode| (e.g. 0660) so that a proxy of another user can connect.
    // Returns false with the reason in |why|.
    bool open(const listen_address &address, mode_t socket_mode, std::string &why);

    // close stops listening. A Unix socket's path is removed only while it
    // still names the socket this listener made.
    void close();
    ~listener() {
        close();
    }
    listener() = default;
    listener(const listener &) = delete;
    listener &operator=(const listener &) = delete;

    int fd() const {
        return fd_.get();
    }
    // hand_over gives the socket to the HTTP library, which closes it when
    // it stops, unless it gives it back (take_back) first; the Unix socket's
    // path stays this listener's to remove.
    int hand_over() {
        return fd_.release();
    }
    void take_back(int fd) {
        fd_.reset(fd);
    }
    // bound gives the address in --listen form with the port actually bound.
    const std::string &bound() const {
        return bound_;
    }

  private:
    bool open_tcp(const listen_address &address, std::string &why);
    bool open_unix(const listen_address &address, mode_t socket_mode, std::string &why);

    unique_fd fd_;
    std::string bound_;
    std::string unix_path_;
    dev_t unix_dev_ = 0;
    ino_t unix_ino_ = 0;
};

} // namespace chaum_service

#endif
