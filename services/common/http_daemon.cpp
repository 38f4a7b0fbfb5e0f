// SPDX-License-Identifier: Apache-2.0
// The libmicrohttpd daemon and its C callbacks. Every callback is noexcept
// work on plain values: nothing thrown crosses into the library.
#include "http_daemon.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/socket.h>
#include <vector>

#include "log.hpp"

namespace chaum_service {

namespace {

// The pool of a connection: the request line and headers, their parsed
// fields, and the answer's headers. Headers up to the server's own limit
// reach it and get its 431; beyond this the library answers 431 itself.
std::size_t connection_memory(std::size_t max_header_bytes) {
    constexpr std::size_t headroom = 16 * 1024;
    constexpr std::size_t library_default = 32 * 1024;
    return std::max(library_default, 2 * max_header_bytes + headroom);
}

const listener_context &context_of(void *cls) {
    return *static_cast<const listener_context *>(cls);
}

watchdog::connection *watched_of(MHD_Connection *connection) {
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info == nullptr ? nullptr : static_cast<watchdog::connection *>(info->socket_context);
}

void on_connection(void *cls, MHD_Connection *connection, void **socket_context,
                   MHD_ConnectionNotificationCode code) {
    const listener_context &context = context_of(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo *info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        *socket_context = info == nullptr ? nullptr : context.dog->add(info->connect_fd);
        return;
    }
    context.dog->remove(static_cast<watchdog::connection *>(*socket_context));
    *socket_context = nullptr;
}

void *on_request_line(void *cls, const char *, MHD_Connection *connection) {
    const listener_context &context = context_of(cls);
    watchdog::connection *watched = watched_of(connection);
    context.dog->request_started(watched);
    auto *made = new (std::nothrow) exchange(context, watched);
    if (made != nullptr)
        context.in_flight->fetch_add(1, std::memory_order_relaxed);
    return made;
}

MHD_Result on_request(void *, MHD_Connection *connection, const char *url, const char *method,
                      const char *, const char *upload_data, std::size_t *upload_data_size,
                      void **con_cls) {
    auto *current = static_cast<exchange *>(*con_cls);
    if (current == nullptr)
        return MHD_NO;
    return current->step(connection, url, method, upload_data, upload_data_size);
}

void on_completed(void *cls, MHD_Connection *connection, void **con_cls,
                  MHD_RequestTerminationCode termination) {
    const listener_context &context = context_of(cls);
    auto *done = static_cast<exchange *>(*con_cls);
    if (done == nullptr)
        return;
    *con_cls = nullptr;
    done->complete(connection, termination);
    context.dog->request_done(done->watched());
    delete done;
    context.in_flight->fetch_sub(1, std::memory_order_relaxed);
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
        {MHD_OPTION_CONNECTION_LIMIT, options.max_connections, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, options.max_connections_per_address, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, options.idle_timeout_seconds, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT,
         static_cast<intptr_t>(connection_memory(options.max_header_bytes)), nullptr},
        {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr},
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
    const unsigned flags = MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_ERROR_LOG;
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
