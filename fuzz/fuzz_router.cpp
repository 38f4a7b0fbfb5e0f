// SPDX-License-Identifier: Apache-2.0
// The router's method and path matching on any bytes (a method, a NUL, a
// path), against a fixed table of routes: a match has the path and the
// method (or is a GET route for HEAD); a miss on a routed path allows
// exactly that path's methods; a miss on any other path allows none.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "common/router.hpp"
#include "harness.hpp"

namespace {

namespace svc = chaum_service;

const svc::router &routes() {
    static const svc::router table = [] {
        svc::router r;
        const auto answer = [](const svc::request &) {
            return svc::response::ok("text/plain", "");
        };
        r.add("GET", "/", "root", answer);
        r.add("POST", "/token-request", "token_request", answer);
        r.add("GET", "/.well-known/private-token-issuer-directory", "directory", answer);
        r.add("GET", "/auth", "auth", answer);
        r.add("PUT", "/auth", "auth_put", answer);
        r.add_deferred(
            "POST", "/later", "later", [](const svc::request &, svc::reply) {},
            std::chrono::seconds(1), svc::response::refuse(503, "later", "deadline"));
        return r;
    }();
    return table;
}

std::set<std::string> split_allow(std::string_view allow) {
    std::set<std::string> methods;
    std::size_t at = 0;
    while (at <= allow.size() && !allow.empty()) {
        std::size_t comma = allow.find(", ", at);
        if (comma == std::string_view::npos)
            comma = allow.size();
        methods.insert(std::string(allow.substr(at, comma - at)));
        at = comma + 2;
    }
    return methods;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::size_t nul = text.find('\0');
    const std::string_view method = text.substr(0, nul);
    const std::string_view path = nul == std::string_view::npos ? "/" : text.substr(nul + 1);
    const svc::route_match match = routes().match(method, path);
    std::set<std::string> path_methods;
    for (const svc::route &r : routes().routes())
        if (r.path == path) {
            path_methods.insert(r.method);
            if (r.method == "GET")
                path_methods.insert("HEAD");
        }
    if (match.found != nullptr) {
        FUZZ_CHECK(match.found->path == path);
        FUZZ_CHECK(match.found->method == method ||
                   (method == "HEAD" && match.found->method == "GET"));
        FUZZ_CHECK(static_cast<bool>(match.found->run) != static_cast<bool>(match.found->later));
        return 0;
    }
    FUZZ_CHECK(path_methods.count(std::string(method)) == 0);
    FUZZ_CHECK(split_allow(match.allow) == path_methods);
    return 0;
}
