// SPDX-License-Identifier: Apache-2.0
// Listening sockets made by the service itself and handed to the HTTP
// library, so that a Unix socket's path is checked before it is taken and
// removed when the service stops, and port 0 reports the port it got.
#ifndef CHAUM_SERVICE_LISTENER_HPP
#define CHAUM_SERVICE_LISTENER_HPP

#include <optional>
#include <string>
#include <sys/types.h>

#include "address.hpp"
#include "fd.hpp"

namespace chaum_service {

// Who may connect to a Unix socket that a listener makes: its permissions,
// and the group it is given (e.g. the proxy's, www-data), so that a mode of
// 0660 lets the proxy in without letting every local user in.
struct socket_access {
    mode_t mode = 0660;
    std::string group; // empty: the group the process makes files with
};

// group_id gives the id of the group |name|; nullopt with |why| naming it
// when there is no such group.
std::optional<gid_t> group_id(const std::string &name, std::string &why);

class listener {
  public:
    // open binds and listens on |address|, non-blocking and close-on-exec.
    // A Unix socket's path may name nothing or a stale socket, which is
    // replaced; anything else there (a file, a folder, a socket a process
    // still accepts on) is refused, never removed. The new socket gets
    // |access|: its group first, then its mode. Returns false with the
    // reason in |why| (a group that does not exist, or that the process
    // may not give files to, is named there).
    bool open(const listen_address &address, const socket_access &access, std::string &why);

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
    bool open_unix(const listen_address &address, const socket_access &access, std::string &why);

    unique_fd fd_;
    std::string bound_;
    std::string unix_path_;
    dev_t unix_dev_ = 0;
    ino_t unix_ino_ = 0;
};

} // namespace chaum_service

#endif
