// SPDX-License-Identifier: Apache-2.0
// chaum-origin on the privately verifiable types, 0x0001 and 0x0005, with
// the issuer's private key: their challenges beside an RSA type's, each
// token spent once under its token key id and counted under its type, the
// tokens it refuses, the key files it refuses at start, and its keys read
// again on SIGHUP.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <chaum/store.hpp>

#include "common/base64url.hpp"
#include "common/key_file.hpp"
#include "exposition.hpp"
#include "http_client.hpp"
#include "service_fixture.hpp"
#include "token_maker.hpp"

namespace chaum_test {

namespace {

namespace pp = chaum::privacypass;
namespace svc = chaum_service;

// Runs the origin daemon as a separate process and talks to it over HTTP, while token makers in
// the test sign tokens with the same private key files the daemon was given. The fixture writes
// keys and a store into a temporary folder, and each test builds a command line from them, starts
// the daemon and compares status, body, counters or log text. The fields below go both to the
// daemon's flags and to the makers; they have to agree, because a token is bound to the exact
// challenge bytes and a mismatch is refused as a token of another challenge.
const challenge_fields fields{"issuer.test", "origin.test", std::nullopt};

// get_request takes complete header lines, so the value gets its own CRLF here.
std::string auth_request(const std::string &authorization) {
    return get_request("/auth", "Authorization: " + authorization + "\r\n");
}

// Builds the full sample name as the metrics page prints it, labels included. The lookup goes by
// this whole string, so label order, quoting and the hex form of the key id must match the
// daemon's output.
std::string tokens_key(const token_maker &maker, const char *result) {
    return "chaum_origin_tokens_total{key=\"" + svc::to_hex(maker.key().id()) + "\",type=\"" +
           svc::token_type_label(maker.type()) + "\",result=\"" + result + "\"}";
}

// A fresh private key of |type| in a key file of the daemons' form, mode
// 0600, at |path|.
void write_fresh_key(pp::token_type type, const std::string &path) {
    // An ASSERT in this void helper returns from the helper alone. When it is called from SetUp,
    // GoogleTest still skips the test body after such a fatal failure, so no test runs on a key
    // file that was not written.
    const chaum::result<pp::key> key = pp::key::generate(type);
    ASSERT_TRUE(key);
    const chaum::result<chaum::secret_bytes> pem = key.value().private_pem();
    ASSERT_TRUE(pem);
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before its mode changes below. The token-type line comes ahead of the PEM text.
    std::ofstream(path, std::ios::trunc)
        << "token-type: " << svc::token_type_label(static_cast<std::uint16_t>(type)) << "\n"
        << std::string(pem.value().begin(), pem.value().end());
    // Without a perm_options argument the mode is replaced, not extended, so the umask's group and
    // other bits go away. The origin refuses a private key file that others can read.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write);
}

// |token| with bit 0 of byte |at| flipped, as an Authorization value.
std::string flipped(const token_maker &maker, chaum::bytes token, std::size_t at) {
    // The token came in by value, so the caller's copy stays intact and can still be presented
    // later.
    token[at] ^= 0x01;
    return maker.authorization(token);
}

// Fixture holding one folder per test with the keys, the store and two extra private keys of the
// same types as the accepted ones. Those extra keys are not in flags(), so their tokens are well
// formed but come from a key the origin does not know.
class OriginPrivateTest : public ::testing::Test {
  protected:
    // The key files come first, since the public file is derived from keys_.blind. The store is
    // created here because the origin opens an existing one.
    void SetUp() override {
        keys_ = write_test_keys(folder_.path());
        blind_public_ = folder_.path() + "/blind.pub.pem";
        write_public_key_file(keys_.blind, blind_public_);
        other_p384_ = folder_.path() + "/other-p384.pem";
        other_ristretto255_ = folder_.path() + "/other-ristretto255.pem";
        write_fresh_key(pp::token_type::voprf_p384, other_p384_);
        write_fresh_key(pp::token_type::voprf_ristretto255, other_ristretto255_);
        create_store(store());
    }
    std::string store() const {
        return folder_.path() + "/spent.db";
    }
    // The origin's flags on both private keys and the 0x0002 public key.
    std::vector<std::string> flags(std::vector<std::string> more = {}) const {
        // The types are given in the order 0x0001, 0x0005, 0x0002, which differs from the order
        // the challenges are expected in. Port 0 lets the system pick a free metrics port, which
        // the tests read back through metrics_address().
        std::vector<std::string> args = {"--threads",
                                         "2",
                                         "--issuer-name",
                                         fields.issuer_name,
                                         "--origin-info",
                                         fields.origin_info,
                                         "--issuer-private-key",
                                         keys_.voprf_p384,
                                         "--issuer-private-key",
                                         keys_.voprf_ristretto255,
                                         "--issuer-key",
                                         blind_public_,
                                         "--store",
                                         store(),
                                         "--metrics-listen",
                                         "127.0.0.1:0"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    temp_folder folder_;
    test_keys keys_;
    std::string blind_public_, other_p384_, other_ristretto255_;
};

// Compares the origin's challenges byte for byte with those the makers compute, then starts a
// second origin limited to one type and checks that both its challenge list and its acceptance
// shrink to that type.
TEST_F(OriginPrivateTest, ChallengesWithTheTokenKeyOfEachType) {
    daemon_process d = origin_process();
    ASSERT_TRUE(d.start(flags())) << d.log();
    const auto answer = fetch(d.address(), get_request("/auth"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 401);
    const auto challenges = pp::parse_www_authenticate(answer->header("WWW-Authenticate"));
    ASSERT_TRUE(challenges);
    // In the order of the types.
    const token_maker p384(keys_.voprf_p384, fields);
    const token_maker blind(keys_.blind, fields);
    const token_maker ristretto255(keys_.voprf_ristretto255, fields);
    const token_maker *makers[] = {&p384, &blind, &ristretto255};
    // The loop below indexes the parsed list by the makers' positions, so a wrong length has to
    // end the test here.
    ASSERT_EQ(challenges.value().size(), std::size(makers));
    for (std::size_t i = 0; i < std::size(makers); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(challenges.value()[i].challenge, makers[i]->challenge());
        // SerializeElement(pkI) under the private types: never the private key.
        EXPECT_EQ(challenges.value()[i].token_key, makers[i]->key().token_key().value());
    }

    daemon_process one_type = origin_process();
    // The flag is added to the full set of keys, so the 0x0001 key is still configured. The
    // refusal below therefore comes from the type filter and not from a missing key.
    ASSERT_TRUE(one_type.start(flags({"--token-type", "0x0005"}))) << one_type.log();
    const auto only = fetch(one_type.address(), get_request("/auth"));
    ASSERT_TRUE(only);
    const auto listed = pp::parse_www_authenticate(only->header("WWW-Authenticate"));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed.value().size(), 1u);
    EXPECT_EQ(listed.value()[0].challenge, ristretto255.challenge());
    token_maker p384_tokens(keys_.voprf_p384, fields);
    const auto refused = fetch(one_type.address(), auth_request(p384_tokens.mint()));
    ASSERT_TRUE(refused);
    expect_answer(*refused, 401, "token type not accepted\n");
}

// For each private type, presents a set of spoiled tokens, then the intact one twice, and finally
// a new one after the key is retired. The order matters: the 200 for the intact token is what
// proves that the refusals before it spent nothing.
TEST_F(OriginPrivateTest, SpendsEachTokenOnceAndRefusesOthers) {
    daemon_process d = origin_process();
    ASSERT_TRUE(d.start(flags())) << d.log();
    struct type_case {
        const char *name;
        std::string key, other_key;
    };
    const type_case types[] = {
        {"0x0001", keys_.voprf_p384, other_p384_},
        {"0x0005", keys_.voprf_ristretto255, other_ristretto255_},
    };
    for (const type_case &t : types) {
        SCOPED_TRACE(t.name);
        token_maker maker(t.key, fields);
        token_maker other_key(t.other_key, fields);
        // Same key but another origin name, so the key id matches and just the challenge digest
        // differs.
        token_maker other_origin(t.key, {"issuer.test", "elsewhere.test", std::nullopt});
        const chaum::bytes good = maker.mint_token();
        // The last byte belongs to the authenticator whatever its length, so the same index rule
        // serves both types although their tokens may differ in size.
        const std::size_t authenticator = good.size() - 1;
        const chaum::bytes cut(good.begin(), good.end() - 1);
        chaum::bytes extended = good;
        extended.push_back(0);
        struct refusal {
            const char *name;
            std::string authorization;
            const char *body;
        };
        // Each body names the check that stopped the token. A flip at byte 2 hits the nonce, right
        // after the two type bytes, so digest and key id still match and the token gets as far as
        // verification. One byte less or more already fails as malformed.
        const refusal refusals[] = {
            {"another_key", other_key.mint(), "token of an unknown key\n"},
            {"another_origin", other_origin.mint(), "token of another challenge\n"},
            {"flipped_nonce", flipped(maker, good, 2), "token does not verify\n"},
            {"flipped_authenticator", flipped(maker, good, authenticator),
             "token does not verify\n"},
            {"cut", maker.authorization(cut), "malformed token\n"},
            {"extended", maker.authorization(extended), "malformed token\n"},
        };
        for (const refusal &r : refusals) {
            SCOPED_TRACE(r.name);
            const auto answer = fetch(d.address(), auth_request(r.authorization));
            ASSERT_TRUE(answer);
            expect_answer(*answer, 401, r.body);
        }
        // None of those spent the good token.
        const auto first = fetch(d.address(), auth_request(maker.authorization(good)));
        ASSERT_TRUE(first);
        expect_answer(*first, 200, "ok\n");
        // These are the same bytes as before, so the only thing that has changed is the store's
        // record of them.
        const auto again = fetch(d.address(), auth_request(maker.authorization(good)));
        ASSERT_TRUE(again);
        expect_answer(*again, 401, "token already spent\n");

        const auto samples = scrape(d.metrics_address());
        EXPECT_EQ(sample(samples, tokens_key(maker, "accepted")), 1);
        EXPECT_EQ(sample(samples, tokens_key(maker, "spent")), 1);
        // another_origin, both flips and both lengths: of the key; another
        // key's token counts as "other".
        EXPECT_EQ(sample(samples, tokens_key(maker, "invalid")), 3);

        // The store holds the tokens under the token key id: once it
        // retires that key, its tokens are refused.
        auto spent = chaum::store::open(store());
        // The test opens the store the running daemon is using; the retirement has to take effect
        // there without a restart or a signal.
        ASSERT_TRUE(spent);
        ASSERT_TRUE(spent.value().retire_key(maker.key().id()));
        // A new token is needed: the earlier one is already spent and could be refused for that
        // reason instead. The next pass uses another key, so this retirement does not touch it.
        const auto retired = fetch(d.address(), auth_request(maker.mint()));
        ASSERT_TRUE(retired);
        expect_answer(*retired, 401, "token of a retired key\n");
    }
}

// Each case starts the origin with one unsuitable key and expects it to exit with an explanation
// of which flag or line would fit.
TEST_F(OriginPrivateTest, RefusesKeysThatCannotVerifyTheirTokensAtStart) {
    const std::string dir = folder_.path();
    const std::string p384_public = dir + "/p384.pub.pem";
    write_public_key_file(keys_.voprf_p384, p384_public);
    const std::string readable = dir + "/readable.pem";
    std::filesystem::copy_file(keys_.voprf_ristretto255, readable);
    // perm_options::add keeps the owner's bits and adds read for others; a plain call would
    // replace the mode and leave the owner without access.
    std::filesystem::permissions(readable, std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    const std::string no_type_line =
        write_key_file(dir, "no-type.pem", "keys/voprf-p384.pem", "# no token-type line\n");
    struct start_case {
        const char *name;
        std::vector<std::string> keys;
        const char *words;
    };
    const start_case cases[] = {
        {"public_key_as_private",
         {"--issuer-private-key", p384_public},
         "a public key: tokens of 0x0001 and 0x0005 verify only with the issuer's private key"},
        {"private_type_public_key",
         {"--issuer-key", p384_public},
         "a key of token type 0x0001, whose tokens verify only with the issuer's private key: "
         "give that with --issuer-private-key"},
        {"private_type_private_key_as_public",
         {"--issuer-key", keys_.voprf_p384},
         "give that with --issuer-private-key"},
        {"rsa_key_as_private",
         {"--issuer-private-key", keys_.blind},
         "a key of token type 0x0002, whose tokens verify with the issuer's public key: give "
         "that with --issuer-key"},
        {"no_token_type_line",
         {"--issuer-private-key", no_type_line},
         "add the line token-type: 0x0001"},
        {"readable_by_others", {"--issuer-private-key", readable}, "a private key others can read"},
    };
    for (const start_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The issuer name and store are valid, so the key is what is left to fail on.
        std::vector<std::string> args = {"--issuer-name", "i", "--store", store()};
        args.insert(args.end(), c.keys.begin(), c.keys.end());
        daemon_process d = origin_process();
        EXPECT_EQ(d.run(args), 78) << d.log();
        EXPECT_NE(d.log().find(c.words), std::string::npos) << d.log();
    }
}

// Replaces the accepted file in place, signals the daemon, and checks that the new key takes over;
// a second reload that fails must leave that key in force.
TEST_F(OriginPrivateTest, RereadsItsPrivateKeyFilesOnSighup) {
    // A copy is used because the test overwrites it, while the maker still signs from the original
    // key file.
    const std::string file = folder_.path() + "/accepted.pem";
    std::filesystem::copy_file(keys_.voprf_p384, file);
    daemon_process d = origin_process();
    ASSERT_TRUE(d.start({"--threads", "2", "--issuer-name", fields.issuer_name, "--origin-info",
                         fields.origin_info, "--issuer-private-key", file, "--store", store()}))
        << d.log();
    token_maker first(keys_.voprf_p384, fields);
    token_maker next(other_p384_, fields);
    EXPECT_EQ(fetch(d.address(), auth_request(first.mint()))->status, 200);
    EXPECT_EQ(fetch(d.address(), auth_request(next.mint()))->status, 401);

    // Without overwrite_existing, copy_file would throw, as the target already exists.
    std::filesystem::copy_file(other_p384_, file,
                               std::filesystem::copy_options::overwrite_existing);
    d.signal(SIGHUP);
    // The signal is handled asynchronously. Waiting for the log line keeps the next tokens from
    // meeting the old key.
    ASSERT_TRUE(d.wait_log("reloaded", 3s)) << d.log();
    EXPECT_EQ(fetch(d.address(), auth_request(next.mint()))->status, 200);
    // The old key's new token is refused, so a reload replaces the set of keys instead of adding
    // to it.
    EXPECT_EQ(fetch(d.address(), auth_request(first.mint()))->status, 401);

    // A key file others can read is refused at SIGHUP too; the key stays.
    std::filesystem::permissions(file, std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    d.signal(SIGHUP);
    ASSERT_TRUE(d.wait_log("reload failed; keeping the previous configuration", 3s)) << d.log();
    EXPECT_NE(d.log().find("a private key others can read"), std::string::npos) << d.log();
    // The file still holds this key, but the reload was refused; the 200 shows the earlier
    // configuration goes on serving.
    EXPECT_EQ(fetch(d.address(), auth_request(next.mint()))->status, 200);
}

} // namespace

} // namespace chaum_test
