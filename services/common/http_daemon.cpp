// SPDX-License-Identifier: Apache-2.0
// The libmicrohttpd daemon and its C callbacks. Every callback is noexcept
// work on plain values: nothing thrown crosses into the library.
#include "http_daemon.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <vector>

#include "log.hpp"

namespace chaum_service {

namespace {

// The pool of a connection holds the request line and headers, their parsed
// fields (and a copy of any Cookie header, which the library parses), and
// the answer's headers; the library clears all of it after each request, so
// it is what an idle kept-alive connection costs. Headers up to the
// server's own limit fit and get its 431 when over; headers that do not
// fit are refused by the library itself, also with 431.
std::size_t connection_memory(std::size_t max_header_bytes) {
    constexpr std::size_t parsed_fields = 8 * 1024;
    return max_header_bytes + parsed_fields;
}

// The library's own limit: the server's, and one connection more per
// worker, so that some worker still accepts (and the newcomer makes room)
// when the connections are spread unevenly among them.
std::size_t library_connection_limit(const server_options &options, unsigned threads) {
    return static_cast<std::size_t>(options.max_connections) + threads;
}

// What the server keeps of one connection from its accept to its close:
// its watchdog entry, the request on it (one at a time), and whether its
// close lingers. The request lives here rather than in the library's
// request context, so that a request the library drops without completing
// it is still freed and counted when the connection closes.
struct connection_slot {
    watchdog::connection *watched = nullptr;
    std::optional<exchange> current;
    bool linger = false;
};

const listener_context &context_of(void *cls) {
    return *static_cast<const listener_context *>(cls);
}

connection_slot *slot_of(MHD_Connection *connection) {
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info == nullptr ? nullptr : static_cast<connection_slot *>(info->socket_context);
}

int socket_of(MHD_Connection *connection) {
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info == nullptr ? -1 : info->connect_fd;
}

// Whether bytes the client sent wait unread on |fd|: closing it now would
// send a reset.
bool unread_bytes(int fd) {
    int pending = 0;
    return fd >= 0 && ::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
}

void end_request(const listener_context &context, connection_slot &slot) {
    slot.linger = slot.linger || slot.current->unread_left();
    slot.current.reset();
    context.dog->request_done(slot.watched);
    context.in_flight->fetch_sub(1, std::memory_order_relaxed);
}

void opened(const listener_context &context, MHD_Connection *connection, void **socket_context) {
    auto *slot = new (std::nothrow) connection_slot;
    const int fd = socket_of(connection);
    if (slot == nullptr) {
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        return;
    }
    slot->watched = fd < 0 ? nullptr : context.dog->add(fd);
    *socket_context = slot;
}

// A request the library never completed (it drops some it cannot parse,
// e.g. a Cookie header its pool cannot copy) ends with its connection.
void closed(const listener_context &context, MHD_Connection *connection, void **socket_context) {
    auto *slot = static_cast<connection_slot *>(*socket_context);
    *socket_context = nullptr;
    if (slot == nullptr)
        return;
    if (slot->current) {
        slot->current->dropped();
        end_request(context, *slot);
    }
    const int fd = socket_of(connection);
    if ((slot->linger || unread_bytes(fd)) && context.lingering != nullptr) {
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy >= 0)
            context.lingering->adopt(copy);
    }
    context.dog->remove(slot->watched);
    delete slot;
}

void on_connection(void *cls, MHD_Connection *connection, void **socket_context,
                   MHD_ConnectionNotificationCode code) {
    const listener_context &context = context_of(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        opened(context, connection, socket_context);
    else
        closed(context, connection, socket_context);
}

void *on_request_line(void *cls, const char *target, MHD_Connection *connection) {
    const listener_context &context = context_of(cls);
    connection_slot *slot = slot_of(connection);
    if (slot == nullptr)
        return nullptr;
    context.dog->request_started(slot->watched);
    if (slot->current) {
        slot->current->dropped();
        end_request(context, *slot);
    }
    try {
        slot->current.emplace(context, slot->watched, target);
    } catch (...) {
        return nullptr;
    }
    context.in_flight->fetch_add(1, std::memory_order_relaxed);
    return &*slot->current;
}

MHD_Result on_request(void *, MHD_Connection *connection, const char *url, const char *method,
                      const char *version, const char *upload_data, std::size_t *upload_data_size,
                      void **con_cls) {
    auto *current = static_cast<exchange *>(*con_cls);
    if (current == nullptr)
        return MHD_NO;
    return current->step(connection, url, method, version, upload_data, upload_data_size);
}

void on_completed(void *cls, MHD_Connection *connection, void **con_cls,
                  MHD_RequestTerminationCode termination) {
    const listener_context &context = context_of(cls);
    auto *done = static_cast<exchange *>(*con_cls);
    *con_cls = nullptr;
    connection_slot *slot = slot_of(connection);
    if (done == nullptr || slot == nullptr || !slot->current || &*slot->current != done)
        return;
    done->complete(connection, termination);
    end_request(context, *slot);
}

// The library's own messages. Those whose arguments could hold bytes of a
// request (%s) are logged as their bare format; refusals it answers itself
// are logged when their request completes; refused connections are counted
// and logged at most once in an interval.
void on_library_message(void *cls, const char *format, va_list args) {
    const listener_context &context = context_of(cls);
    const std::string_view text(format);
    if (text.find("Error processing request") != std::string_view::npos)
        return;
    if (text.find("reached connection limit") != std::string_view::npos) {
        std::uint64_t refused = 0;
        if (context.metrics->connection_refused(refused))
            log::warning("connections refused at the connection limits: " +
                         std::to_string(refused) + " since the last report");
        return;
    }
    std::string line = "libmicrohttpd: ";
    if (text.find("%s") != std::string_view::npos) {
        line += text;
    } else {
        char formatted[512];
        std::vsnprintf(formatted, sizeof formatted, format, args);
        line += formatted;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    log::info(line);
}

// The numeric options; a pool of one thread is no pool.
std::vector<MHD_OptionItem> numeric_options(int fd, unsigned threads,
                                            const server_options &options) {
    std::vector<MHD_OptionItem> items = {
        {MHD_OPTION_LISTEN_SOCKET, fd, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT,
         static_cast<intptr_t>(library_connection_limit(options, threads)), nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, options.max_connections_per_address, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, options.idle_timeout_seconds, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT,
         static_cast<intptr_t>(connection_memory(options.max_header_bytes)), nullptr},
        // Not strict: the strict checks (Host, spaces in the target) are the
        // server's own (head.hpp), since the library's, failing after another
        // of its refusals, drop the request unanswered.
        {MHD_OPTION_STRICT_FOR_CLIENT, 0, nullptr},
    };
    if (threads > 1)
        items.push_back({MHD_OPTION_THREAD_POOL_SIZE, threads, nullptr});
    items.push_back({MHD_OPTION_END, 0, nullptr});
    return items;
}

} // namespace

bool http_daemon::start(listener &socket, unsigned threads, const server_options &options,
                        const listener_context &context, std::string &why) {
    void *cls = const_cast<listener_context *>(&context);
    const int fd = socket.hand_over();
    std::vector<MHD_OptionItem> items;
    try {
        items = numeric_options(fd, threads, options);
    } catch (...) {
        socket.take_back(fd);
        why = "out of memory";
        return false;
    }
    // poll(), not epoll: quiescing an epoll daemon that runs its own threads
    // races with its workers over the listening socket, and the library
    // aborts the process when it loses (libmicrohttpd 0.9.75 and later).
    const unsigned flags =
        MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_ERROR_LOG | MHD_ALLOW_SUSPEND_RESUME;
    daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, on_request, cls,
                               MHD_OPTION_EXTERNAL_LOGGER, on_library_message, cls,
                               MHD_OPTION_ARRAY, items.data(), MHD_OPTION_NOTIFY_CONNECTION,
                               on_connection, cls, MHD_OPTION_URI_LOG_CALLBACK, on_request_line,
                               cls, MHD_OPTION_NOTIFY_COMPLETED, on_completed, cls, MHD_OPTION_END);
    if (daemon_ == nullptr) {
        socket.take_back(fd);
        why = "the HTTP library did not start (see the lines above)";
        return false;
    }
    return true;
}

void http_daemon::take_backlog(int fd) {
    for (;;) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        const int client =
            ::accept4(fd, reinterpret_cast<sockaddr *>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0)
            return;
        // The library closes the socket when it cannot take it.
        MHD_add_connection(daemon_, client, reinterpret_cast<sockaddr *>(&addr), len);
    }
}

void http_daemon::quiesce(listener &socket) {
    if (daemon_ == nullptr)
        return;
    const MHD_socket fd = MHD_quiesce_daemon(daemon_);
    if (fd == MHD_INVALID_SOCKET)
        return;
    take_backlog(fd);
    // Workers drop the socket from their poll sets only as they wake, so it
    // stays open until the daemon stops; shut down, it takes no more
    // connections and its number cannot pass to another descriptor.
    ::shutdown(fd, SHUT_RD);
    socket.take_back(fd);
}

void http_daemon::stop() {
    if (daemon_ != nullptr)
        MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

} // namespace chaum_service
