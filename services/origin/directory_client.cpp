// SPDX-License-Identifier: Apache-2.0
// Fetching the issuer directory with libcurl.
#include "directory_client.hpp"

#include <algorithm>
#include <charconv>
#include <memory>

#include <curl/curl.h>

#include "common/log.hpp"
#include "common/request.hpp"

namespace chaum_origin {

namespace {

namespace svc = chaum_service;
using std::chrono::seconds;

// Keeps a key book supplied from an issuer's directory fetched over HTTP. One background thread
// loops in run(): fetch_once() makes a transfer, the libcurl callbacks gather body and headers
// into a fetched, and a document that parses is handed to the book. The answer's Cache-Control
// sets the next wait; a failure sets a growing retry instead. stopping_ and refresh_ are shared
// with other threads under lock_, while etag_ is touched by the fetching thread alone.
constexpr std::size_t max_document = 1024 * 1024;
constexpr long connect_timeout_s = 5;
constexpr long total_timeout_s = 10;
// Floor for the wait after a good answer: max-age=0 or no-store still waits 1 s, so the loop
// cannot spin against the issuer.
constexpr seconds shortest_keep{1};
constexpr seconds longest_keep{24 * 3600};
constexpr seconds default_keep{300};
constexpr seconds first_retry{1};
constexpr seconds last_retry{60};
constexpr long http_ok = 200;
constexpr long http_not_modified = 304;

struct curl_free_handle {
    void operator()(CURL *c) const {
        curl_easy_cleanup(c);
    }
};
struct curl_free_list {
    void operator()(curl_slist *l) const {
        curl_slist_free_all(l);
    }
};

struct fetched {
    std::string body;
    bool too_large = false;
    directory_headers headers;
};

// Returning less than n makes libcurl abort the transfer, so the limit holds while data arrives
// and not after it is all in memory. A body of exactly max_document bytes passes.
std::size_t on_body(char *data, std::size_t size, std::size_t count, void *cls) {
    auto *out = static_cast<fetched *>(cls);
    const std::size_t n = size * count;
    if (out->body.size() + n > max_document) {
        out->too_large = true;
        return 0;
    }
    out->body.append(data, n);
    return n;
}

std::size_t on_header(char *data, std::size_t size, std::size_t count, void *cls) {
    const std::size_t n = size * count;
    take_directory_header(std::string_view(data, n), static_cast<fetched *>(cls)->headers);
    return n;
}

} // namespace

// Lines without a colon, such as the status line and the blank line ending the headers, are
// ignored. The split is at the first colon, so a value may hold more of them; a repeated header
// overwrites the earlier value.
void take_directory_header(std::string_view line, directory_headers &out) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return;
    const std::string_view name = svc::trim_whitespace(line.substr(0, colon));
    const std::string_view value = svc::trim_whitespace(line.substr(colon + 1));
    if (svc::equal_ignoring_case(name, "ETag"))
        out.etag = value;
    else if (svc::equal_ignoring_case(name, "Cache-Control"))
        out.cache_control = value;
}

seconds keep_time(std::string_view cache_control) {
    const std::optional<long> age = max_age_of(cache_control);
    if (!age)
        return default_keep;
    return std::clamp(seconds(*age), shortest_keep, longest_keep);
}

// "public, max-age=60" gives 60. The last well-formed max-age wins, but no-store or no-cache
// anywhere in the list returns 0 at once, even after a max-age.
std::optional<long> max_age_of(std::string_view cache_control) {
    std::optional<long> found;
    std::size_t at = 0;
    while (at <= cache_control.size()) {
        std::size_t comma = cache_control.find(',', at);
        if (comma == std::string_view::npos)
            comma = cache_control.size();
        const std::string_view directive =
            svc::trim_whitespace(cache_control.substr(at, comma - at));
        at = comma + 1;
        if (svc::equal_ignoring_case(directive, "no-store") ||
            svc::equal_ignoring_case(directive, "no-cache"))
            return 0;
        constexpr std::string_view prefix = "max-age=";
        if (directive.size() <= prefix.size() ||
            !svc::equal_ignoring_case(directive.substr(0, prefix.size()), prefix))
            continue;
        const std::string_view digits = directive.substr(prefix.size());
        long value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The whole rest must be a number: "60x", a quoted value, a negative or one too large for
        // long is passed over, leaving an earlier find in place.
        if (ec == std::errc() && end == digits.data() + digits.size() && value >= 0)
            found = value;
    }
    return found;
}

