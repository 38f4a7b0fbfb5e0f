// SPDX-License-Identifier: Apache-2.0
// A tiny daemon on the server layer, for its tests and for the nginx and
// load harnesses: a few routes that show what a handler sees, a slow one, a
// per-worker state, a value reloaded on SIGHUP, a gate that answers as an
// auth_request service does, and a deferred route answered later by a
// thread of its own, or never.
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "common/log.hpp"
#include "common/options.hpp"
#include "common/server.hpp"
#include "common/snapshot.hpp"

namespace svc = chaum_service;

namespace {

// Serves small routes whose answers expose what the server layer hands to a handler. main parses
// the options, loads the first value, adds the routes, sets the worker factory and the reload, and
// only then calls run, whose result is the exit status. The handlers share two things, the echo
// counter and the value snapshot; the lambdas hold both by reference, which works because server
// and value are locals of main that outlive run.
constexpr int longest_sleep_ms = 10000;
constexpr std::string_view good_token = "PrivateToken token=good";

// The thread is recorded when the tag is constructed, so it names whichever thread ran the
// factory; worker compares it with the thread that handles the request.
struct thread_tag final : svc::worker_state {
    unsigned index = 0;
    std::thread::id thread = std::this_thread::get_id();
};

svc::response text(std::string body) {
    return svc::response::ok("text/plain; charset=utf-8", std::move(body));
}

svc::response inspect(const svc::request &r) {
    std::ostringstream out;
    out << "method " << r.method() << "\npath " << r.path() << "\nendpoint " << r.endpoint()
        << '\n';
    for (const svc::field &q : r.query())
        out << "query " << q.name << '=' << q.value << '\n';
    const svc::header_lookup once = r.header("X-Once");
    // Indexed by the numeric value of header_count, so the order here must match that enum.
    const char *counts[] = {"none", "one", "many"};
    out << "x-once " << counts[static_cast<int>(once.count)] << ' ' << once.value << '\n';
    out << "x-twice " << counts[static_cast<int>(r.header("x-twice").count)] << ' '
        << r.header_values("X-TWICE").size() << '\n';
    out << "client " << r.client_address() << "\nbody " << r.body().size() << '\n';
    return text(out.str());
}

int query_ms(const svc::request &r) {
    for (const svc::field &q : r.query())
        if (q.name == "ms")
            return std::min(std::atoi(q.value.c_str()), longest_sleep_ms);
    return 0;
}

bool has_query(const svc::request &r, std::string_view name) {
    for (const svc::field &q : r.query())
        if (q.name == name)
            return true;
    return false;
}

svc::response slow(const svc::request &r) {
    std::this_thread::sleep_for(std::chrono::milliseconds(query_ms(r)));
    return text("slept\n");
}

svc::response worker(const svc::request &r) {
    // The cast is unchecked: it relies on the factory set in main making thread_tag objects and
    // nothing else.
    const auto *tag = static_cast<const thread_tag *>(r.worker());
    if (tag == nullptr)
        return svc::response::refuse(svc::status::unavailable, "no worker state", "no_worker");
    const bool same = tag->thread == std::this_thread::get_id();
    return text("worker " + std::to_string(tag->index) + (same ? " ok\n" : " wrong thread\n"));
}

// Answers as the origin's gate will: 200 for the one good token, 401 with a
// challenge without it, 400 for two, 503 when the request asks for a fault.
svc::response gate(const svc::request &r) {
    // Tested first, so a requested fault wins even over the good token.
    if (r.header("X-Test-Fault").count != svc::header_count::none)
        return svc::response::refuse(svc::status::unavailable, "store unavailable",
                                     "store_unavailable")
            .with_header("Retry-After", "1");
    const svc::header_lookup auth = r.header("Authorization");
    // Repeats are refused before any value is compared, so a good token sent twice gets 400, not
    // 200.
    if (auth.count == svc::header_count::many)
        return svc::response::refuse(svc::status::bad_request, "two Authorization headers",
                                     "two_authorizations");
    if (auth.count == svc::header_count::one && auth.value == good_token)
        return text("ok\n");
    return svc::response::refuse(svc::status::unauthorized, "token required", "no_token")
        .with_header("WWW-Authenticate", "PrivateToken challenge=\"test\", token-key=\"test\"");
}

// A thread that sends each reply it is given at its time, as a store's
// committer would, from outside the worker threads. Replies it still holds
// when it stops are dropped unsent (their requests had the fallback).
class later_answers {
  public:
    later_answers() : thread_([this] { run(); }) {}
    ~later_answers() {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    later_answers(const later_answers &) = delete;
    later_answers &operator=(const later_answers &) = delete;

    void send_in(std::chrono::milliseconds delay, svc::reply answer) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            due_.emplace(std::chrono::steady_clock::now() + delay, std::move(answer));
        }
        wake_.notify_all();
    }

