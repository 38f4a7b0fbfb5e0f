// SPDX-License-Identifier: Apache-2.0
// chaum-issuer on real sockets: the directory and its conditional requests,
// token requests of both types finalized by the library's client, a table
// of refused requests of which none issues a token, keys refused at start,
// keys reloaded on SIGHUP, a stop under load, and slow clients beside a
// real one.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "exposition.hpp"
#include "http_client.hpp"
#include "service_fixture.hpp"
#include "token_maker.hpp"

namespace chaum_test {

namespace {

using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;

const std::string directory_target = "/.well-known/private-token-issuer-directory";

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// base64url of |in|, padded, through the dependency's standard base64.
std::string base64url(const chaum::bytes &in) {
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), in.data(),
                                  static_cast<int>(in.size()));
    out.resize(static_cast<std::size_t>(n));
    for (char &c : out)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

std::string id_hex(const token_maker &maker) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : maker.key().id()) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

std::string issued_key(const token_maker &maker) {
    const char *type = maker.type() == PRIVACYPASS_TOKEN_TYPE_BLIND_RSA ? "0x0002" : "0xda7a";
    return "chaum_issuer_tokens_issued_total{key=\"" + id_hex(maker) + "\",type=\"" + type + "\"}";
}

// Issues one token of |maker|'s key at |address|; true when the answer is
// 200 of the response type and finalizes into a token that verifies.
bool issue(const std::string &address, token_maker &maker) {
    const token_maker::pending p = maker.request();
    const auto answer = fetch(address, token_request_post(p.request));
    if (!answer || answer->status != 200 ||
        answer->header("Content-Type") != "application/private-token-response")
        return false;
    return maker.finalize(p, chaum::bytes(answer->body.begin(), answer->body.end())).has_value();
}

class IssuerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        keys_ = write_test_keys(folder_.path());
    }
    temp_folder folder_;
    test_keys keys_;
};

TEST_F(IssuerTest, ServesTheDirectoryWithCacheHeadersAndConditionalRequests) {
    daemon_process d = issuer_process();
    ASSERT_TRUE(d.start({"--threads", "1", "--key", keys_.blind, "--key", keys_.metadata,
                         "--directory-max-age", "120", "--request-uri",
                         "https://issuer.test/token-request"}))
        << d.log();
    const auto answer = fetch(d.address(), get_request(directory_target));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->header("Content-Type"), "application/private-token-issuer-directory");
    EXPECT_EQ(answer->header("Cache-Control"), "max-age=120");
    const std::string etag = answer->header("ETag");
    ASSERT_GE(etag.size(), 3u);
    EXPECT_EQ(etag.front(), '"');
    EXPECT_EQ(etag.back(), '"');

    const json doc = json::parse(answer->body);
    EXPECT_EQ(doc.at("issuer-request-uri"), "https://issuer.test/token-request");
    const json &listed = doc.at("token-keys");
    ASSERT_EQ(listed.size(), 2u);
    const std::string files[] = {keys_.blind, keys_.metadata};
    for (std::size_t i = 0; i < 2; ++i) {
        const token_maker maker(files[i], {});
        EXPECT_EQ(listed[i].at("token-type"), maker.type());
        EXPECT_EQ(listed[i].at("token-key"), base64url(maker.key().token_key().value()));
        EXPECT_EQ(listed[i].at("not-before"), test_not_before);
    }

    struct conditional {
        std::string if_none_match;
        int status;
    };
    const conditional cases[] = {
        {etag, 304}, {"W/" + etag, 304}, {"\"other\", " + etag, 304},
        {"*", 304},  {"\"other\"", 200}, {etag.substr(0, etag.size() - 2) + "\"", 200},
    };
    for (const conditional &c : cases) {
        SCOPED_TRACE(c.if_none_match);
        const auto again =
            fetch(d.address(),
                  get_request(directory_target, "If-None-Match: " + c.if_none_match + "\r\n"));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, c.status);
        EXPECT_EQ(again->header("ETag"), etag);
        EXPECT_EQ(again->header("Cache-Control"), "max-age=120");
        EXPECT_EQ(again->body.empty(), c.status == 304);
    }
    http_connection head;
    ASSERT_TRUE(head.connect(d.address()));
    ASSERT_TRUE(head.send("HEAD " + directory_target + " HTTP/1.1\r\nHost: t\r\n\r\n"));
    const auto headed = head.read_answer(5s, true);
    ASSERT_TRUE(headed);
    EXPECT_EQ(headed->status, 200);
    EXPECT_EQ(headed->header("ETag"), etag);
    EXPECT_TRUE(headed->body.empty());
}

