// SPDX-License-Identifier: Apache-2.0
// Routes: an exact path and a method to a handler, under an endpoint name
// that metrics and log lines use in place of the path. A path no route has
// gets 404; a path routed for other methods gets 405 with Allow. GET routes
// answer HEAD too.
#ifndef CHAUM_SERVICE_ROUTER_HPP
#define CHAUM_SERVICE_ROUTER_HPP

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "request.hpp"
#include "response.hpp"

namespace chaum_service {

// A handler runs on a worker thread, any number at once on distinct
// requests; it must not throw (a throw becomes 500 and a log line).
using handler = std::function<response(const request &)>;

struct route {
    std::string method;
    std::string path;
    std::string endpoint;
    handler run;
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

    route_match match(std::string_view method, std::string_view path) const;

    const std::vector<route> &routes() const {
        return routes_;
    }

  private:
    std::vector<route> routes_;
};

} // namespace chaum_service

#endif
