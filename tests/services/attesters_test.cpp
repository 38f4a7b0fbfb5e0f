// SPDX-License-Identifier: Apache-2.0
// The attester file's reader: a table of files and what each gives or why
// it is refused, secrets never in a message, and files refused by their
// mode with the path and the mode in the message.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "attesters.hpp"
#include "daemon_process.hpp"

namespace chaum_issuer {

namespace {

// base64url of 32 bytes 0x00..0x1f, and of 31 bytes, one too few.
const std::string secret_32 = "AAOUQcKWAjlOICtPVF3QEyQEBmHSUZHGCWpkAhzeDp3";
// Valid base64url of 42 characters where 32 bytes take 43, so a refusal can only be about the
// length.
const std::string secret_31 = "AAOZOkFBMzfKZZdNMG2GVpDILoCIAWHOJVkeMnafVg";
// The same digest as the lower-case one in the both_forms row, written as 32 upper-case pairs with
// colons between them; the reader takes both spellings.
const std::string fingerprint = "F3:4C:E7:B7:63:38:0C:0F:83:CF:74:3B:47:18:44:62:A6:D8:09:F9:49:34:"
                                "CE:04:55:A8:93:03:DD:4E:CB:69";

// |more| is pasted in just before the closing brace, so it must begin with a comma: , "quota":
// {...} gives an entry with a quota. Names are not escaped, so a case can put in a bad one.
std::string hmac_entry(const std::string &name, const std::string &more = "") {
    return R"({"name": ")" + name + R"(", "hmac-secret": ")" + secret_32 + "\"" + more + "}";
}

// |entries| goes in as it is: the caller writes the commas between entries, and an empty string
// gives an empty list.
std::string file_of(const std::string &entries) {
    return R"({"attesters": [)" + entries + "]}";
}

// One row of the table. |why| is looked for anywhere in the message, so a row can name just the
// part that matters to it.
struct file_case {
    const char *name;
    std::string text;
    const char *why; // nullptr: read; else a part of the message
};

// Runs the parser on text alone, with no file or mode involved; load_attesters has a test of its
// own below.
TEST(AttesterFile, ReadsAndRefuses) {
    const std::string quota = R"(, "quota": {"window-seconds": 60, "tokens-per-client": 3})";
    // Each refused row breaks one rule. Entries are numbered from 1 in messages, as "attester 2"
    // for a repeated name shows. An unknown top member is reported even where the list is empty
    // too. The long name has 65 characters, and the window of 31708801 seconds is one second over
    // 367 days.
    const file_case cases[] = {
        {"one_hmac", file_of(hmac_entry("login")), nullptr},
        {"certificate_with_colons",
         file_of(R"({"name": "edge", "certificate-sha256": ")" + fingerprint + "\"}"), nullptr},
        {"both_forms",
         file_of(
             hmac_entry("a") +
             R"(, {"name": "b", "certificate-sha256": "f34ce7b763380c0f83cf743b47184462a6d809f94934ce0455a89303dd4ecb69"})"),
         nullptr},
        {"quota", file_of(hmac_entry("login", quota)), nullptr},
        {"not_json", "attesters: login", "not a JSON object"},
        {"no_list", "{}", "attesters must be a list"},
        {"empty_list", file_of(""), "attesters must be a list"},
        {"unknown_top_member", R"({"attesters": [], "extra": 1})", "unknown member \"extra\""},
        {"misspelt_member", file_of(R"({"name": "a", "hmac-secert": "x"})"),
         "attester 1: unknown member \"hmac-secert\""},
        {"no_name", file_of(R"({"hmac-secret": ")" + secret_32 + "\"}"), "name must be"},
        {"upper_case_name", file_of(hmac_entry("Login")), "name must be"},
        {"long_name", file_of(hmac_entry(std::string(65, 'a'))), "name must be"},
        {"two_names_alike", file_of(hmac_entry("a") + "," + hmac_entry("a")),
         "attester 2: the name a is taken"},
        {"no_proof", file_of(R"({"name": "a"})"), "exactly one of"},
        {"two_proofs",
         file_of(R"({"name": "a", "certificate-sha256": ")" + fingerprint +
                 R"(", "hmac-secret": ")" + secret_32 + "\"}"),
         "exactly one of"},
        {"short_secret", file_of(R"({"name": "a", "hmac-secret": ")" + secret_31 + "\"}"),
         "hmac-secret must be base64url of 32 to 256 bytes"},
        {"secret_not_base64url", file_of(R"({"name": "a", "hmac-secret": "not base64url!"})"),
         "hmac-secret must be"},
        {"short_fingerprint", file_of(R"({"name": "a", "certificate-sha256": "F3:4C"})"),
         "certificate-sha256 must be 64 hex digits"},
        {"same_certificate_twice",
         file_of(R"({"name": "a", "certificate-sha256": ")" + fingerprint +
                 R"("}, {"name": "b", "certificate-sha256": ")" + fingerprint + "\"}"),
         "the certificate of another attester"},
        {"quota_without_window", file_of(hmac_entry("a", R"(, "quota": {"tokens": 5})")),
         "a quota needs window-seconds"},
        {"quota_without_tokens", file_of(hmac_entry("a", R"(, "quota": {"window-seconds": 5})")),
         "a quota needs tokens"},
        {"quota_zero_tokens",
         file_of(hmac_entry("a", R"(, "quota": {"window-seconds": 5, "tokens": 0})")),
         "tokens must be a whole number from 1"},
        {"quota_negative_window",
         file_of(hmac_entry("a", R"(, "quota": {"window-seconds": -5, "tokens": 1})")),
         "window-seconds must be a whole number"},
        {"quota_window_over_a_year",
         file_of(hmac_entry("a", R"(, "quota": {"window-seconds": 31708801, "tokens": 1})")),
         "window-seconds must be a whole number"},
        {"quota_misspelt", file_of(hmac_entry("a", R"(, "quota": {"window": 5, "tokens": 1})")),
         "unknown member \"window\""},
    };
    for (const file_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that one row's message cannot satisfy the check of the next.
        std::string why;
        const std::optional<attester_set> set = parse_attesters(c.text, why);
        if (c.why == nullptr) {
            EXPECT_TRUE(set) << why;
            continue;
        }
        // ASSERT leaves the whole test, so the rows after a file that was wrongly accepted are not
        // run.
        ASSERT_FALSE(set);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        // Matters for rows whose file holds a good secret and fails for something else, such as
        // two_proofs or two_names_alike: the message must not quote the entry.
        EXPECT_EQ(why.find(secret_32), std::string::npos) << why;
    }
}