TEST_F(IssuerTest, IssuesTokensOfBothTypesOnTheirKeys) {
    daemon_process d = issuer_process();
    ASSERT_TRUE(d.start({"--threads", "2", "--key", keys_.blind, "--key", keys_.metadata,
                         "--metrics-listen", "127.0.0.1:0"}))
        << d.log();
    token_maker blind(keys_.blind, {});
    token_maker metadata(keys_.metadata, {});
    EXPECT_TRUE(issue(d.address(), blind));
    EXPECT_TRUE(issue(d.address(), blind));
    EXPECT_TRUE(issue(d.address(), metadata));
    // Media type parameters and case do not matter.
    const token_maker::pending p = blind.request();
    const auto answer =
        fetch(d.address(), token_request_post(p.request, "Application/Private-Token-Request; x=1"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->header("Cache-Control"), "no-store");
    const auto samples = scrape(d.metrics_address());
    EXPECT_EQ(sample(samples, issued_key(blind)), 3);
    EXPECT_EQ(sample(samples, issued_key(metadata)), 1);
}

struct bad_request {
    const char *name;
    std::string request;
    int status;
    const char *body; // nullptr: not checked
};

// A request of |maker|'s key with its bytes changed by |change|.
template <typename Change>
std::string changed(token_maker &maker, Change change) {
    chaum::bytes request = maker.request().request;
    change(request);
    return token_request_post(request);
}

TEST_F(IssuerTest, RefusesBadRequestsAndIssuesNothing) {
    daemon_process d = issuer_process();
    ASSERT_TRUE(d.start({"--threads", "2", "--key", keys_.blind, "--key", keys_.metadata,
                         "--metrics-listen", "127.0.0.1:0", "--max-header-bytes", "8192"}))
        << d.log();
    token_maker blind(keys_.blind, {});
    token_maker metadata(keys_.metadata, {});
    token_maker other(keys_.other, {});
    const chaum::bytes good = blind.request().request;
    const std::string body(good.begin(), good.end());
    const std::string huge = "X-Huge: " + std::string(100 * 1024, 'a') + "\r\n";
    const bad_request cases[] = {
        {"no_media_type", token_request_post(good, ""), 415,
         "expected application/private-token-request\n"},
        {"other_media_type", token_request_post(good, "application/octet-stream"), 415, nullptr},
        {"two_media_types",
         token_request_post(good, "application/private-token-request",
                            "Content-Type: application/private-token-request\r\n"),
         400, "two Content-Type headers\n"},
        {"get_of_the_request_uri", get_request("/token-request"), 405, "method not allowed\n"},
        {"post_to_the_directory", post_request(directory_target, body), 405, nullptr},
        {"unknown_path", post_request("/token", body), 404, nullptr},
        {"empty", token_request_post({}), 400, "malformed token request\n"},
        {"cut", changed(blind, [](chaum::bytes &r) { r.pop_back(); }), 400,
         "malformed token request\n"},
        {"extended", changed(blind, [](chaum::bytes &r) { r.push_back(0); }), 400,
         "malformed token request\n"},
        {"metadata_cut_in_its_extensions", changed(metadata, [](chaum::bytes &r) { r.pop_back(); }),
         400, nullptr},
        {"type_not_served", changed(blind, [](chaum::bytes &r) { r[1] = 0x03; }), 400,
         "token type not served\n"},
        {"unknown_key", changed(other, [](chaum::bytes &) {}), 400, "unknown token key\n"},
        {"blinded_not_below_n",
         changed(blind, [](chaum::bytes &r) { std::fill(r.begin() + 3, r.end(), 0xFF); }), 400,
         "blinded message out of range\n"},
        {"body_over_the_limit", token_request_post(chaum::bytes(16 * 1024 + 1, 0)), 413,
         "request body too large\n"},
        {"headers_over_the_limit",
         token_request_post(good, "application/private-token-request",
                            "X-Big: " + std::string(9000, 'a') + "\r\n"),
         431, "request headers too large\n"},
        {"header_of_100_KiB", token_request_post(good, "application/private-token-request", huge),
         431, nullptr},
    };
    for (const bad_request &c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = fetch(d.address(), c.request);
        ASSERT_TRUE(answer);
        expect_answer(*answer, c.status, c.body);
    }
    const auto samples = scrape(d.metrics_address());
    EXPECT_EQ(sample(samples, issued_key(blind)), 0);
    EXPECT_EQ(sample(samples, issued_key(metadata)), 0);
    EXPECT_EQ(sample(samples,
                     R"(chaum_http_refusals_total{endpoint="token_request",reason="unknown_key"})"),
              1);
}

TEST_F(IssuerTest, CutsOffABodySentAByteASecondWithoutIssuing) {
    daemon_process d = issuer_process();
    ASSERT_TRUE(d.start({"--threads", "1", "--key", keys_.blind, "--metrics-listen", "127.0.0.1:0",
                         "--body-timeout", "2"}))
        << d.log();
    token_maker blind(keys_.blind, {});
    const std::string request = token_request_post(blind.request().request);
    const std::size_t body_at = request.find("\r\n\r\n") + 4;
    http_connection c;
    ASSERT_TRUE(c.connect(d.address()));
    ASSERT_TRUE(c.send(request.substr(0, body_at)));
    const auto start = clock_type::now();
    bool closed = false;
    for (std::size_t i = body_at; i < request.size() && !closed; ++i)
        closed = c.wait_closed(1s) || !c.send(request.substr(i, 1));
    EXPECT_TRUE(closed);
    EXPECT_LT(seconds_since(start), 4.0);
    EXPECT_EQ(sample(scrape(d.metrics_address()), issued_key(blind)), 0);
}

TEST_F(IssuerTest, RefusesToStartOnKeysThatCannotServe) {
    const std::string folder = folder_.path();
    write_public_key_file(keys_.blind, folder + "/public.pem");
    write_key_file(folder, "misspelt.pem", "keys/rsa-2048.pem", "tokne-type: 2\n");
    write_key_file(folder, "bad_type.pem", "keys/rsa-2048.pem", "token-type: 3\n");
    write_key_file(folder, "rsa_as_voprf.pem", "keys/rsa-2048.pem", "token-type: 1\n");
    write_key_file(folder, "voprf_as_rsa.pem", "keys/voprf-p384.pem", "");
    write_public_key_file(keys_.voprf_p384, folder + "/voprf_public.pem");
    write_key_file(folder, "small.pem", "keys/rsa-1024.pem", "");
    std::ofstream(folder + "/empty.pem") << "";
    struct start_case {
        const char *name;
        std::vector<std::string> args;
        int status;
    };
    const start_case cases[] = {
        {"no_keys", {}, 64},
        {"missing_file", {"--key", folder + "/none.pem"}, 78},
        {"public_key", {"--key", folder + "/public.pem"}, 78},
        {"misspelt_attribute", {"--key", folder + "/misspelt.pem"}, 78},
        {"unknown_type", {"--key", folder + "/bad_type.pem"}, 78},
        {"rsa_key_of_0x0001", {"--key", folder + "/rsa_as_voprf.pem"}, 78},
        {"voprf_key_of_0x0002", {"--key", folder + "/voprf_as_rsa.pem"}, 78},
        {"voprf_public_key", {"--key", folder + "/voprf_public.pem"}, 78},
        {"max_batch_of_0", {"--key", keys_.blind, "--max-batch", "0"}, 64},
        {"max_batch_over_65535", {"--key", keys_.blind, "--max-batch", "65536"}, 64},
        {"not_2048_bits", {"--key", folder + "/small.pem"}, 78},
        {"no_pem", {"--key", folder + "/empty.pem"}, 78},
        {"same_key_twice", {"--key", keys_.blind, "--key", keys_.blind}, 78},
        {"missing_folder", {"--key-dir", folder + "/none"}, 78},
        {"bad_request_uri", {"--key", keys_.blind, "--request-uri", "token-request"}, 64},
    };
    for (const start_case &c : cases) {
        SCOPED_TRACE(c.name);
        daemon_process d = issuer_process();
        EXPECT_EQ(d.run(c.args), c.status) << d.log();
    }
}

TEST_F(IssuerTest, ReloadsItsKeyFolderOnSighupAndKeepsItOnAFailure) {
    const std::string dir = folder_.path() + "/keys";
    std::filesystem::create_directory(dir);
    std::filesystem::copy_file(keys_.blind, dir + "/1-blind.pem");
    daemon_process d = issuer_process();
    ASSERT_TRUE(d.start({"--threads", "2", "--key-dir", dir})) << d.log();
    token_maker blind(keys_.blind, {});
    token_maker other(keys_.other, {});
    EXPECT_TRUE(issue(d.address(), blind));
    EXPECT_FALSE(issue(d.address(), other));
    const std::string before = fetch(d.address(), get_request(directory_target))->body;

    std::filesystem::copy_file(keys_.other, dir + "/2-other.pem");
    d.signal(SIGHUP);
    ASSERT_TRUE(d.wait_log("serving 2 keys", 3s)) << d.log();
    const auto after = fetch(d.address(), get_request(directory_target));
    ASSERT_TRUE(after);
    EXPECT_EQ(json::parse(after->body).at("token-keys").size(), 2u);
    EXPECT_NE(after->body, before);
    EXPECT_TRUE(issue(d.address(), blind));
    EXPECT_TRUE(issue(d.address(), other));

    std::ofstream(dir + "/3-broken.pem") << "-----BEGIN PRIVATE KEY-----\nAAAA\n";
    d.signal(SIGHUP);
    ASSERT_TRUE(d.wait_log("reload failed; keeping the previous configuration", 3s)) << d.log();
    EXPECT_NE(d.log().find("keys not loaded: " + dir + "/3-broken.pem: "), std::string::npos)
        << d.log();
    EXPECT_EQ(fetch(d.address(), get_request(directory_target))->body, after->body);
    EXPECT_TRUE(issue(d.address(), other));
}

TEST_F(IssuerTest, StopsUnderLoadAnsweringEveryRequestSent) {
    constexpr int clients = 4;
    daemon_process d = issuer_process();
    ASSERT_TRUE(d.start({"--threads", "2", "--key", keys_.blind})) << d.log();
    token_maker blind(keys_.blind, {});
    const std::string request = token_request_post(blind.request().request);
    std::atomic<int> sent{0}, answered{0}, lost{0};
    std::vector<std::thread> load;
    for (int i = 0; i < clients; ++i)
        load.emplace_back([&] {
            http_connection c;
            if (!c.connect(d.address()))
                return;
            while (c.send(request)) {
                sent++;
                const auto answer = c.read_answer(10s);
                if (!answer || answer->status != 200) {
                    lost++;
                    return;
                }
                answered++;
                if (answer->header("Connection") == "close")
                    return;
            }
        });
    std::this_thread::sleep_for(500ms);
    d.signal(SIGTERM);
    for (std::thread &t : load)
        t.join();
    EXPECT_EQ(d.wait_exit(15s), 0) << d.log();
    EXPECT_GT(answered.load(), clients);
    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(sent.load(), answered.load());
}

TEST_F(IssuerTest, AnswersBesideAThousandIdleAndAHundredByteASecondClients) {
    constexpr int idle_count = 1000;
    constexpr int slow_count = 100;
    if (!raise_open_files(idle_count + slow_count + 256))
        GTEST_SKIP() << "the descriptor limit is too low for this test";
    daemon_process d = issuer_process();
    ASSERT_TRUE(d.start({"--threads", "2", "--key", keys_.blind, "--max-connections-per-address",
                         "0", "--headers-timeout", "30", "--idle-timeout", "30"}))
        << d.log();
    const slow_crowd crowd(d.address(), idle_count, slow_count,
                           "POST /token-request HTTP/1.1\r\nX-Slow: ", 1s);
    ASSERT_TRUE(crowd.ok());
    token_maker blind(keys_.blind, {});
    double slowest = 0;
    for (int i = 0; i < 5; ++i) {
        const auto start = clock_type::now();
        const bool issued = issue(d.address(), blind);
        slowest = std::max(slowest, seconds_since(start));
        EXPECT_TRUE(issued);
    }
    EXPECT_LT(slowest, 1.0);
}

} // namespace

} // namespace chaum_test
