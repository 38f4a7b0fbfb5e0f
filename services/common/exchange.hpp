// SPDX-License-Identifier: Apache-2.0
// One request on its way through the HTTP library, from its request line to
// its answer: the steps the library's access handler calls (headers, body
// chunks, end of body, and again once a deferred answer is there), the
// checks on its head before any body byte is read (head.hpp), routing, the
// handler, and the answer. Internal to the server.
#ifndef CHAUM_SERVICE_EXCHANGE_HPP
#define CHAUM_SERVICE_EXCHANGE_HPP

#include <microhttpd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>

#include "deferred.hpp"
#include "lingering.hpp"
#include "request.hpp"
#include "response.hpp"
#include "router.hpp"
#include "server_metrics.hpp"
#include "watchdog.hpp"
#include "worker.hpp"

namespace chaum_service {

// What the library's callbacks of one listener share.
struct listener_context {
    const router *routes = nullptr;
    std::size_t max_body_bytes = 0;
    std::size_t max_header_bytes = 0;
    server_metrics *metrics = nullptr;
    watchdog *dog = nullptr;
    worker_slots *workers = nullptr;
    deferred_answers *deferred = nullptr;
    lingerer *lingering = nullptr;
    const std::atomic<bool> *draining = nullptr;
    std::atomic<std::size_t> *in_flight = nullptr;
};

class exchange {
  public:
    // exchange starts at the request line, with the target as sent.
    exchange(const listener_context &context, watchdog::connection *watched, const char *target);
    ~exchange();
    exchange(const exchange &) = delete;
    exchange &operator=(const exchange &) = delete;

    // step is the access handler's work for one call: the first (headers
    // in), one per body chunk, and the last (body complete).
    MHD_Result step(MHD_Connection *connection, const char *url, const char *method,
                    const char *version, const char *upload_data, std::size_t *upload_data_size);
    // complete counts the request once the library is done with it,
    // answered by this exchange, by the library itself, or not at all.
    void complete(MHD_Connection *connection, MHD_RequestTerminationCode termination);
    // dropped counts a request whose connection closed without the library
    // completing it (it drops some requests it cannot parse unanswered).
    void dropped();

    // unread_left tells whether the client may still be sending this
    // request when its connection closes: an answer given before the body
    // was read, or one the library gave itself; such a close lingers.
    bool unread_left() const {
        return answered_early_;
    }

  private:
    enum class stage { headers, body, waiting, answered };

    MHD_Result begin(MHD_Connection *connection, const char *url, const char *method,
                     const char *version);
    bool read_request(MHD_Connection *connection, const char *url, const char *method);
    response check_request(MHD_Connection *connection, const char *version, std::size_t &declared,
                           bool &early);
    response route_request();
    MHD_Result take_body(const char *data, std::size_t *size);
    MHD_Result finish(MHD_Connection *connection);
    response run_handler();
    MHD_Result defer(MHD_Connection *connection);
    MHD_Result answer(MHD_Connection *connection, const response &r);
    std::string_view endpoint() const;

    const listener_context &context_;
    watchdog::connection *watched_;
    std::chrono::steady_clock::time_point started_;
    stage stage_ = stage::headers;
    request request_;
    const route *route_ = nullptr;
    response refusal_;
    bool refused_ = false;
    bool target_ok_ = true;
    bool answered_early_ = false;
    unsigned status_ = 0;
    std::shared_ptr<deferred_state> deferred_;
};

} // namespace chaum_service

#endif
