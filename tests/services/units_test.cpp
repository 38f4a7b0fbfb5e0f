// SPDX-License-Identifier: Apache-2.0
// The layer's pieces without a server: listen addresses and the metrics'
// exposition format.
#include <gtest/gtest.h>

#include "common/address.hpp"
#include "common/metrics.hpp"

namespace svc = chaum_service;

namespace {

// One address and its expected parse. When |ok| is false, the type, host and port are placeholders
// that the test does not read.
struct address_case {
    const char *name;
    const char *text;
    bool ok;
    svc::listen_address::kind type;
    const char *host_or_path;
    unsigned port;
};

// The ports 0 and 65535 are the accepted ends of the range, and 65536 is the first one refused. An
// IPv6 host needs brackets, which the parsed host drops: "[::1]:443" gives "::1".
const address_case address_cases[] = {
    {"ipv4", "127.0.0.1:8080", true, svc::listen_address::kind::tcp, "127.0.0.1", 8080},
    {"any_port", "127.0.0.1:0", true, svc::listen_address::kind::tcp, "127.0.0.1", 0},
    {"name", "localhost:65535", true, svc::listen_address::kind::tcp, "localhost", 65535},
    {"ipv6", "[::1]:443", true, svc::listen_address::kind::tcp, "::1", 443},
    {"unix", "unix:/run/chaum/issuer.sock", true, svc::listen_address::kind::unix_socket,
     "/run/chaum/issuer.sock", 0},
    {"unix_empty", "unix:", false, {}, "", 0},
    {"no_port", "127.0.0.1", false, {}, "", 0},
    {"empty_port", "127.0.0.1:", false, {}, "", 0},
    {"port_too_large", "127.0.0.1:65536", false, {}, "", 0},
    {"port_not_number", "127.0.0.1:http", false, {}, "", 0},
    {"port_signed", "127.0.0.1:+80", false, {}, "", 0},
    {"no_host", ":8080", false, {}, "", 0},
    {"ipv6_bare", "::1:8080", false, {}, "", 0},
};

TEST(ServiceAddress, ParsesAndRefuses) {
    for (const address_case &c : address_cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        const auto parsed = svc::parse_listen_address(c.text, why);
        // An assertion rather than an expectation, because the lines below dereference the parsed
        // value.
        ASSERT_EQ(parsed.has_value(), c.ok) << why;
        if (!c.ok) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(parsed->type, c.type);
        const std::string &got =
            c.type == svc::listen_address::kind::tcp ? parsed->host : parsed->path;
        EXPECT_EQ(got, c.host_or_path);
        EXPECT_EQ(parsed->port, c.port);
        // Printing must give back the input exactly, which includes restoring the IPv6 brackets
        // and the "unix:" prefix.
        EXPECT_EQ(svc::to_string(*parsed), c.text);
    }
}

// The path is 201 characters, more than the sun_path field of a Unix socket address holds (108
// bytes on Linux).
TEST(ServiceAddress, RefusesSocketPathsLongerThanTheSystemTakes) {
    std::string why;
    EXPECT_FALSE(svc::parse_listen_address("unix:/" + std::string(200, 'a'), why));
    EXPECT_NE(why.find("longer than"), std::string::npos);
}

// Help text and label values treat a newline differently: in the help it becomes a space, while in
// a label value it is written as a backslash and an n. Quotes and backslashes in label values each
// gain a backslash.
TEST(ServiceMetrics, RendersCountersGaugesAndEscapedLabels) {
    svc::metrics::registry registry;
    auto &requests =
        registry.counters("t_requests_total", "Requests\nby status", {"status", "why"});
    requests.with({"200", "plain"}).add(3);
    requests.with({"400", "a \"quoted\\\" word\nnext"}).add();
    registry.gauge("t_open", "Open things", [] { return 2.5; });
    registry.counters("t_plain_total", "No labels").with({}).add(7);
    // The same label values must lead to the same counter object, or counts for one series would
    // be split.
    EXPECT_EQ(&requests.with({"200", "plain"}), &requests.with({"200", "plain"}));

    // Families come out in the order they were registered, not by name: t_requests_total stands
    // before t_open. The add() without an argument shows as 1.
    EXPECT_EQ(registry.render(),
              "# HELP t_requests_total Requests by status\n"
              "# TYPE t_requests_total counter\n"
              "t_requests_total{status=\"200\",why=\"plain\"} 3\n"
              "t_requests_total{status=\"400\",why=\"a \\\"quoted\\\\\\\" word\\nnext\"} 1\n"
              "# HELP t_open Open things\n"
              "# TYPE t_open gauge\n"
              "t_open 2.5\n"
              "# HELP t_plain_total No labels\n"
              "# TYPE t_plain_total counter\n"
              "t_plain_total 7\n");
}

// Each bucket counts all observations up to and including its bound. Of the five values, 0.125 and
// 0.25 fall in the first bucket (2), 0.5 and 1.0 raise the second to 4, and 7.0 is only in +Inf
// (5).
TEST(ServiceMetrics, HistogramBucketsAreCumulativeAndBoundsInclusive) {
    svc::metrics::registry registry;
    auto &latency = registry.histograms("t_seconds", "Latency", {"endpoint"}, {0.25, 1});
    auto &h = latency.with({"a"});
    // These values are exact in binary, so the sum prints as exactly 8.875.
    for (double v : {0.125, 0.25, 0.5, 1.0, 7.0})
        h.observe(v);
    EXPECT_EQ(registry.render(), "# HELP t_seconds Latency\n"
                                 "# TYPE t_seconds histogram\n"
                                 "t_seconds_bucket{endpoint=\"a\",le=\"0.25\"} 2\n"
                                 "t_seconds_bucket{endpoint=\"a\",le=\"1\"} 4\n"
                                 "t_seconds_bucket{endpoint=\"a\",le=\"+Inf\"} 5\n"
                                 "t_seconds_sum{endpoint=\"a\"} 8.875\n"
                                 "t_seconds_count{endpoint=\"a\"} 5\n");
}

// Each death statement runs in a child process, so what it registers is not seen by the next one;
// only t_total, registered in the parent, is there for the duplicate check.
TEST(ServiceMetricsDeathTest, RefusesBadNamesAndWrongLabelCounts) {
    svc::metrics::registry registry;
    auto &f = registry.counters("t_total", "T", {"a"});
    EXPECT_DEATH(f.with({"x", "y"}), "2 label values for 1 labels");
    EXPECT_DEATH(registry.counters("t_total", "again"), "registered twice");
    EXPECT_DEATH(registry.counters("bad-name", "B"), "not a metric name");
    // The label "le" is refused even on a counter; it is the name under which histograms write
    // their bucket bounds.
    EXPECT_DEATH(registry.counters("t2_total", "B", {"le"}), "not a label name");
}

} // namespace
