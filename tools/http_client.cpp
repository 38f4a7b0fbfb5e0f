// SPDX-License-Identifier: Apache-2.0
#include "http_client.hpp"

#include <memory>
#include <string_view>

#include <curl/curl.h>

#include "owners.hpp"
#include "response_headers.hpp"

namespace chaum_token {
namespace {

// A connection must be made within this share of the total time, or 10 s.
constexpr long connect_limit_seconds = 10;
// A long, so that the products stay long, the type libcurl reads for its millisecond time limits.
constexpr long milliseconds = 1000;
// All the header lines of an answer, interim ones included: below the
// limit of libcurl's own, so that every version refuses the same.
constexpr std::size_t max_header_bytes = 256 << 10;
constexpr const char *user_agent = "chaum-token/" CHAUM_TOKEN_VERSION;

using easy_ptr = std::unique_ptr<CURL, free_with<curl_easy_cleanup>>;
using slist_ptr = std::unique_ptr<curl_slist, free_with<curl_slist_free_all>>;
using url_ptr = std::unique_ptr<CURLU, free_with<curl_url_cleanup>>;

// What the callbacks fill while an answer arrives.
struct reception {
    // Not owned: http_exchange points it at the caller's answer, and the callbacks write there
    // directly.
    http_answer *answer;
    std::size_t max_body;
    bool too_large = false;
    std::size_t header_bytes = 0;
    bool headers_too_large = false;
};

// Called once per piece of the body, with no promise about piece size, so the limit is checked
// against the running total.
size_t on_body(char *data, size_t size, size_t count, void *user) {
    auto *r = static_cast<reception *>(user);
    const std::size_t n = size * count;
    bytes &body = r->answer->body;
    // Written as a subtraction so that a huge n cannot overflow a sum. It cannot wrap, because the
    // body never grows past max_body: with a limit of 100 and 90 bytes held, 10 more fit and 11 do
    // not.
    if (n > r->max_body - body.size()) {
        // Returning fewer bytes than were offered makes libcurl abort with a write error; the flag
        // lets http_exchange tell this from a real failure.
        r->too_large = true;
        return 0;
    }
    body.insert(body.end(), data, data + n);
    return n;
}

// Keeps what take_header_line keeps, within the bound of all header lines.
size_t on_header(char *data, size_t size, size_t count, void *user) {
    auto *r = static_cast<reception *>(user);
    const std::size_t n = size * count;
    // The same form of check as in on_body: header_bytes stays at or below 262144, so the
    // difference cannot wrap.
    if (n > max_header_bytes - r->header_bytes) {
        r->headers_too_large = true;
        return 0;
    }
    r->header_bytes += n;
    // The line is not null-terminated, so its length has to travel with it.
    take_header_line(std::string_view(data, n), *r->answer);
    return n;
}

// Turns a libcurl error into a reported status::unavailable. The error buffer is preferred for its
// detail; when libcurl left it empty, the general text for the code is used.
status failure(const http_request &request, CURLcode code, const char *detail) {
    std::string why = detail[0] != '\0' ? detail : curl_easy_strerror(code);
    if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE)
        why += " (--cacert names the authority to trust)";
    if (code == CURLE_UNSUPPORTED_PROTOCOL)
        why += " (allowed: " + request.protocols + ")";
    return report(status::unavailable, request.url, "cannot be fetched", why);
}

// Options are set in one chain that stops at the first refusal, so a transfer never runs with a
// limit or a TLS check missing. libcurl copies the strings but keeps the pointers to r, headers,
// errors and the POST body, so these must outlive the transfer.
bool set_up(CURL *curl, const http_request &request, curl_slist *headers, reception &r,
            char *errors) {
    const long total_ms = request.timeout_seconds * milliseconds;
    // A timeout of 30 s gives 30000 ms in total and 10000 ms to connect; one of 5 s gives 5000 ms
    // for both.
    const long connect_ms = std::min(request.timeout_seconds, connect_limit_seconds) * milliseconds;
    // MAXFILESIZE_LARGE can refuse early, when the server announces the size; on_body still
    // enforces the limit for bodies of unannounced length. NOSIGNAL keeps libcurl's timeouts from
    // using signals, which do not mix well with threads.
    bool ok =
        curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errors) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.protocols.c_str()) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, total_ms) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connect_ms) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(request.max_body)) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r) == CURLE_OK;
    if (ok && !request.ca_file.empty())
        ok = curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str()) == CURLE_OK;
    // The size is set explicitly because the body is binary: otherwise libcurl would measure it as
    // a string and stop at the first zero byte. Any other method is sent as libcurl's default,
    // GET.
    if (ok && request.method == "POST")
        ok = curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(request.body.size())) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
    return ok;
}

} // namespace

bool http_available() {
    return true;
}

status http_start() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return report(status::software, "fetch", "the HTTP client cannot start");
    return status::ok;
}

// An HTTP error such as 404 is not a failure here: the call returns ok and the caller must look at
// the answer's status.
status http_exchange(const http_request &request, http_answer &out) {
    // on_body appends and computes the room left from the body's size, so it must start out empty.
    out = http_answer{};
    easy_ptr curl(curl_easy_init());
    curl_slist *list = nullptr;
    for (const std::string &h : request.headers) {
        curl_slist *more = curl_slist_append(list, h.c_str());
        // A failed append leaves the old list untouched and still owned here; it is freed by hand
        // because slist_ptr takes over only after the loop.
        if (more == nullptr) {
            curl_slist_free_all(list);
            return report(status::software, request.url, "out of memory");
        }
        list = more;
    }
    const slist_ptr headers(list);
    reception r{&out, request.max_body};
    // Starts empty so that failure can tell whether libcurl wrote a message.
    char errors[CURL_ERROR_SIZE] = "";
    if (!curl || !set_up(curl.get(), request, headers.get(), r, errors))
        return report(status::software, request.url, "the HTTP client cannot be set up");
    const CURLcode code = curl_easy_perform(curl.get());
    // The flags come before the code: an abort by a callback also shows up as a libcurl error, and
    // would otherwise be reported as unavailable instead of bad data.
    if (r.headers_too_large)
        return report(status::data, request.url,
                      "answer headers larger than " + std::to_string(max_header_bytes) + " bytes");
    if (r.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return report(status::data, request.url,
                      "an answer larger than " + std::to_string(request.max_body) + " bytes");
    if (code != CURLE_OK)
        return failure(request, code, errors);
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &out.status);
    return status::ok;
}

// A URL with scheme HTTPS, host Example.ORG and no port gives https, example.org and 443, so
// different spellings of one origin compare equal.
std::string origin_of(const std::string &url) {
    url_ptr u(curl_url());
    // Null until libcurl fills them: the chain may stop early, and curl_free accepts null.
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    std::string out;
    if (u && curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
        out = std::string(scheme) + "://" + host + ":" + port;
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    // Lowers ASCII letters only, whatever the locale; path and query are not part of the string.
    for (char &c : out)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}

std::string resolve_url(const std::string &base, const std::string &url) {
    url_ptr u(curl_url());
    char *resolved = nullptr;
    // Setting a second URL on the same handle makes libcurl resolve it against the first: base
    // path /x/y with reference z gives /x/z, while an absolute URL replaces the base.
    if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(u.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK)
        return {};
    std::string out = resolved;
    curl_free(resolved);
    return out;
}

} // namespace chaum_token
