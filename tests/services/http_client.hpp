// SPDX-License-Identifier: Apache-2.0
// A raw HTTP/1.1 client on real sockets, byte for byte what the test writes:
// repeated headers, oversized ones, bodies sent a byte at a time, and
// connections held open without a request.
#ifndef CHAUM_TEST_SERVICES_HTTP_CLIENT_HPP
#define CHAUM_TEST_SERVICES_HTTP_CLIENT_HPP

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace chaum_test {

using namespace std::chrono_literals;

struct http_answer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // header gives the first value of |name| (any case), or "" without one.
    std::string header(std::string_view name) const;
};

class http_connection {
  public:
    http_connection() = default;
    ~http_connection();
    http_connection(http_connection &&other) noexcept;
    http_connection &operator=(http_connection &&other) noexcept;
    http_connection(const http_connection &) = delete;
    http_connection &operator=(const http_connection &) = delete;

    // connect reaches |address|: HOST:PORT or unix:PATH, from the IP
    // address |source| when given (e.g. 127.0.0.5). False when refused.
    bool connect(const std::string &address, const std::string &source = {});
    bool connected() const {
        return fd_ >= 0;
    }
    // send writes all of |bytes|; false once the peer has closed.
    bool send(std::string_view bytes);
    // read_answer reads one answer within |timeout|; nullopt when the
    // connection ends or the time runs out first. |head| for a HEAD request.
    std::optional<http_answer> read_answer(std::chrono::milliseconds timeout = 5s,
                                           bool head = false);
    // wait_closed waits up to |timeout| for the peer to close, discarding
    // anything it sends; true when it did.
    bool wait_closed(std::chrono::milliseconds timeout);
    void close();

  private:
    bool fill(std::chrono::steady_clock::time_point deadline);
    int fd_ = -1;
    std::string buffered_;
};

// slow_crowd holds |idle| connections to |address| that send nothing, and
// |slow| that send |request_start| and then one byte more to each every
// |interval|, on a thread of its own, until it is released; they come from
// the |sources| addresses in turn when given. ok() tells whether every
// connection was made.
class slow_crowd {
  public:
    slow_crowd(const std::string &address, int idle, int slow, const std::string &request_start,
               std::chrono::milliseconds interval, const std::vector<std::string> &sources = {});
    ~slow_crowd();
    slow_crowd(const slow_crowd &) = delete;
    slow_crowd &operator=(const slow_crowd &) = delete;
    bool ok() const {
        return ok_;
    }

  private:
    std::vector<http_connection> idle_;
    std::vector<http_connection> slow_;
    std::atomic<bool> dripping_{true};
    std::thread drip_;
    bool ok_ = true;
};

// get_request gives a GET of |target| with a Host header and |extra| header
// lines (each ending in \r\n).
std::string get_request(std::string_view target, std::string_view extra = {});
// post_request gives a POST of |body| with its Content-Length.
std::string post_request(std::string_view target, std::string_view body,
                         std::string_view extra = {});

// fetch connects, sends |request| and reads its answer.
std::optional<http_answer> fetch(const std::string &address, std::string_view request,
                                 std::chrono::milliseconds timeout = 5s);

// expect_answer checks (as a test expectation) that |answer| has |status|
// and, when |body| is not NULL, that body: a row of a table of requests.
void expect_answer(const http_answer &answer, int status, const char *body);

// raise_open_files raises this process's limit on open descriptors to at
// least |wanted| when the hard limit allows; false when it does not.
bool raise_open_files(unsigned long wanted);

} // namespace chaum_test

#endif
