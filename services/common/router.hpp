// SPDX-License-Identifier: Apache-2.0
// Routes: an exact path and a method to a handler, under an endpoint name
// that metrics and log lines use in place of the path. A path no route has
// gets 404; a path routed for other methods gets 405 with Allow. GET routes
// answer HEAD too. A handler answers when it returns; a deferred handler
// answers later, from any thread, through a reply (reply.hpp).
#ifndef CHAUM_SERVICE_ROUTER_HPP
#define CHAUM_SERVICE_ROUTER_HPP

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "reply.hpp"
#include "request.hpp"
#include "response.hpp"

namespace chaum_service {

// A handler runs on a worker thread, any number at once on distinct
// requests; it must not throw (a throw becomes 500 and a log line).
using handler = std::function<response(const request &)>;

// A deferred handler runs on a worker thread like a handler, starts the
// work of the answer and returns; the answer comes through the reply. The
// request is valid during the call only: the work copies what it needs.
// It must not throw (a throw before the reply is sent becomes 500).
using deferred_handler = std::function<void(const request &, reply)>;

struct route {
    std::string method;
    std::string path;
    std::string endpoint;
    handler run;            // empty for a deferred route
    deferred_handler later; // empty for a route that answers at once
    // A deferred route's wait for its answer, and what is answered after.
    std::chrono::milliseconds deadline{0};
    response fallback;
};

struct route_match {
    const route *found = nullptr; // nullptr: see |allow|
    std::string allow;            // the path's methods, ", "-separated; empty: no such path
};

class router {
  public:
    // add routes |method| |path| to |run| under |endpoint| (a metric label:
    // [a-z0-9_]). Add every route before the server runs.
    void add(std::string method, std::string path, std::string endpoint, handler run);
    // add_deferred routes |method| |path| to |later|, whose answer waits at
    // most |deadline| (more than 0); then |fallback| is the answer (a
    // refusal with a reason, e.g. 503 with Retry-After).
    void add_deferred(std::string method, std::string path, std::string endpoint,
                      deferred_handler later, std::chrono::milliseconds deadline,
                      response fallback);

    route_match match(std::string_view method, std::string_view path) const;

    const std::vector<route> &routes() const {
        return routes_;
    }

  private:
    std::vector<route> routes_;
};

} // namespace chaum_service

#endif