// May block until a running fetch ends, which total_timeout_s bounds. Without start() there is no
// thread to join.
directory_client::~directory_client() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void directory_client::start() {
    // Must not be called twice: assigning to a std::thread that is still joinable terminates the
    // program.
    thread_ = std::thread([this] { run(); });
}

void directory_client::refresh_now() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        refresh_ = true;
    }
    wake_.notify_all();
}

void directory_client::run() {
    seconds retry = first_retry;
    for (;;) {
        // Fetched without holding lock_, so refresh_now() and the destructor's flag setting never
        // wait for the network.
        const std::optional<seconds> keep = fetch_once();
        seconds wait = keep.value_or(retry);
        // Failures in a row wait 1, 2, 4, 8, 16, 32, then 60 s each; one success starts again at
        // 1.
        retry = keep ? first_retry : std::min(retry * 2, last_retry);
        std::unique_lock<std::mutex> hold(lock_);
        // The predicate is checked before sleeping, so a refresh or stop that came during the
        // fetch takes effect at once.
        wake_.wait_for(hold, wait, [this] { return stopping_ || refresh_; });
        if (stopping_)
            return;
        refresh_ = false;
    }
}

std::optional<seconds> directory_client::fetch_once() {
    const std::unique_ptr<CURL, curl_free_handle> curl(curl_easy_init());
    if (!curl) {
        svc::log::error("issuer directory: cannot make a libcurl handle");
        return std::nullopt;
    }
    fetched answer;
    std::unique_ptr<curl_slist, curl_free_list> headers;
    if (!etag_.empty())
        headers.reset(curl_slist_append(nullptr, ("If-None-Match: " + etag_).c_str()));
    char error[CURL_ERROR_SIZE] = {0};
    CURL *c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, source_.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which is unsuitable in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connect_timeout_s);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, total_timeout_s);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "chaum-origin");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &answer);
    if (!source_.ca_file.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, source_.ca_file.c_str());
    if (headers)
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        // An oversized body reaches libcurl only as a failed write, so the flag is asked first;
        // the error buffer can stay empty, hence the last fallback.
        svc::log::error(std::string("issuer directory: ") + (answer.too_large ? "larger than 1 MiB"
                                                             : error[0] != '\0'
                                                                 ? error
                                                                 : curl_easy_strerror(rc)));
        return std::nullopt;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status == http_not_modified) {
        svc::log::debug("issuer directory: not modified");
        return keep_time(answer.headers.cache_control);
    }
    // libcurl reports success for a 404 or an unfollowed redirect too, so the status needs its own
    // check.
    if (status != http_ok) {
        svc::log::error("issuer directory: status " + std::to_string(status));
        return std::nullopt;
    }
    std::vector<std::string> skipped;
    std::string why;
    std::optional<std::vector<accepted_key>> keys =
        parse_directory(answer.body, source_.mode, skipped, why);
    for (const std::string &problem : skipped)
        svc::log::warning("issuer directory: a key skipped: " + problem);
    if (!keys) {
        svc::log::error("issuer directory: " + why + "; keeping the keys it gave before");
        return std::nullopt;
    }
    // Stored only once the document has parsed: after a bad one the next request still names the
    // last good ETag. An answer without an ETag clears it, making the next fetch unconditional.
    etag_ = answer.headers.etag;
    book_.take_directory(std::move(*keys));
    return keep_time(answer.headers.cache_control);
}

} // namespace chaum_origin
