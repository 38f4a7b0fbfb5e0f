// SPDX-License-Identifier: Apache-2.0
// One request on its way through the HTTP library, from its request line to
// its answer: the steps the library's access handler calls (headers, body
// chunks, end of body), the limits checked before any body byte is read,
// routing, the handler, and the answer. Internal to the server.
#ifndef CHAUM_SERVICE_EXCHANGE_HPP
#define CHAUM_SERVICE_EXCHANGE_HPP

#include <microhttpd.h>

#include <atomic>
#include <chrono>
#include <cstddef>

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
    const std::atomic<bool> *draining = nullptr;
    std::atomic<std::size_t> *in_flight = nullptr;
};

class exchange {
  public:
    exchange(const listener_context &context, watchdog::connection *watched);

    // step is the access handler's work for one call: the first (headers
    // in), one per body chunk, and the last (body complete).
    MHD_Result step(MHD_Connection *connection, const char *url, const char *method,
                    const char *upload_data, std::size_t *upload_data_size);
    // complete counts the request once the library is done with it,
    // answered by this exchange, by the library itself, or not at all.
    void complete(MHD_Connection *connection, MHD_RequestTerminationCode termination);

    watchdog::connection *watched() const {
        return watched_;
    }

  private:
    enum class stage { headers, body, answered };

    MHD_Result begin(MHD_Connection *connection, const char *url, const char *method);
    bool read_request(MHD_Connection *connection, const char *url, const char *method);
    response check_request(MHD_Connection *connection, std::size_t &declared, bool &early);
    response route_request();
    MHD_Result take_body(const char *data, std::size_t *size);
    MHD_Result finish(MHD_Connection *connection);
    response run_handler();
    MHD_Result answer(MHD_Connection *connection, const response &r);

    const listener_context &context_;
    watchdog::connection *watched_;
    std::chrono::steady_clock::time_point started_;
    stage stage_ = stage::headers;
    request request_;
    const route *route_ = nullptr;
    response refusal_;
    bool refused_ = false;
    unsigned status_ = 0;
};

} // namespace chaum_service

#endif
