// SPDX-License-Identifier: Apache-2.0
// chaum-origin on real sockets: its challenges, each token spent once, a
// table of refused tokens and requests of which none spends one, failing
// closed when the store cannot be reached, a token past its deadline while
// nothing else waits, per-request redemption contexts,
// keys from files and from the issuer's directory as it changes, and what
// it refuses at start.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <chaum/store.hpp>
#include <openssl/evp.h>

#include "exposition.hpp"
#include "http_client.hpp"
#include "service_fixture.hpp"
#include "store_lock.hpp"
#include "token_maker.hpp"

namespace chaum_test {

namespace {

namespace pp = chaum::privacypass;

// Drives the origin daemon over real sockets with tokens signed by makers in the test process, and
// in one test with tokens issued by a running issuer daemon. The fixture prepares keys and a
// spent-token store in a temporary folder, and flags() turns them into a command line that tests
// extend or edit. Most checks pair an HTTP answer with the daemon's counters, and a token refused
// earlier is often presented again later to show that it was not spent. The fields below are
// shared by daemon and makers, since tokens are bound to the challenge built from them.
const challenge_fields fields{"issuer.test", "origin.test", std::nullopt};

// |extra| goes after the Authorization line and has to bring its own CRLF; the tests use it for a
// second Authorization header, oversized headers and the session header.
std::string auth_request(const std::string &authorization, const std::string &extra = {}) {
    return get_request("/auth", "Authorization: " + authorization + "\r\n" + extra);
}

// Challenge fields are parsed as bytes; this makes them comparable with string literals.
std::string text_of(const chaum::bytes &b) {
    return std::string(b.begin(), b.end());
}

// Computes the redemption context a test expects on its own, without going through the token
// maker.
chaum::bytes sha256(const std::string &text) {
    // EVP_Digest writes the whole digest into the buffer, so it must already have SHA-256's 32
    // bytes.
    chaum::bytes out(32);
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

// Names one series of the token counter exactly as the metrics page prints it. The lookup compares
// the whole string, so the lower-case hex and the label order are part of the match.
std::string tokens_key(const token_maker &maker, const char *result) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char b : maker.key().id()) {
        // The high four bits come first: byte 0xA7 gives "a" and then "7".
        hex += digits[b >> 4];
        hex += digits[b & 0x0F];
    }
    // Just two types are told apart here; a maker of a third type would be labelled 0xda7a as
    // well.
    const char *type = maker.type() == PRIVACYPASS_TOKEN_TYPE_BLIND_RSA ? "0x0002" : "0xda7a";
    return "chaum_origin_tokens_total{key=\"" + hex + "\",type=\"" + type + "\",result=\"" +
           result + "\"}";
}

// Fixture with one folder, one set of keys and one store per test. The daemon receives public key
// files, while the makers sign with the private files they were derived from.
class OriginTest : public ::testing::Test {
  protected:
    // The keys must be written before the public files, which are derived from them. The store is
    // created up front because the origin exits when its SQLite file does not exist.
    void SetUp() override {
        keys_ = write_test_keys(folder_.path());
        blind_public_ = folder_.path() + "/blind.pub.pem";
        metadata_public_ = folder_.path() + "/metadata.pub.pem";
        write_public_key_file(keys_.blind, blind_public_);
        write_public_key_file(keys_.metadata, metadata_public_);
        create_store(folder_.path() + "/spent.db");
    }
    // The origin's flags on the test's public keys and its own store.
    std::vector<std::string> flags(std::vector<std::string> more = {}) const {
        // Some tests look up a path in this list and replace it, or remove it along with the
        // element before it. Each value therefore has to stay a separate element right behind its
        // flag, and the store path has to be spelled the same way as in those lookups.
        std::vector<std::string> args = {"--threads",        "2",
                                         "--issuer-name",    fields.issuer_name,
                                         "--origin-info",    fields.origin_info,
                                         "--issuer-key",     blind_public_,
                                         "--issuer-key",     metadata_public_,
                                         "--store",          folder_.path() + "/spent.db",
                                         "--metrics-listen", "127.0.0.1:0",
                                         "--max-age",        "90"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    temp_folder folder_;
    test_keys keys_;
    std::string blind_public_, metadata_public_;
};

// Sends requests without a token under three methods and compares the challenges with the ones the
// makers compute, then repeats the check on an origin limited to one type.
TEST_F(OriginTest, ChallengesForEveryTokenTypeWithAnyMethod) {
    daemon_process d = origin_process();
    ASSERT_TRUE(d.start(flags())) << d.log();
    const token_maker blind(keys_.blind, fields);
    const token_maker metadata(keys_.metadata, fields);
    for (const char *method : {"GET", "POST", "DELETE"}) {
        SCOPED_TRACE(method);
        // The request is written out by hand because the method varies. Content-Length: 0 tells
        // the server that no body follows, also for POST.
        const auto answer =
            fetch(d.address(),
                  std::string(method) + " /auth HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 401);
        EXPECT_EQ(answer->body, "token required\n");
        const auto challenges = pp::parse_www_authenticate(answer->header("WWW-Authenticate"));
        ASSERT_TRUE(challenges);
        // The list is indexed below, so its length has to be settled first.
        ASSERT_EQ(challenges.value().size(), 2u);
        const token_maker *makers[] = {&blind, &metadata};
        for (std::size_t i = 0; i < 2; ++i) {
            const auto &c = challenges.value()[i];
            const auto parsed = pp::challenge::parse(c.challenge);
            ASSERT_TRUE(parsed);
            EXPECT_EQ(parsed.value().type, makers[i]->type());
            EXPECT_EQ(text_of(parsed.value().issuer_name), "issuer.test");
            EXPECT_TRUE(parsed.value().redemption_context.empty());
            EXPECT_EQ(text_of(parsed.value().origin_info), "origin.test");
            // Compares the serialized bytes, not just the parsed fields: a token carries a digest
            // of exactly these bytes, so any difference in encoding would make the maker's tokens
            // useless here.
            EXPECT_EQ(c.challenge, makers[i]->challenge());
            EXPECT_EQ(c.token_key, makers[i]->key().token_key().value());
            // This is the value of --max-age in flags().
            EXPECT_EQ(c.max_age, 90);
        }
    }
    // A SIGTERM has to end the daemon within five seconds and with status 0.
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait_exit(5s), 0);

    daemon_process one_type = origin_process();
    ASSERT_TRUE(one_type.start(flags({"--token-type", "0x0002"}))) << one_type.log();
    const auto answer = fetch(one_type.address(), get_request("/auth"));
    ASSERT_TRUE(answer);
    const auto challenges = pp::parse_www_authenticate(answer->header("WWW-Authenticate"));
    ASSERT_TRUE(challenges);
    ASSERT_EQ(challenges.value().size(), 1u);
    EXPECT_EQ(challenges.value()[0].challenge, blind.challenge());
    token_maker metadata_tokens(keys_.metadata, fields);
    // The metadata key is still among the flags, so its token is turned away by the type filter,
    // not as an unknown key.
    const auto refused = fetch(one_type.address(), auth_request(metadata_tokens.mint()));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(refused->body, "token type not accepted\n");
}

// Presents one token of each type three times, expecting one 200 and two refusals that carry new
// challenges, and then checks the counters of the keys and of the store's groups.
TEST_F(OriginTest, AcceptsEachTokenOnceAndChallengesAgain) {
    daemon_process d = origin_process();
    ASSERT_TRUE(d.start(flags())) << d.log();
    token_maker blind(keys_.blind, fields);
    token_maker metadata(keys_.metadata, fields);
    for (token_maker *maker : {&blind, &metadata}) {
        const std::string token = maker->mint();
        const auto first = fetch(d.address(), auth_request(token));
        ASSERT_TRUE(first);
        EXPECT_EQ(first->status, 200);
        EXPECT_EQ(first->body, "ok\n");
        // Two repeats per token, which is where the "spent" count of 2 for each key comes from.
        for (int again = 0; again < 2; ++again) {
            const auto later = fetch(d.address(), auth_request(token));
            ASSERT_TRUE(later);
            EXPECT_EQ(later->status, 401);
            EXPECT_EQ(later->body, "token already spent\n");
            EXPECT_TRUE(pp::parse_www_authenticate(later->header("WWW-Authenticate")));
        }
    }
    // Every presentation of a valid token went to the store, in groups
    // whose sizes and waits /metrics gives by the time each is answered.
    constexpr double presented = 6;
    const auto samples = scrape(d.metrics_address());
    for (const token_maker *maker : {&blind, &metadata}) {
        EXPECT_EQ(sample(samples, tokens_key(*maker, "accepted")), 1);
        EXPECT_EQ(sample(samples, tokens_key(*maker, "spent")), 2);
    }
    // The sum adds up the tokens in the groups: two makers times three presentations gives 6.
    // Refused repeats are included, as only the store can tell that a token is spent.
    EXPECT_EQ(sample(samples, "chaum_origin_store_group_tokens_sum"), presented);
    // How many groups the tokens fall into depends on timing, so the count has just a lower bound.
    const double groups = sample(samples, "chaum_origin_store_group_tokens_count");
    EXPECT_GE(groups, 1);
    // The +Inf bucket of a Prometheus histogram is cumulative over all observations, so it has to
    // equal the count. The wait histogram takes one observation per group and must agree with the
    // same number.
    EXPECT_EQ(sample(samples, R"(chaum_origin_store_group_tokens_bucket{le="+Inf"})"), groups);
    EXPECT_EQ(sample(samples, "chaum_origin_store_group_wait_seconds_count"), groups);
    EXPECT_EQ(sample(samples, R"(chaum_origin_store_group_wait_seconds_bucket{le="+Inf"})"),
              groups);
}

// Retires the key in the store from outside while the daemon runs, and expects the next token of
// that key to be refused without a restart.
TEST_F(OriginTest, RefusesTokensOfAKeyTheStoreRetired) {
    daemon_process d = origin_process();
    ASSERT_TRUE(d.start(flags())) << d.log();
    token_maker blind(keys_.blind, fields);
    // Shows that the key is accepted at first, so the later refusal can be put down to the
    // retirement.
    EXPECT_EQ(fetch(d.address(), auth_request(blind.mint()))->status, 200);
    auto store = chaum::store::open(folder_.path() + "/spent.db");
    ASSERT_TRUE(store);
    ASSERT_TRUE(store.value().retire_key(blind.key().id()));
    // Uses a newly minted token; the first is spent and would be refused in any case.
    const auto answer = fetch(d.address(), auth_request(blind.mint()));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 401);
    EXPECT_EQ(answer->body, "token of a retired key\n");
}

// One row of the refusal table. It holds a whole raw request instead of a token, because several
// rows spoil the headers and leave the token intact.
struct bad_token {
    const char *name;
    std::string request;
    int status;
    const char *body; // nullptr: not checked
};

// |token| with bit 0 of byte |at| flipped, as an Authorization value.
std::string flipped(const token_maker &maker, chaum::bytes token, std::size_t at) {
    // |token| is a copy, so the good token the caller holds is not altered.
    token[at] ^= 0x01;
    return maker.authorization(token);
}

// Sends a table of spoiled requests and one stalled body, several of them carrying a perfectly
// good token. It then checks that nothing was accepted or reached the store, and lastly that the
// good tokens still work.
TEST_F(OriginTest, RefusesBadTokensAndRequestsAndSpendsNothing) {
    daemon_process d = origin_process();
    // The two limits belong to cases below: 8192 header bytes to the row with 9000 bytes of
    // padding, and the two-second body timeout to the slow connection.
    ASSERT_TRUE(d.start(flags({"--max-header-bytes", "8192", "--body-timeout", "2"}))) << d.log();
    token_maker blind(keys_.blind, fields);
    token_maker metadata(keys_.metadata, fields);
    token_maker other_key(keys_.other, fields);
    token_maker other_origin(keys_.blind, {"issuer.test", "elsewhere.test", std::nullopt});
    token_maker other_issuer(keys_.blind, {"issuer.other", "origin.test", std::nullopt});
    token_maker other_extensions(keys_.metadata, fields);
    // An empty extensions list differs from the maker's own. Authorizing a metadata token with it
    // sends extensions the token was not signed under.
    other_extensions.set_extensions(pp::encode_extensions({}).value());
    // The good tokens are minted once and not used up by the table; both are presented at the very
    // end.
    const chaum::bytes good = blind.mint_token();
    const chaum::bytes good_metadata = metadata.mint_token();
    const std::string good_auth = blind.authorization(good);
    const std::string huge = "X-Huge: " + std::string(100 * 1024, 'a') + "\r\n";
    const chaum::bytes cut(good.begin(), good.end() - 1);
    // The flip offsets follow the token's layout: 2 type bytes, then nonce, challenge digest and
    // key id of 32 bytes each, then the authenticator. So 2 is in the nonce, 40 in the digest (34
    // to 65), 70 in the key id (66 to 97) and 200 in the authenticator. A flip at byte 1 turns
    // type 0x0002 into 0x0003. The expected body shows which check caught each change.
    const bad_token cases[] = {
        {"flipped_nonce", auth_request(flipped(blind, good, 2)), 401, "token does not verify\n"},
        {"flipped_digest", auth_request(flipped(blind, good, 40)), 401,
         "token of another challenge\n"},
        {"flipped_key_id", auth_request(flipped(blind, good, 70)), 401,
         "token of an unknown key\n"},
        {"flipped_authenticator", auth_request(flipped(blind, good, 200)), 401,
         "token does not verify\n"},
        {"flipped_type", auth_request(flipped(blind, good, 1)), 401, "token type not accepted\n"},
        {"cut", auth_request(blind.authorization(cut)), 401, "malformed token\n"},
        {"another_origin", auth_request(other_origin.mint()), 401, "token of another challenge\n"},
        {"another_issuer", auth_request(other_issuer.mint()), 401, "token of another challenge\n"},
        {"another_key", auth_request(other_key.mint()), 401, "token of an unknown key\n"},
        {"metadata_without_extensions",
         auth_request(pp::write_authorization(good_metadata).value()), 401,
         "token without its extensions\n"},
        {"metadata_under_other_extensions",
         auth_request(other_extensions.authorization(good_metadata)), 401,
         "token does not verify\n"},
        {"two_authorization_headers",
         auth_request(good_auth, "Authorization: " + good_auth + "\r\n"), 401,
         "two Authorization headers\n"},
        {"two_tokens_in_one_header", auth_request(good_auth + ", " + good_auth), 401,
         "more than one token\n"},
        {"another_scheme", auth_request("Bearer abc"), 401, "token required\n"},
        {"not_base64", auth_request("PrivateToken token=\"a!b\""), 401,
         "malformed Authorization\n"},
        {"headers_over_the_limit",
         auth_request(good_auth, "X-Big: " + std::string(9000, 'a') + "\r\n"), 431,
         "request headers too large\n"},
        {"header_of_100_KiB", auth_request(good_auth, huge), 431, nullptr},
    };
    for (const bad_token &c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = fetch(d.address(), c.request);
        ASSERT_TRUE(answer);
        expect_answer(*answer, c.status, c.body);
        // Refusals with 401 must offer new challenges; the 431 rows are not held to that.
        if (c.status == 401) {
            EXPECT_TRUE(pp::parse_www_authenticate(answer->header("WWW-Authenticate")));
        }
    }

    // A body a byte a second, beside the good token, is cut off.
    http_connection slow;
    ASSERT_TRUE(slow.connect(d.address()));
    // Announces 60 body bytes but sends none yet, so the request stays incomplete although its
    // token is valid.
    ASSERT_TRUE(slow.send("GET /auth HTTP/1.1\r\nHost: t\r\nAuthorization: " + good_auth +
                          "\r\nContent-Length: 60\r\n\r\n"));
    bool closed = false;
    // Each round waits up to a second for the server to close and otherwise sends one byte. A full
    // body would take about a minute, far beyond the two-second timeout. A failed send also counts
    // as closed, since the close may arrive between the wait and the send.
    for (int i = 0; i < 60 && !closed; ++i)
        closed = slow.wait_closed(1s) || !slow.send("x");
    EXPECT_TRUE(closed);

    // The counters are read before the good tokens are presented below, because those would raise
    // them.
    auto samples = scrape(d.metrics_address());
    EXPECT_EQ(sample(samples, tokens_key(blind, "accepted")), 0);
    EXPECT_EQ(sample(samples, tokens_key(metadata, "accepted")), 0);
    // None of it reached the store.
    EXPECT_EQ(sample(samples, "chaum_origin_store_group_tokens_count"), 0);
    // The good tokens were not spent by any of it.
    EXPECT_EQ(fetch(d.address(), auth_request(good_auth))->status, 200);
    EXPECT_EQ(fetch(d.address(), auth_request(metadata.authorization(good_metadata)))->status, 200);
}

#ifdef CHAUM_TEST_POSTGRESQL
// With an unreachable database the origin still starts, answers tokens with 503 instead of letting
// them through, and goes on handing out challenges.
TEST_F(OriginTest, FailsClosedWhenTheStoreCannotBeReached) {
    // A host that begins with a slash is a Unix socket directory to libpq. This one does not exist
    // in the test's folder, so connecting fails without any network traffic.
    const std::string nowhere = "postgresql:///tokens?host=" + folder_.path() + "/no-server";
    std::vector<std::string> args = flags({"--retry-after", "2"});
    *std::find(args.begin(), args.end(), folder_.path() + "/spent.db") = nowhere;
    daemon_process d = origin_process();
    ASSERT_TRUE(d.start(args)) << d.log();
    // The start succeeded, so an unreachable server is just logged, unlike a missing SQLite file,
    // which ends the daemon.
    EXPECT_NE(d.log().find("store not reachable yet"), std::string::npos) << d.log();
    token_maker blind(keys_.blind, fields);
    for (int i = 0; i < 3; ++i) {
        const auto answer = fetch(d.address(), auth_request(blind.mint()));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 503);
        EXPECT_EQ(answer->body, "store unavailable\n");
        EXPECT_EQ(answer->header("Retry-After"), "2");
    }
    // A challenge needs no store.
    EXPECT_EQ(fetch(d.address(), get_request("/auth"))->status, 401);
    // One count for each of the three tokens in the loop above, under the key they were signed
    // with.
    EXPECT_EQ(sample(scrape(d.metrics_address()), tokens_key(blind, "unavailable")), 3);
}
#endif

// A store that keeps a token waiting (its write lock held elsewhere): the
// token gets 503 with Retry-After at --store-deadline, while a request
// without a token is answered at once; once the lock goes, the group that
// held the token commits, so the token is spent and a retry gets 401.
TEST_F(OriginTest, AnswersATokenPastItsDeadline503AndNothingElseWaits) {
    // The same 0.3 seconds are passed as --store-deadline below; the two must be changed together.
    constexpr auto deadline = 300ms;
    constexpr auto margin = 1500ms;
    daemon_process d = origin_process();
    std::vector<std::string> args = flags({"--store-deadline", "0.3", "--retry-after", "3"});
    *std::find(args.begin(), args.end(), folder_.path() + "/spent.db") =
        folder_.path() + "/spent.db?timeout=20";
    ASSERT_TRUE(d.start(args)) << d.log();
    token_maker blind(keys_.blind, fields);
    // Proves the store works before it is locked. This is also the single token counted as
    // accepted at the end.
    ASSERT_EQ(fetch(d.address(), auth_request(blind.mint()))->status, 200);
    const std::string token = blind.mint();
    write_lock lock(folder_.path() + "/spent.db");
    ASSERT_TRUE(lock.ok());
    // The clock starts before the request is sent, so the measured time includes the daemon's
    // whole wait and cannot come out shorter than the deadline.
    const auto start = std::chrono::steady_clock::now();
    // The token gets a connection of its own whose answer is read later, which leaves the test
    // free to send another request in the meantime.
    http_connection waiting;
    ASSERT_TRUE(waiting.connect(d.address()));
    ASSERT_TRUE(waiting.send(auth_request(token)));
    const auto challenged = fetch(d.address(), get_request("/auth"));
    ASSERT_TRUE(challenged);
    EXPECT_EQ(challenged->status, 401);
    // The challenge came back before the token's deadline had run out, so it cannot have been
    // queued behind the waiting token.
    EXPECT_LT(std::chrono::steady_clock::now() - start, deadline);
    const auto answer = waiting.read_answer(10s);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 503);
    EXPECT_EQ(answer->body, "store unavailable\n");
    EXPECT_EQ(answer->header("Retry-After"), "3");
    EXPECT_GE(took, deadline);
    // The upper limit is 300 ms plus the 1500 ms margin, 1.8 seconds, which leaves room for a slow
    // machine yet shows that the daemon did not wait for the lock.
    EXPECT_LT(took, deadline + margin);
    lock.release();
    std::optional<http_answer> retry;
    // After the release the commit takes a moment, and a retry may still get 503. The loop allows
    // 100 tries with 20 ms between them, about two seconds of sleep. A failed fetch also ends it
    // and is reported by the assertion after the loop.
    for (int attempt = 0; attempt < 100; ++attempt) {
        retry = fetch(d.address(), auth_request(token));
        if (!retry || retry->status != 503)
            break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(retry);
    // The client was told 503, yet the token had already been handed to the store and was spent
    // once the lock went.
    EXPECT_EQ(retry->body, "token already spent\n");
    const auto samples = scrape(d.metrics_address());
    EXPECT_EQ(sample(samples, tokens_key(blind, "unavailable")), 1);
    // This is the token sent before the lock. The one that committed late is not added here, as
    // its client never got a 200.
    EXPECT_EQ(sample(samples, tokens_key(blind, "accepted")), 1);
    EXPECT_TRUE(d.wait_log("store reachable again", 2s)) << d.log();
}

// With a context header configured, the challenge depends on the request, and a token is good only
// for requests with the header value it was minted for.
TEST_F(OriginTest, BindsTokensToARedemptionContextFromAHeader) {
    daemon_process d = origin_process();
    ASSERT_TRUE(d.start(flags({"--redemption-context-header", "X-Session"}))) << d.log();
    const auto challenged = fetch(d.address(), get_request("/auth", "X-Session: alice\r\n"));
    ASSERT_TRUE(challenged);
    const auto challenges = pp::parse_www_authenticate(challenged->header("WWW-Authenticate"));
    ASSERT_TRUE(challenges);
    const auto parsed = pp::challenge::parse(challenges.value()[0].challenge);
    ASSERT_TRUE(parsed);
    // The context is the SHA-256 of the header's value, not the value itself.
    EXPECT_EQ(parsed.value().redemption_context, sha256("alice"));

    // This maker hashes the same value into its challenge, while the next one leaves the context
    // out, which must not match either.
    token_maker alice(keys_.blind, {"issuer.test", "origin.test", "alice"});
    token_maker no_context(keys_.blind, fields);
    const std::string token = alice.mint();
    // The same token is presented under the wrong session and under a doubled header before the
    // right one. The 200 it finally gets shows that neither attempt spent it.
    EXPECT_EQ(fetch(d.address(), auth_request(token, "X-Session: bob\r\n"))->body,
              "token of another challenge\n");
    EXPECT_EQ(fetch(d.address(), auth_request(no_context.mint(), "X-Session: alice\r\n"))->body,
              "token of another challenge\n");
    // With two session headers the value is ambiguous; the origin answers 500 instead of choosing
    // one.
    EXPECT_EQ(
        fetch(d.address(), auth_request(token, "X-Session: alice\r\nX-Session: alice\r\n"))->status,
        500);
    EXPECT_EQ(fetch(d.address(), auth_request(token, "X-Session: alice\r\n"))->status, 200);
    token_maker empty_value(keys_.blind, {"issuer.test", "origin.test", ""});
    EXPECT_EQ(fetch(d.address(), auth_request(empty_value.mint()))->status, 200);
}

// Swaps the accepted public key file under a running daemon, then breaks the file, and checks
// which key's tokens pass after each SIGHUP.
TEST_F(OriginTest, RereadsItsKeyFilesOnSighup) {
    const std::string file = folder_.path() + "/accepted.pem";
    std::filesystem::copy_file(blind_public_, file);
    std::vector<std::string> args = flags();
    // Removes two elements, the metadata path and the --issuer-key before it. Both iterators are
    // computed before erase runs, so neither is invalidated by it.
    args.erase(std::find(args.begin(), args.end(), metadata_public_) - 1,
               std::find(args.begin(), args.end(), metadata_public_) + 1);
    *std::find(args.begin(), args.end(), blind_public_) = file;
    daemon_process d = origin_process();
    ASSERT_TRUE(d.start(args)) << d.log();
    token_maker blind(keys_.blind, fields);
    token_maker other(keys_.other, fields);
    EXPECT_EQ(fetch(d.address(), auth_request(other.mint()))->status, 401);

    write_public_key_file(keys_.other, file);
    d.signal(SIGHUP);
    // The reload happens some time after the signal, so the tokens below wait for the log line.
    ASSERT_TRUE(d.wait_log("reloaded", 3s)) << d.log();
    EXPECT_EQ(fetch(d.address(), auth_request(other.mint()))->status, 200);
    EXPECT_EQ(fetch(d.address(), auth_request(blind.mint()))->status, 401);

    // The temporary stream closes the file at the end of this statement, so the daemon finds the
    // full broken text when the signal arrives.
    std::ofstream(file, std::ios::trunc) << "not a key\n";
    d.signal(SIGHUP);
    ASSERT_TRUE(d.wait_log("reload failed; keeping the previous configuration", 3s)) << d.log();
    // The key read by the previous reload stays in use although its file no longer holds a key.
    EXPECT_EQ(fetch(d.address(), auth_request(other.mint()))->status, 200);
}

// Runs an issuer and an origin together. The origin gets its keys from the issuer's directory over
// HTTP, so a key added at the issuer has to become acceptable without touching the origin.
TEST_F(OriginTest, FollowsTheIssuerDirectoryAsItsKeysChange) {
    const std::string dir = folder_.path() + "/issuer-keys";
    std::filesystem::create_directory(dir);
    std::filesystem::copy_file(keys_.blind, dir + "/1-blind.pem");
    daemon_process issuer = issuer_process();
    // A directory lifetime of one second makes the origin read again soon enough for the waits
    // below.
    ASSERT_TRUE(issuer.start({"--threads", "2", "--key-dir", dir, "--directory-max-age", "1"}))
        << issuer.log();
    daemon_process d = origin_process();
    ASSERT_TRUE(
        d.start({"--threads", "2", "--issuer-name", "issuer.test", "--issuer-directory",
                 "http://" + issuer.address() + "/.well-known/private-token-issuer-directory",
                 "--store", folder_.path() + "/spent.db", "--log-level", "debug"}))
        << d.log();
    // Tokens are sent only once the origin reports the key; before that they could be refused as
    // unknown.
    ASSERT_TRUE(d.wait_log("accepting tokens of 1 issuer keys", 5s)) << d.log();
    // This origin runs without --origin-info, so the makers need fields of their own; with the
    // shared ones the challenge digests would differ.
    const challenge_fields no_info{"issuer.test", "", std::nullopt};
    token_maker blind(keys_.blind, no_info);
    token_maker other(keys_.other, no_info);
    // Tokens issued by chaum-issuer over HTTP, finalized here.
    const auto issued = [&](token_maker &maker) -> std::string {
        // The pending value keeps what finalize needs to turn the issuer's answer into a token, so
        // request and answer must stay paired.
        const token_maker::pending p = maker.request();
        const auto answer = fetch(issuer.address(), token_request_post(p.request));
        // On failure a well-formed header with a three-byte token is returned. The origin refuses
        // it, so the problem shows up as a failed status check in the test.
        if (!answer || answer->status != 200)
            return "PrivateToken token=AAAA";
        const auto token =
            maker.finalize(p, chaum::bytes(answer->body.begin(), answer->body.end()));
        return token ? maker.authorization(*token) : "PrivateToken token=AAAA";
    };
    EXPECT_EQ(fetch(d.address(), auth_request(issued(blind)))->status, 200);
    EXPECT_EQ(fetch(d.address(), auth_request(other.mint()))->body, "token of an unknown key\n");

    std::filesystem::copy_file(keys_.other, dir + "/2-other.pem");
    issuer.signal(SIGHUP);
    ASSERT_TRUE(issuer.wait_log("serving 2 keys", 3s)) << issuer.log();
    // Within the directory's max-age the origin reads it again.
    ASSERT_TRUE(d.wait_log("accepting tokens of 2 issuer keys", 5s)) << d.log();
    // The first key must survive the second reading of the directory, not just be replaced by the
    // new one.
    EXPECT_EQ(fetch(d.address(), auth_request(issued(blind)))->status, 200);
    EXPECT_EQ(fetch(d.address(), auth_request(issued(other)))->status, 200);
    // Later reads revalidate the ETag.
    EXPECT_TRUE(d.wait_log("issuer directory: not modified", 5s)) << d.log();
}

// Starts the origin with one thing missing or wrong at a time and compares exit statuses.
TEST_F(OriginTest, RefusesToStartWithoutWhatItNeeds) {
    // A token-type line with no key after it.
    std::ofstream(folder_.path() + "/broken.pem") << "token-type: 2\n";
    // An empty file: an SQLite database without the store's tables.
    std::ofstream(folder_.path() + "/empty.db").flush();
    struct start_case {
        const char *name;
        std::vector<std::string> args;
        int status;
    };
    // A valid store, so the cases that use it fail for their own reason.
    const std::string store = folder_.path() + "/spent.db";
    // Missing or badly valued flags end with 64. Flags that parse but point to an unusable key
    // file or store end with 78, and that includes a bad parameter inside the store location.
    const start_case cases[] = {
        {"no_keys", {"--issuer-name", "i", "--store", store}, 64},
        {"no_store", {"--issuer-name", "i", "--issuer-key", blind_public_}, 64},
        {"no_issuer_name", {"--issuer-key", blind_public_, "--store", store}, 64},
        {"bad_token_type",
         {"--issuer-name", "i", "--issuer-key", blind_public_, "--store", store, "--token-type",
          "3"},
         64},
        {"private_key_file",
         {"--issuer-name", "i", "--issuer-key", keys_.blind, "--store", store},
         78},
        {"broken_key_file",
         {"--issuer-name", "i", "--issuer-key", folder_.path() + "/broken.pem", "--store", store},
         78},
        {"store_never_made",
         {"--issuer-name", "i", "--issuer-key", blind_public_, "--store",
          folder_.path() + "/none.db"},
         78},
        {"store_without_tables",
         {"--issuer-name", "i", "--issuer-key", blind_public_, "--store",
          folder_.path() + "/empty.db"},
         78},
        {"bad_store_location",
         {"--issuer-name", "i", "--issuer-key", blind_public_, "--store",
          store + "?durability=sometimes"},
         78},
    };
    for (const start_case &c : cases) {
        SCOPED_TRACE(c.name);
        daemon_process d = origin_process();
        // run() gives the exit status of a daemon that is expected to end by itself, where start()
        // is used for one that should keep serving.
        EXPECT_EQ(d.run(c.args), c.status) << d.log();
    }
}

} // namespace

} // namespace chaum_test
