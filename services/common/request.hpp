// SPDX-License-Identifier: Apache-2.0
// A request as a handler sees it: method, path, query, headers, the client's
// address and the body, all copied out of the HTTP library before the
// handler runs, so that a handler is plain C++ on plain values.
#ifndef CHAUM_SERVICE_REQUEST_HPP
#define CHAUM_SERVICE_REQUEST_HPP

#include <string>
#include <string_view>
#include <vector>

#include "fields.hpp"

namespace chaum_service {

struct worker_state;
class worker_slots;

class request {
  public:
    const std::string &method() const {
        return method_;
    }
    // path is the target's path, percent-decoded by the HTTP library,
    // without the query.
    const std::string &path() const {
        return path_;
    }
    // The route's endpoint name ("" before routing or when none matched).
    const std::string &endpoint() const {
        return endpoint_;
    }
    // query gives the decoded query parameters in order; one without '='
    // has an empty value.
    const std::vector<field> &query() const {
        return query_;
    }
    // headers gives every header in the order received, repeated ones as
    // many times as they came, names as sent.
    const std::vector<field> &headers() const {
        return headers_;
    }

    // header looks up |name| case-insensitively. A header sent twice or
    // more is |many| with no value: WARNING: a handler that needs one value
    // (Authorization, Content-Type) must refuse many, never pick one.
    header_lookup header(std::string_view name) const;
    // header_values gives every value of |name| in order.
    std::vector<std::string_view> header_values(std::string_view name) const;

    // client_address is the peer's address ("127.0.0.1", "::1", or "unix"
    // for a Unix socket): behind a proxy, the proxy's. WARNING: it must
    // never reach a log line or be kept with anything about a token.
    const std::string &client_address() const {
        return client_address_;
    }
    // body holds the request's body, at most the server's body limit.
    const std::string &body() const {
        return body_;
    }

    // worker gives this worker thread's own state, made by the server's
    // worker factory the first time the thread asks; nullptr without a
    // factory or when it failed (it is asked again next time). It stays
    // the thread's until the server stops.
    worker_state *worker() const;

  private:
    friend class exchange;
    std::string method_;
    std::string path_;
    std::string endpoint_;
    std::vector<field> query_;
    std::vector<field> headers_;
    std::string client_address_;
    std::string body_;
    worker_slots *workers_ = nullptr;
};

} // namespace chaum_service

#endif
