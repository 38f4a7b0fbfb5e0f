// SPDX-License-Identifier: Apache-2.0
// Matching a method and path to a route.
#include "router.hpp"

namespace chaum_service {

namespace {

// The comparison is exact, case included. A GET route also takes HEAD, so a HEAD route added after
// a GET route for the same path is never reached.
bool answers(const route &r, std::string_view method) {
    return r.method == method || (method == "HEAD" && r.method == "GET");
}

} // namespace

void router::add(std::string method, std::string path, std::string endpoint, handler run) {
    routes_.push_back(
        {std::move(method), std::move(path), std::move(endpoint), std::move(run), {}, {}, {}});
}

void router::add_deferred(std::string method, std::string path, std::string endpoint,
                          deferred_handler later, std::chrono::milliseconds deadline,
                          response fallback) {
    routes_.push_back({std::move(method),
                       std::move(path),
                       std::move(endpoint),
                       {},
                       std::move(later),
                       deadline,
                       std::move(fallback)});
}

route_match router::match(std::string_view method, std::string_view path) const {
    route_match result;
    for (const route &r : routes_) {
        if (r.path != path)
            continue;
        if (answers(r, method)) {
            // This points into routes_, so adding a route later may reallocate the vector and
            // leave it dangling. By now allow may already hold the methods of earlier routes on
            // this path.
            result.found = &r;
            return result;
        }
        // With a POST and then a GET route on the path, a DELETE gives "POST, GET, HEAD".
        if (!result.allow.empty())
            result.allow += ", ";
        result.allow += r.method;
        if (r.method == "GET")
            result.allow += ", HEAD";
    }
    return result;
}

} // namespace chaum_service
