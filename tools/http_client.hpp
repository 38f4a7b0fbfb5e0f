// SPDX-License-Identifier: Apache-2.0
// The HTTP exchanges of `fetch`, on libcurl: one request and its answer,
// with the body read up to a limit, a total time limit, TLS verified (with
// the system's certificates or those of --cacert), no redirects followed, and
// only the protocols the request allows. Without libcurl at build time every
// exchange fails with status::unavailable.
#ifndef CHAUM_TOKEN_HTTP_CLIENT_HPP
#define CHAUM_TOKEN_HTTP_CLIENT_HPP

#include <cstddef>
#include <string>
#include <vector>

#include "status.hpp"

namespace chaum_token {

struct http_request {
    std::string method = "GET";
    std::string url;
    // Header lines, "Name: value".
    std::vector<std::string> headers;
    bytes body;
    // The largest body read; a larger one is refused (65).
    std::size_t max_body = 0;
    long timeout_seconds = 0;
    // "https", or "http,https" where plain HTTP is allowed.
    std::string protocols;
    // CA certificates (PEM) instead of the system's; empty for those.
    std::string ca_file;
};

struct http_answer {
    long status = 0;
    std::string reason;
    bytes body;
    // The WWW-Authenticate fields, joined as one list value.
    std::string www_authenticate;
    // The last Content-Type field's value, as sent.
    std::string content_type;
};

// Whether this build has an HTTP client.
bool http_available();

// Readies the client once, before any thread of the program starts.
status http_start();

// Sends |request| and reads its answer into |out|. Failures are reported:
// the server cannot be reached, TLS does not verify, the time ran out
// (status::unavailable), the body exceeds the limit (status::data).
status http_exchange(const http_request &request, http_answer &out);

// |url| resolved against |base| (an absolute URL, or a reference relative
// to it); empty when either is not a URL.
std::string resolve_url(const std::string &base, const std::string &url);

// The origin of the absolute |url|, scheme://host:port with the scheme's
// port when it names none; empty when it is not a URL.
std::string origin_of(const std::string &url);

} // namespace chaum_token

#endif
