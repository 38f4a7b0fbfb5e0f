// SPDX-License-Identifier: Apache-2.0
// A tiny daemon on the server layer, for its tests and for the nginx and
// load harnesses: a few routes that show what a handler sees, a slow one, a
// per-worker state, a value reloaded on SIGHUP, and a gate that answers as
// an auth_request service does.
#include <chrono>
#include <fstream>
#include <iterator>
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

svc::response slow(const svc::request &r) {
    int ms = 0;
    for (const svc::field &q : r.query())
        if (q.name == "ms")
            ms = std::min(std::atoi(q.value.c_str()), longest_sleep_ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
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
    // Set ahead of the parse as the default, which --listen can still replace.
    options.listen = "127.0.0.1:0";
    CLI::App app{"A daemon for the tests of the HTTP server layer", "chaum-test-daemon"};
    svc::add_server_options(app, options);
    std::string value_file;
    app.add_option("--value-file", value_file,
                   "a file whose text GET /value serves, reread on SIGHUP");
    if (auto status = svc::parse_command_line(app, argc, argv))
        return *status;

    svc::server server("chaum-test-daemon", options);
    svc::snapshot<std::string> value;
    // At startup a bad value file ends the program, while the same failure during a reload only
    // returns false.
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
        // The pointer is taken once, so the null test and the read see the same string even if a
        // reload publishes another in between.
        const std::shared_ptr<const std::string> current = value.current();
        return text(current == nullptr ? "none\n" : *current + "\n");
    });
    // The return type has to be spelled out, as a body that only throws would be deduced as void.
    routes.add("GET", "/throw", "throw", [](const svc::request &) -> svc::response {
        throw std::runtime_error("a handler's fault");
    });
    server.set_worker_factory([](unsigned index) {
        auto tag = std::make_unique<thread_tag>();
        tag->index = index;
        return tag;
    });
    if (!value_file.empty())
        server.set_reload([&] { return read_value(value_file, value); });
    return server.run();
}
