// SPDX-License-Identifier: Apache-2.0
// The issuer directory, read with libcurl on a thread of its own: at once,
// then again when its Cache-Control max-age has run out (within 1 s and a
// day; 300 s without one), revalidated with its ETag, and at once after
// refresh_now() (SIGHUP). A fetch that fails keeps the keys the last one
// gave, is logged, and is tried again after 1 s, doubling up to a minute.
// Only http and https are fetched; redirects are not followed, and a
// document over 1 MiB is refused.
#ifndef CHAUM_ORIGIN_DIRECTORY_CLIENT_HPP
#define CHAUM_ORIGIN_DIRECTORY_CLIENT_HPP

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "key_book.hpp"

namespace chaum_origin {

struct directory_source {
    std::string url;
    std::string ca_file; // empty: the system's CA certificates
    chaum::privacypass::mode mode = chaum::privacypass::mode::pss;
};

class directory_client {
  public:
    directory_client(directory_source source, key_book &book)
        : source_(std::move(source)), book_(book) {}
    ~directory_client();
    directory_client(const directory_client &) = delete;
    directory_client &operator=(const directory_client &) = delete;

    // start starts the thread, which fetches at once. Call curl_global_init
    // first, before any thread.
    void start();
    // refresh_now has the thread fetch again without waiting.
    void refresh_now();

  private:
    void run();
    // fetch_once fetches the directory and gives the keys it holds to the
    // key book; it returns how long the answer may be kept, or nullopt when
    // the fetch failed.
    std::optional<std::chrono::seconds> fetch_once();

    directory_source source_;
    key_book &book_;
    std::string etag_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool refresh_ = false;
    std::thread thread_;
};

// max_age_of reads max-age from a Cache-Control value; nullopt without one,
// 0 for no-store or no-cache.
std::optional<long> max_age_of(std::string_view cache_control);

// keep_time gives how long an answer of |cache_control| is kept: its
// max-age within 1 s and a day, 300 s without one.
std::chrono::seconds keep_time(std::string_view cache_control);

// What the client keeps of an answer's header lines.
struct directory_headers {
    std::string etag;
    std::string cache_control;
};

// take_directory_header reads one header line of an answer, as received
// (its line end included), into |out|.
void take_directory_header(std::string_view line, directory_headers &out);

} // namespace chaum_origin

#endif