// Checks the values that come out of a good file, where the table above asks only whether it was
// read. Login sets all four quota members and edge none, so both ends of the quota are covered.
TEST(AttesterFile, GivesEachAttesterItsProofAndQuota) {
    std::string why;
    const std::optional<attester_set> set = parse_attesters(
        file_of(hmac_entry("login", R"(, "quota": {"window-seconds": 3600, "tokens": 1000,)"
                                    R"( "tokens-per-client": 10, "clients": 50})") +
                R"(, {"name": "edge", "certificate-sha256": ")" + fingerprint + "\"}"),
        why);
    ASSERT_TRUE(set) << why;
    ASSERT_EQ(set->attesters.size(), 2u);
    const attester *login = set->named("login");
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->proof, attester_proof::hmac);
    // The length is asserted first; the loop below then expects byte i to be i, which is how the
    // 32 bytes of the secret were chosen.
    ASSERT_EQ(login->hmac_secret.size(), 32u);
    for (std::size_t i = 0; i < login->hmac_secret.size(); ++i)
        EXPECT_EQ(login->hmac_secret[i], i);
    // The four numbers differ, so a member stored in the wrong field would show.
    EXPECT_EQ(login->quota.window_seconds, 3600u);
    EXPECT_EQ(login->quota.tokens, 1000u);
    EXPECT_EQ(login->quota.tokens_per_client, 10u);
    EXPECT_EQ(login->quota.clients, 50u);

    // The lookup takes the digest as bytes, so the fingerprint with colons is parsed first, by
    // itself.
    const std::optional<certificate_digest> digest = parse_hex_digest(fingerprint);
    ASSERT_TRUE(digest);
    // Pointers are compared: both lookups must lead to the same attester object, not to two equal
    // ones.
    EXPECT_EQ(set->of_certificate(*digest), set->named("edge"));
    // An entry without a quota is a valid one and means no limit.
    EXPECT_FALSE(set->named("edge")->quota.limited());
    EXPECT_EQ(set->named("nobody"), nullptr);
    // An HMAC attester is never found by a certificate.
    EXPECT_EQ(set->of_certificate(certificate_digest{}), nullptr);
}

// Puts one good file through a list of modes, then tries a path that does not exist and one that
// is a folder.
TEST(AttesterFile, IsRefusedWhenOthersMayReadOrChangeIt) {
    const chaum_test::temp_folder folder;
    const std::string path = folder.path() + "/attesters.json";
    // The mode it is created with depends on the umask, but each row sets its own before loading.
    std::ofstream(path) << file_of(hmac_entry("login"));
    struct mode_case {
        mode_t mode;
        const char *why; // nullptr: read
    };
    // Modes are octal. The group may read, as 0640 passes, but not write, as 0660 fails; other
    // users may do neither. 0644 is therefore refused for its last digit, and 0602 shows that
    // writing is caught without reading.
    const mode_case cases[] = {
        {0600, nullptr},
        {0640, nullptr},
        {0400, nullptr},
        {0644, "mode 0644 lets other users read its secrets"},
        {0604, "mode 0604 lets other users read its secrets"},
        {0660, "mode 0660 lets other users change it"},
        {0602, "mode 0602 lets other users change it"},
    };
    for (const mode_case &c : cases) {
        // The trace prints the mode as a decimal number: 0644 appears as 420.
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        std::string why;
        const auto set = load_attesters(path, why);
        if (c.why == nullptr) {
            EXPECT_NE(set, nullptr) << why;
            continue;
        }
        EXPECT_EQ(set, nullptr);
        // rfind with position 0 can match only at the start, so the message must begin with the
        // path, then a colon and the reason.
        EXPECT_EQ(why.rfind(path + ": " + c.why, 0), 0u) << why;
    }
    std::string why;
    // The message gives the system's own reason for a file that is not there, after the path.
    EXPECT_EQ(load_attesters(folder.path() + "/none.json", why), nullptr);
    EXPECT_NE(why.find("none.json: No such file"), std::string::npos) << why;
    // The folder exists, so it is not the missing-file case again: it is refused for what it is.
    EXPECT_EQ(load_attesters(folder.path(), why), nullptr);
    EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
}

} // namespace

} // namespace chaum_issuer