  private:
    void run() {
        std::unique_lock<std::mutex> hold(lock_);
        while (!stopping_) {
            if (due_.empty()) {
                wake_.wait(hold);
                continue;
            }
            if (std::chrono::steady_clock::now() < due_.begin()->first) {
                wake_.wait_until(hold, due_.begin()->first);
                continue;
            }
            const svc::reply answer = std::move(due_.begin()->second);
            due_.erase(due_.begin());
            hold.unlock();
            answer.send(text("later\n"));
            hold.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::multimap<std::chrono::steady_clock::time_point, svc::reply> due_;
    bool stopping_ = false;
    std::thread thread_;
};

// GET /later?ms=N is answered N ms later by the later_answers thread (at
// once, from the handler itself, for ms=0); GET /later?never is not
// answered, so that it gets the route's fallback at its deadline.
void later(const svc::request &r, svc::reply answer, later_answers &answers) {
    if (has_query(r, "never"))
        return;
    const int ms = query_ms(r);
    if (ms == 0) {
        answer.send(text("later\n"));
        return;
    }
    answers.send_in(std::chrono::milliseconds(ms), std::move(answer));
}

// A file that cannot be opened reads as empty text, so both cases take the same error path. Only
// newlines at the end are cut: "v1\n\n" becomes "v1".
bool read_value(const std::string &path, svc::snapshot<std::string> &value) {
    std::ifstream in(path);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!content.empty() && content.back() == '\n')
        content.pop_back();
    // Returning before publish keeps the earlier value in place, so a bad file at reload does not
    // blank what /value serves.
    if (content.empty()) {
        svc::log::error("value file: missing or empty");
        return false;
    }
    value.publish(std::make_shared<const std::string>(std::move(content)));
    return true;
}

} // namespace

int main(int argc, char **argv) {
    svc::server_options options;
    options.listen = "127.0.0.1:0";
    CLI::App app{"A daemon for the tests of the HTTP server layer", "chaum-test-daemon"};
    svc::add_server_options(app, options);
    std::string value_file;
    app.add_option("--value-file", value_file,
                   "a file whose text GET /value serves, reread on SIGHUP");
    double later_deadline = 1;
    app.add_option("--later-deadline", later_deadline,
                   "seconds GET /later waits for its answer before 503");
    if (auto status = svc::parse_command_line(app, argc, argv))
        return *status;

    svc::server server("chaum-test-daemon", options);
    // After the server, whose constructor blocks the signals that its
    // threads inherit.
    later_answers answers;
    svc::snapshot<std::string> value;
    if (!value_file.empty() && !read_value(value_file, value))
        return svc::exit_status::usage;
    auto &echoed = server.metrics()
                       .counters("chaum_test_echo_bytes_total", "Bytes echoed by POST /echo")
                       .with({});

    svc::router &routes = server.routes();
    routes.add("GET", "/hello", "hello", [](const svc::request &) { return text("hello\n"); });
    routes.add("POST", "/echo", "echo", [&echoed](const svc::request &r) {
        echoed.add(r.body().size());
        return svc::response::ok("application/octet-stream", r.body());
    });
    routes.add("GET", "/inspect", "inspect", inspect);
    routes.add("POST", "/inspect", "inspect", inspect);
    routes.add("GET", "/slow", "slow", slow);
    routes.add("GET", "/worker", "worker", worker);
    routes.add("GET", "/gate", "gate", gate);
    routes.add("GET", "/value", "value", [&value](const svc::request &) {
        const std::shared_ptr<const std::string> current = value.current();
        return text(current == nullptr ? "none\n" : *current + "\n");
    });
    routes.add("GET", "/throw", "throw", [](const svc::request &) -> svc::response {
        throw std::runtime_error("a handler's fault");
    });
    routes.add_deferred(
        "GET", "/later", "later",
        [&answers](const svc::request &r, svc::reply answer) { later(r, answer, answers); },
        std::chrono::milliseconds(static_cast<long long>(later_deadline * 1000)),
        svc::response::refuse(svc::status::unavailable, "no answer in time", "deadline")
            .with_header("Retry-After", "1"));
    server.set_worker_factory([](unsigned index) {
        auto tag = std::make_unique<thread_tag>();
        tag->index = index;
        return tag;
    });
    if (!value_file.empty())
        server.set_reload([&] { return read_value(value_file, value); });
    return server.run();
}
