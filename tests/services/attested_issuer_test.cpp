// SPDX-License-Identifier: Apache-2.0
// chaum-issuer with attesters, on real sockets: who gets tokens is a
// choice made at start; a request no attester vouches for gets 401 and
// nothing signed; an attester's client gets tokens up to its quota, then 429
// with Retry-After; a forwarded certificate counts on a Unix socket only;
// 0xDA7A extensions outside the policy get 422; every outcome is counted
// per attester; and the attester file is read again on SIGHUP.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>

#include "common/base64url.hpp"
#include "credential.hpp"
#include "exposition.hpp"
#include "http_client.hpp"
#include "service_fixture.hpp"
#include "support/keys.hpp"
#include "token_maker.hpp"

namespace chaum_test {

namespace {

// 32 bytes 0x00..0x1f, and 32 bytes 0x20..0x3f.
const std::string login_secret = "AAOUQcKWAjlOICtPVF3QEyQEBmHSUZHGCWpkAhzeDp3";
// Serves two ends: a wrong secret for the login attester, and the right one for late, which
// attesters_json adds on request.
const std::string other_secret = "ICIaReQrIsggQYflDZ7sFsGuMtL4FMR3ZBp6Pie9Bk1";
// Must be the digest of services/attester-cert.pem: forwarded() sends that certificate and the
// issuer finds the edge attester by this value, so the two have to change together.
const std::string edge_fingerprint =
    "f34ce7b763380c0f83cf743b47184462a6d809f94934ce0455a89303dd4ecb69";

// |text| has to be valid base64url, as both secrets above are, because the decoded result is
// dereferenced directly.
chaum::secret_bytes decoded(const std::string &text) {
    const auto bytes = chaum_service::base64url_decode(text);
    return chaum::secret_bytes(bytes->begin(), bytes->end());
}

// Replaces the whole file at |path| and hands the path back, so a member can be set in the same
// statement. The mode comes from chmod, which the umask does not alter; it matters because the
// issuer accepts or refuses an attester file by its mode.
std::string write_private_file(const std::string &path, const std::string &text,
                               mode_t mode = 0600) {
    // The stream is a temporary that closes at the end of this statement, so the text is in the
    // file before the mode changes and before a daemon is told to read it.
    std::ofstream(path, std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
    return path;
}

// The test's attester file: login by HMAC with |per_client| tokens a client,
// edge by certificate with 2 in all, and late by HMAC when |with_late|.
std::string attesters_json(int per_client, bool with_late = false) {
    // Brings its own leading comma because it is pasted straight after edge's closing brace; when
    // it is empty, the list ends with edge. The entry has no quota, so late's requests need no
    // client key.
    const std::string late =
        with_late ? R"(, {"name": "late", "hmac-secret": ")" + other_secret + R"("})" : "";
    // The two quotas differ in kind: login counts tokens per client and sets no total, while edge
    // has one total of 2 that its requests share. |per_client| is pasted in as a bare JSON number.
    return R"({"attesters": [
        {"name": "login", "hmac-secret": ")" +
           login_secret + R"(",
         "quota": {"window-seconds": 3600, "tokens-per-client": )" +
           std::to_string(per_client) + R"(}},
        {"name": "edge", "certificate-sha256": ")" +
           edge_fingerprint + R"(",
         "quota": {"window-seconds": 3600, "tokens": 2}})" +
           late + "]}";
}

// A token request of |maker| vouched for by the login attester for
// |client|, made at |time| with |secret|.
std::string vouched(const chaum::bytes &body, const std::string &client,
                    const std::string &secret = login_secret, const char *name = "login",
                    std::int64_t time = std::time(nullptr),
                    std::string_view media_type = "application/private-token-request") {
    // The credential is made from the body too, so it has to be written anew for each request. The
    // default |time| is evaluated at each call, which keeps credentials fresh however long a test
    // runs.
    const std::string text(body.begin(), body.end());
    std::string headers =
        "Chaum-Attester: " +
        chaum_issuer::write_credential(decoded(secret), name, time, client, text) + "\r\n";
    // With an empty client the header is left out, but the credential is still made, for the empty
    // client. That gives a valid credential without a client key, which login's per-client quota
    // turns into a 400 and late accepts.
    if (!client.empty())
        headers += "Chaum-Client: " + client + "\r\n";
    return token_request_post(body, media_type, headers);
}

// The same for a batch of |media_type|, vouched for by the login attester.
std::string vouched_batch(const chaum::bytes &body, const std::string &client,
                          std::string_view media_type) {
    // The media type is the last parameter of vouched(), so the defaults before it have to be
    // spelt out here.
    return vouched(body, client, login_secret, "login", std::time(nullptr), media_type);
}

// Percent-encodes the PEM text so that it fits in one header line: left as they are, its line
// breaks would end the header early.
std::string escaped_certificate() {
    const test_support::bytes pem = test_support::read_data_file("services/attester-cert.pem");
    std::string out;
    // The bytes are taken as unsigned because std::isalnum is undefined for negative values other
    // than EOF, and a negative c >> 4 would index before the digits.
    for (const unsigned char c : pem) {
        if (std::isalnum(c) != 0) {
            out += static_cast<char>(c);
            continue;
        }
        static constexpr char digits[] = "0123456789ABCDEF";
        // Two upper-case hex digits, high half first: a line feed, 0x0A, becomes %0A and a hyphen,
        // 0x2D, becomes %2D.
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

// Plays the proxy that has checked a client certificate and passes it on with its verdict. There
// is no Chaum-Attester credential and no Chaum-Client header, so the certificate alone has to
// identify the attester.
std::string forwarded(const chaum::bytes &body) {
    return token_request_post(body, "application/private-token-request",
                              "Chaum-Attester-Certificate: " + escaped_certificate() +
                                  "\r\nChaum-Attester-Verify: SUCCESS\r\n");
}

// sample() is asked for this exact string, so the label order, attester before outcome, has to be
// that of the exposition.
std::string attester_sample(const char *name, const char *outcome) {
    return std::string("chaum_issuer_attester_tokens_total{attester=\"") + name + "\",outcome=\"" +
           outcome + "\"}";
}

// GoogleTest makes a new fixture object for each test, so every test has its own folder, and one
// that rewrites the attester file leaves the others alone.
class AttestedIssuerTest : public ::testing::Test {
  protected:
    // Three tokens per client is the quota the tests count against unless they rewrite the file.
    // The policy allows a single type 1 value, given in hex; its mode 0644 would get an attester
    // file refused, but the issuer loads a policy with it.
    void SetUp() override {
        keys_ = write_test_keys(folder_.path());
        attesters_ = write_private_file(folder_.path() + "/attesters.json", attesters_json(3));
        policy_ = write_private_file(
            folder_.path() + "/policy.json",
            R"({"extensions": [{"type": 1, "values": ["74657374206d65746164617461"]}]})", 0644);
    }
    temp_folder folder_;
    test_keys keys_;
    // These hold paths, not contents: writing to attesters_ again changes what a daemon reads when
    // it next starts or gets SIGHUP.
    std::string attesters_, policy_;
};

// Each row runs the issuer to its exit and compares the status. 64 goes with a flag combination
// that is incomplete or contradictory; 78 with flags that fit together but name a file, key or
// store the issuer will not work with.
TEST_F(AttestedIssuerTest, StartsOnlyWhenTheCommandLineSaysWhoGetsTokens) {
    // The contents are good, so the mode alone can be the reason for the refusal.
    const std::string open_file =
        write_private_file(folder_.path() + "/readable.json", attesters_json(1), 0644);
    const std::string sqlite = folder_.path() + "/quota.db";
    struct start_case {
        const char *name;
        std::vector<std::string> args;
        int status;
        const char *logged; // nullptr: not checked
    };
    // The two metadata rows use the same key: without a policy the issuer asks for one, and with
    // both a policy and --any-metadata it refuses the contradiction. The SQLite row pairs a valid
    // attester file with a store of the wrong kind.
    const start_case cases[] = {
        {"neither_attesters_nor_open", {"--key", keys_.blind}, 64, "who gets tokens?"},
        {"attesters_and_open",
         {"--key", keys_.blind, "--attesters", attesters_, "--open-issuance"},
         64,
         nullptr},
        {"quota_store_without_attesters",
         {"--key", keys_.blind, "--open-issuance", "--quota-store", "postgresql:///x"},
         64,
         nullptr},
        {"attesters_others_can_read",
         {"--key", keys_.blind, "--attesters", open_file},
         78,
         "readable.json: mode 0644 lets other users read its secrets"},
        {"missing_attester_file",
         {"--key", keys_.blind, "--attesters", folder_.path() + "/none.json"},
         78,
         "attesters not loaded"},
        {"metadata_key_without_policy",
         {"--key", keys_.metadata, "--open-issuance"},
         78,
         "need --metadata-policy FILE"},
        {"policy_and_any_metadata",
         {"--key", keys_.metadata, "--open-issuance", "--metadata-policy", policy_,
          "--any-metadata"},
         64,
         nullptr},
        {"quota_store_on_sqlite",
         {"--key", keys_.blind, "--attesters", attesters_, "--quota-store", sqlite},
         78,
         "a shared quota needs a PostgreSQL store"},
    };
    for (const start_case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new process for each row keeps one run's log from satisfying the search of the next.
        daemon_process d = gated_issuer_process();
        EXPECT_EQ(d.run(c.args), c.status) << d.log();
        if (c.logged != nullptr) {
            EXPECT_NE(d.log().find(c.logged), std::string::npos) << d.log();
        }
        // The secrets of the attester file never reach the log.
        EXPECT_EQ(d.log().find(login_secret), std::string::npos);
    }
}

// First a table of refusals, then alice's quota and bob's, then the counters that must add up to
// both parts. The refusals come first and must leave the quota whole, or alice would not get her
// three tokens.
TEST_F(AttestedIssuerTest, SignsForAnAttestersClientsUpToTheirQuota) {
    daemon_process d = gated_issuer_process();
    // Port 0 lets the system choose a free port, so tests can run side by side; metrics_address()
    // gives the one in use.
    ASSERT_TRUE(d.start({"--threads", "2", "--key", keys_.blind, "--attesters", attesters_,
                         "--metrics-listen", "127.0.0.1:0"}))
        << d.log();
    // The two are login and edge; late is not in the file SetUp writes.
    ASSERT_TRUE(d.wait_log("; 2 attesters", 1s)) << d.log();
    token_maker blind(keys_.blind, {});

    // |reason| is the label of the refusal in the metrics, not the text of the answer.
    struct refused_case {
        const char *name;
        std::string request;
        int status;
        const char *reason;
    };
    // One body serves all the rows, so they differ only in who vouches for it, when and by what
    // means.
    const chaum::bytes body = blind.request().request;
    // The expired row's credential is right except that it is 300 seconds old. The no_client row's
    // credential is valid, and its 400 instead of 401 shows that the attester was accepted and
    // only the key to count under was lacking.
    const refused_case refused[] = {
        {"unattested", token_request_post(body), 401, "unattested"},
        {"wrong_secret", vouched(body, "alice", other_secret), 401, "attester_credential_mismatch"},
        {"expired", vouched(body, "alice", login_secret, "login", std::time(nullptr) - 300), 401,
         "attester_credential_expired"},
        {"unknown_attester", vouched(body, "alice", login_secret, "nobody"), 401,
         "attester_unknown"},
        {"certificate_over_tcp", forwarded(body), 401, "attester_certificate_over_tcp"},
        {"no_client", vouched(body, ""), 400, "no_client_key"},
    };
    for (const refused_case &c : refused) {
        SCOPED_TRACE(c.name);
        const auto answer = fetch(d.address(), c.request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << answer->body;
        // A 401 has to name a scheme in WWW-Authenticate; the 400 row has no challenge to check.
        if (c.status == 401) {
            EXPECT_EQ(answer->header("WWW-Authenticate"), "Chaum-Attester");
        }
        // The metrics are read after every row. Each reason occurs in one row, so its counter must
        // stand at 1; a second row with the same reason would find 2.
        const auto samples = scrape(d.metrics_address());
        EXPECT_EQ(
            sample(samples, std::string("chaum_http_refusals_total{endpoint=\"token_request\","
                                        "reason=\"") +
                                c.reason + "\"}"),
            1);
    }
    // Three tokens for alice, then 429; bob has his own three.
    for (int i = 0; i < 3; ++i) {
        // A fresh request each time: finalize() needs the pending state that belongs to the
        // answer, and its success shows that the 200 carried a usable signature and not just a
        // status.
        const token_maker::pending p = blind.request();
        const auto answer = fetch(d.address(), vouched(p.request, "alice"));
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << answer->body;
        EXPECT_TRUE(blind.finalize(p, chaum::bytes(answer->body.begin(), answer->body.end())));
    }
    // The fourth request within the hour is one more than tokens-per-client allows.
    const auto over = fetch(d.address(), vouched(blind.request().request, "alice"));
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 429);
    // std::stol throws if the header is absent or not a number, which fails the test. The wait can
    // be no longer than the window of 3600 seconds, and 0 would invite the client to retry at
    // once.
    const long retry = std::stol(over->header("Retry-After"));
    EXPECT_GE(retry, 1);
    EXPECT_LE(retry, 3600);
    EXPECT_EQ(fetch(d.address(), vouched(blind.request().request, "bob"))->status, 200);

    const auto samples = scrape(d.metrics_address());
    // Alice's three and bob's one make 4; alice's fourth request is the one over quota.
    EXPECT_EQ(sample(samples, attester_sample("login", "issued")), 4);
    EXPECT_EQ(sample(samples, attester_sample("login", "over_quota")), 1);
    // Three of the refused rows name login, yet 1 is counted: wrong_secret and expired did not
    // prove to be login, so only no_client is put down to it.
    EXPECT_EQ(sample(samples, attester_sample("login", "refused")), 1);
    // The count per key must agree with the count per attester, as login vouched for all the
    // tokens this key signed.
    EXPECT_EQ(sample(samples, R"(chaum_issuer_tokens_issued_total{key=")" +
                                  chaum_service::to_hex(blind.key().id()) + R"(",type="0x0002"})"),
              4);
    // No client key in the log or the metrics.
    const std::string exposition = fetch(d.metrics_address(), get_request("/metrics"))->body;
    // Both outputs are searched after alice was served and refused and bob served, so either path
    // would show if it wrote out a client's name.
    for (const std::string &text : {d.log(), exposition}) {
        EXPECT_EQ(text.find("alice"), std::string::npos);
        EXPECT_EQ(text.find("bob"), std::string::npos);
    }
}

// Follows one client's quota of 12 through four kinds of request: 10 issued, 3 refused, 1 of 2
// issued, then 1 issued and 1 refused. The order matters, as each expected status depends on what
// the earlier requests took.
TEST_F(AttestedIssuerTest, CountsEveryTokenOfABatchAgainstTheQuota) {
    // Has to come before start(), as the daemon reads the file then; SetUp's quota of 3 would
    // refuse the batch of ten.
    write_private_file(attesters_, attesters_json(12));
    daemon_process d = gated_issuer_process();
    ASSERT_TRUE(d.start({"--threads", "2", "--key", keys_.blind, "--key", keys_.metadata, "--key",
                         keys_.voprf_p384, "--attesters", attesters_, "--metadata-policy", policy_,
                         "--metrics-listen", "127.0.0.1:0"}))
        << d.log();
    token_maker p384(keys_.voprf_p384, {});
    token_maker blind(keys_.blind, {});
    token_maker outside(keys_.metadata, {});
    // The policy lists type 1, but not with this value, so the type passes and the value is what
    // puts the entry outside.
    const chaum::privacypass::extension other{1, {'o', 't', 'h', 'e', 'r'}};
    // The braces make a view of one extension, from a pointer and a length.
    outside.set_extensions(chaum::privacypass::encode_extensions({&other, 1}).value());
    // No answer gives 0, which equals none of the expected statuses, so a lost connection fails
    // the check instead of dereferencing an empty optional.
    const auto status_of = [&](const std::string &request) {
        const auto answer = fetch(d.address(), request);
        return answer ? answer->status : 0;
    };
    const std::string amortized = "application/private-token-amortized-batch-request";
    // Ten of alice's twelve in one batch; three more are over.
    const token_maker::pending ten = p384.request_batch(10);
    const auto answer = fetch(d.address(), vouched_batch(ten.request, "alice", amortized));
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    EXPECT_TRUE(p384.finalize_batch(ten, chaum::bytes(answer->body.begin(), answer->body.end())));
    // 10 + 3 = 13 is over 12, so the batch is refused whole: alice does not get the two tokens
    // that would still fit, and nothing is taken from her quota.
    EXPECT_EQ(status_of(vouched_batch(p384.request_batch(3).request, "alice", amortized)), 429);
    // A generic batch of two whose 0xDA7A entry is outside the policy: one
    // issued, and the other given back.
    chaum::privacypass::generic_batch two;
    // Two tokens fit exactly, 10 + 2 = 12. The first entry is within the policy and the second is
    // not.
    ASSERT_TRUE(two.add(p384.client(), p384.challenge()));
    ASSERT_TRUE(two.add(outside.client(), outside.challenge(), *outside.extensions()));
    EXPECT_EQ(status_of(vouched_batch(two.request().value(), "alice",
                                      "application/private-token-generic-batch-request")),
              206);
    // Succeeds only because the refused entry's token was given back: 10 + 1 + 1 = 12. The request
    // after it is the thirteenth.
    EXPECT_EQ(status_of(vouched(blind.request().request, "alice")), 200);
    EXPECT_EQ(status_of(vouched(blind.request().request, "alice")), 429);

    const auto samples = scrape(d.metrics_address());
    // Issued is 10 + 1 + 1. Over quota counts tokens, not requests: 3 for the refused batch and 1
    // for the last single request.
    EXPECT_EQ(sample(samples, attester_sample("login", "issued")), 12);
    EXPECT_EQ(sample(samples, attester_sample("login", "refused")), 1);
    EXPECT_EQ(sample(samples, attester_sample("login", "over_quota")), 4);
}

// The counterpart of the certificate_over_tcp row: the same headers that get 401 over TCP are
// accepted here.
TEST_F(AttestedIssuerTest, TrustsAForwardedCertificateOnAUnixSocketAlone) {
    const std::string socket = folder_.path() + "/issuer.sock";
    // The daemon listens on a socket file in the test's own folder, and d.address() leads fetch()
    // to it.
    daemon_process d = gated_issuer_process("unix:" + socket);
    ASSERT_TRUE(d.start({"--threads", "1", "--key", keys_.blind, "--attesters", attesters_}))
        << d.log();
    token_maker blind(keys_.blind, {});
    // The edge attester's quota is 2 tokens in all, whatever the client.
    EXPECT_EQ(fetch(d.address(), forwarded(blind.request().request))->status, 200);
    EXPECT_EQ(fetch(d.address(), forwarded(blind.request().request))->status, 200);
    // The third request is over edge's total of 2. No client key was sent with any of them, and a
    // quota without tokens-per-client does not ask for one.
    EXPECT_EQ(fetch(d.address(), forwarded(blind.request().request))->status, 429);
    // The proxy's verdict is required, and only the attester's certificate
    // counts.
    const std::string unverified =
        token_request_post(blind.request().request, "application/private-token-request",
                           "Chaum-Attester-Certificate: " + escaped_certificate() +
                               "\r\nChaum-Attester-Verify: FAILED:unknown CA\r\n");
    // Edge's quota is already spent, so a request accepted as edge's would get 429. The 401 shows
    // that the failed verdict is acted on before the quota is looked at.
    EXPECT_EQ(fetch(d.address(), unverified)->status, 401);
    // Coming through the Unix socket vouches for nothing by itself: with no certificate and no
    // credential the request is unattested.
    EXPECT_EQ(fetch(d.address(), token_request_post(blind.request().request))->status, 401);
}

// Alice's quota is 3, and five requests go in: one inside the policy, one outside, two inside, and
// one too many.
TEST_F(AttestedIssuerTest, RefusesExtensionsOutsideThePolicyAndSignsThoseInside) {
    daemon_process d = gated_issuer_process();
    ASSERT_TRUE(d.start({"--threads", "1", "--key", keys_.metadata, "--attesters", attesters_,
                         "--metadata-policy", policy_, "--metrics-listen", "127.0.0.1:0"}))
        << d.log();
    token_maker metadata(keys_.metadata, {});
    // The maker's own list, type 1 "test metadata", is the policy's.
    EXPECT_EQ(fetch(d.address(), vouched(metadata.request().request, "alice"))->status, 200);
    const chaum::privacypass::extension other{1, {'o', 't', 'h', 'e', 'r'}};
    // Replaces the maker's whole list, so the requests that follow carry the value outside the
    // policy until the list is set again.
    metadata.set_extensions(chaum::privacypass::encode_extensions({&other, 1}).value());
    // The credential is valid and quota is left, so the 422 can only come from the extensions.
    const auto outside = fetch(d.address(), vouched(metadata.request().request, "alice"));
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->status, 422);
    EXPECT_EQ(outside->body, "extensions outside the issuance policy\n");
    // A refusal takes nothing of the quota: two more tokens for alice.
    metadata.set_extensions(*token_maker(keys_.metadata, {}).extensions());
    // The line above restored the default list by taking it from a new maker of the same key. Had
    // the refusal cost a token, the second of these two would already get 429.
    EXPECT_EQ(fetch(d.address(), vouched(metadata.request().request, "alice"))->status, 200);
    EXPECT_EQ(fetch(d.address(), vouched(metadata.request().request, "alice"))->status, 200);
    EXPECT_EQ(fetch(d.address(), vouched(metadata.request().request, "alice"))->status, 429);
    const auto samples = scrape(d.metrics_address());
    EXPECT_EQ(sample(samples, attester_sample("login", "issued")), 3);
    // The attester was proven before the extensions were judged, so the refusal is counted under
    // login as well as under its reason.
    EXPECT_EQ(sample(samples, attester_sample("login", "refused")), 1);
    EXPECT_EQ(sample(samples, R"(chaum_http_refusals_total{endpoint="token_request",)"
                              R"(reason="extension_value_not_allowed"})"),
              1);
}

// Covers a reload that adds an attester and lowers a quota, then one that fails. Carol's first
// token is issued before the reload so that there is a count to carry over.
TEST_F(AttestedIssuerTest, ReadsTheAttesterFileAgainOnSighup) {
    daemon_process d = gated_issuer_process();
    ASSERT_TRUE(d.start({"--threads", "1", "--key", keys_.blind, "--attesters", attesters_}))
        << d.log();
    token_maker blind(keys_.blind, {});
    EXPECT_EQ(fetch(d.address(), vouched(blind.request().request, "carol"))->status, 200);
    // Vouches as late with late's own secret and no client key. Each call makes a new request, so
    // the same lambda serves before and after the reload.
    const auto late = [&] {
        return fetch(d.address(), vouched(blind.request().request, "", other_secret, "late"))
            ->status;
    };
    // The name is not in the first file, so a correct secret does not help.
    EXPECT_EQ(late(), 401);
    // Counts are kept across the reload; the new quota applies to them.
    write_private_file(attesters_, attesters_json(2, true));
    // Sent after the new file is complete and closed, so the daemon cannot read half of it.
    d.signal(SIGHUP);
    // The signal is handled in the daemon's own time; without this wait the next requests could
    // still meet the old set.
    ASSERT_TRUE(d.wait_log("; 3 attesters", 3s)) << d.log();
    EXPECT_EQ(late(), 200);
    // Carol has 1 token from before the reload and the limit is now 2, so one more is issued and
    // the next refused. If the counts had started again, both requests would get 200.
    EXPECT_EQ(fetch(d.address(), vouched(blind.request().request, "carol"))->status, 200);
    EXPECT_EQ(fetch(d.address(), vouched(blind.request().request, "carol"))->status, 429);
    // A file others can read is refused, and the last one stays.
    ASSERT_EQ(::chmod(attesters_.c_str(), 0644), 0);
    // The contents are unchanged since the last reload, so this one fails because of the mode
    // alone.
    d.signal(SIGHUP);
    ASSERT_TRUE(d.wait_log("reload failed; keeping the previous configuration", 3s)) << d.log();
    // Login still vouches for a new client, which it could not if the failed reload had emptied
    // the set of attesters.
    EXPECT_EQ(fetch(d.address(), vouched(blind.request().request, "dave"))->status, 200);
}

} // namespace

} // namespace chaum_test
