// SPDX-License-Identifier: Apache-2.0
// Who vouches for a request: the HMAC credential header against an oracle
// of its documented text, its reader, and a table of requests (good, wrong
// secret, expired, replayed for another body, client or attester name,
// missing, malformed) and of forwarded certificates (over TCP, unverified,
// unknown), each with the attester found or the failure.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "attestation.hpp"
#include "common/base64url.hpp"
#include "credential.hpp"
#include "support/keys.hpp"

namespace chaum_issuer {

namespace {

namespace svc = chaum_service;

// The one clock of these tests: credentials are written and judged against this value instead of
// the system time, so an expiry result depends only on the offset a case adds to it.
constexpr std::int64_t now = 1767225600;
const std::string body = "a token request's bytes";
// The SHA-256, in hex, of the DER inside services/attester-cert.pem. The certificate cases and the
// last test depend on the two matching, so a new certificate file needs a new value here.
const std::string fingerprint = "f34ce7b763380c0f83cf743b47184462a6d809f94934ce0455a89303dd4ecb69";

// Gives 32 consecutive byte values from first, so different starts give different secrets: 0
// yields 0 to 31, 7 yields 7 to 38 and 100 yields 100 to 131. The cast wraps past 255.
chaum::secret_bytes secret_of(unsigned char first) {
    chaum::secret_bytes out(32);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(first + i);
    return out;
}

// Two attesters with distinct HMAC secrets and one known by its certificate. The second secret
// lets a case sign with one attester's key under the other's name; the third gives a name that
// exists but has no secret to check.
attester_set trusted() {
    attester_set set;
    attester login;
    login.name = "login";
    login.hmac_secret = secret_of(0);
    attester other;
    other.name = "other";
    other.hmac_secret = secret_of(100);
    attester edge;
    edge.name = "edge";
    edge.proof = attester_proof::certificate;
    // Dereferenced without a check, so fingerprint has to stay a digest that parses.
    edge.certificate_sha256 = *parse_hex_digest(fingerprint);
    set.attesters.push_back(std::move(login));
    set.attesters.push_back(std::move(other));
    set.attesters.push_back(std::move(edge));
    return set;
}

// The documented text and its HMAC, computed here with the dependency's
// own MAC interface.
std::string oracle_mac(const chaum::secret_bytes &secret, const std::string &text) {
    // HMAC-SHA256 gives exactly 32 bytes. EVP_Q_mac returns null on failure, which the expectation
    // catches, and otherwise sets len to the bytes written.
    unsigned char mac[32];
    std::size_t len = 0;
    EXPECT_NE(EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, secret.data(), secret.size(),
                        reinterpret_cast<const unsigned char *>(text.data()), text.size(), mac,
                        sizeof mac, &len),
              nullptr);
    // The expected header carries its MAC without padding. 32 bytes take 43 base64url characters,
    // and a padded encoding adds one '=', which is cut off here; with no '=' found, substr keeps
    // the whole string.
    std::string out = svc::base64url_encode({mac, len});
    return out.substr(0, out.find('='));
}

std::string sha256_hex(const std::string &text) {
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
    return svc::to_hex({digest, len});
}

TEST(AttesterCredential, IsTheHmacOfItsDocumentedText) {
    // Five fields joined by newlines, with none after the last: a version tag, the attester's
    // name, the time in decimal, the client, and the body's digest in hex instead of the body
    // itself. Changing the order or a separator changes the MAC.
    const std::string text =
        "chaum-attester-v1\nlogin\n" + std::to_string(now) + "\nalice\n" + sha256_hex(body);
    EXPECT_EQ(write_credential(secret_of(0), "login", now, "alice", body),
              "name=login; time=" + std::to_string(now) +
                  "; mac=" + oracle_mac(secret_of(0), text));
}

struct parse_case {
    const char *name;
    std::string value;
    bool ok;
};

TEST(AttesterCredential, ReadsTheHeaderAndRefusesAnythingElse) {
    // Cuts the bare MAC out of a written credential by skipping the prefix's length. Only the
    // length of the literal counts, so its time needs as many digits as now has.
    const std::string mac = write_credential(secret_of(0), "login", now, "", body)
                                .substr(std::string("name=login; time=1767225600; mac=").size());
    const std::string t = std::to_string(now);
    // Refused rows are meant to break one rule each. The overlong time is 1 and 18 zeros, 19
    // digits that still fit in 64 bits, so overflow is not what rules it out. The short MAC keeps
    // 39 of 43 characters, which is still well-formed base64url but decodes to 29 bytes instead of
    // 32. The row with '+' drops one character and adds one, so its length stays right and only
    // the alphabet is wrong.
    const parse_case cases[] = {
        {"as_written", "name=login; time=" + t + "; mac=" + mac, true},
        {"any_order", "mac=" + mac + ";time=" + t + " ;  name=login", true},
        {"padded_mac", "name=login; time=" + t + "; mac=" + mac + "=", true},
        {"empty", "", false},
        {"no_mac", "name=login; time=" + t, false},
        {"no_time", "name=login; mac=" + mac, false},
        {"name_twice", "name=login; name=login; time=" + t + "; mac=" + mac, false},
        {"other_member", "name=login; time=" + t + "; mac=" + mac + "; v=1", false},
        {"trailing_separator", "name=login; time=" + t + "; mac=" + mac + ";", false},
        {"signed_time", "name=login; time=+" + t + "; mac=" + mac, false},
        {"negative_time", "name=login; time=-1; mac=" + mac, false},
        {"time_too_long", "name=login; time=1" + std::string(18, '0') + "; mac=" + mac, false},
        {"short_mac", "name=login; time=" + t + "; mac=" + mac.substr(4), false},
        {"mac_of_another_alphabet", "name=login; time=" + t + "; mac=" + mac.substr(1) + "+",
         false},
        {"name_not_an_attester_name", "name=Login; time=" + t + "; mac=" + mac, false},
        {"quoted", "name=\"login\"; time=" + t + "; mac=" + mac, false},
    };
    for (const parse_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<credential> parsed = parse_credential(c.value);
        EXPECT_EQ(parsed.has_value(), c.ok);
        // A failed EXPECT does not end the test, and refused rows hold no credential, so the
        // fields are read only when there is one.
        if (parsed) {
            EXPECT_EQ(parsed->name, "login");
            EXPECT_EQ(parsed->time, now);
        }
    }
}

svc::header_lookup one(const std::string &value) {
    return {svc::header_count::one, value};
}
const svc::header_lookup none{};
// Stands for a header sent more than once; it has no text, as no single value could be chosen.
const svc::header_lookup many{svc::header_count::many, {}};

// nginx's $ssl_client_escaped_cert of the test attester's certificate.
std::string escaped_certificate() {
    const test_support::bytes pem = test_support::read_data_file("services/attester-cert.pem");
    std::string out;
    for (const unsigned char c : pem) {
        // Letters, digits and '-' pass through and other bytes become %XX. The loop variable is
        // unsigned because isalnum is undefined for negative values other than EOF, and a signed
        // byte would also spoil the shift below.
        if (std::isalnum(c) != 0 || c == '-') {
            out += static_cast<char>(c);
            continue;
        }
        static constexpr char digits[] = "0123456789ABCDEF";
        // The high four bits come first, then the low four: a newline, 0x0A, becomes %0A, and a
        // '/', 0x2F, becomes %2F.
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

struct request_case {
    const char *name;
    std::string credential; // "" for none
    // Only the count many has an effect here; with {} the loop decides between none and one from
    // the credential text.
    svc::header_lookup credential_count;
    std::string client; // "" for none
    std::string certificate, verify;
    bool unix_socket;
    attestation_failure failure;
    const char *who; // the attester found, for none
};

TEST(Attestation, FindsTheAttesterOrSaysWhyNot) {
    const attester_set set = trusted();
    // Signs for the client and body given here, which may differ from those the request then
    // carries. That difference is what makes a replay case.
    const auto made = [](unsigned char secret, const char *name, std::int64_t time,
                         const std::string &client, const std::string &over) {
        return write_credential(secret_of(secret), name, time, client, over);
    };
    const std::string good = made(0, "login", now, "alice", body);
    const std::string certificate = escaped_certificate();
    using f = attestation_failure;
    // The time window is 30 s: now - 30 passes, while now - 31 and now + 31 both count as expired.
    // A name is looked up before its MAC can be judged, so "nobody" and the certificate attester
    // "edge" give unknown_attester, while "other" signed with login's secret gives
    // credential_mismatch. In the last row a bad credential comes with a certificate that would
    // pass alone, and the request is still refused: the certificate is no fallback.
    const request_case cases[] = {
        {"good", good, {}, "alice", "", "", false, f::none, "login"},
        {"good_without_client",
         made(0, "login", now, "", body),
         {},
         "",
         "",
         "",
         false,
         f::none,
         "login"},
        {"at_the_lifetime's_edge",
         made(0, "login", now - 30, "alice", body),
         {},
         "alice",
         "",
         "",
         false,
         f::none,
         "login"},
        {"wrong_secret",
         made(7, "login", now, "alice", body),
         {},
         "alice",
         "",
         "",
         false,
         f::credential_mismatch,
         nullptr},
        {"expired",
         made(0, "login", now - 31, "alice", body),
         {},
         "alice",
         "",
         "",
         false,
         f::expired_credential,
         nullptr},
        {"from_the_future",
         made(0, "login", now + 31, "alice", body),
         {},
         "alice",
         "",
         "",
         false,
         f::expired_credential,
         nullptr},
        {"replayed_for_another_body",
         made(0, "login", now, "alice", body + "x"),
         {},
         "alice",
         "",
         "",
         false,
         f::credential_mismatch,
         nullptr},
        {"replayed_for_another_client",
         good,
         {},
         "bob",
         "",
         "",
         false,
         f::credential_mismatch,
         nullptr},
        {"replayed_without_its_client",
         good,
         {},
         "",
         "",
         "",
         false,
         f::credential_mismatch,
         nullptr},
        {"another_attester's_name",
         made(0, "other", now, "alice", body),
         {},
         "alice",
         "",
         "",
         false,
         f::credential_mismatch,
         nullptr},
        {"an_unknown_attester",
         made(0, "nobody", now, "alice", body),
         {},
         "alice",
         "",
         "",
         false,
         f::unknown_attester,
         nullptr},
        {"a_certificate_attester's_name",
         made(0, "edge", now, "alice", body),
         {},
         "alice",
         "",
         "",
         false,
         f::unknown_attester,
         nullptr},
        {"missing", "", {}, "alice", "", "", false, f::no_credential, nullptr},
        {"malformed", "name=login", {}, "alice", "", "", false, f::malformed_credential, nullptr},
        {"twice", "", many, "alice", "", "", false, f::malformed_credential, nullptr},
        {"malformed_client", good, {}, "alice smith", "", "", false, f::malformed_client, nullptr},
        {"certificate_on_a_unix_socket",
         "",
         {},
         "alice",
         certificate,
         "SUCCESS",
         true,
         f::none,
         "edge"},
        {"certificate_over_tcp",
         "",
         {},
         "alice",
         certificate,
         "SUCCESS",
         false,
         f::certificate_over_tcp,
         nullptr},
        {"certificate_unverified",
         "",
         {},
         "alice",
         certificate,
         "FAILED:certificate has expired",
         true,
         f::certificate_unverified,
         nullptr},
        {"certificate_without_verdict",
         "",
         {},
         "alice",
         certificate,
         "",
         true,
         f::certificate_unverified,
         nullptr},
        {"certificate_unknown",
         "",
         {},
         "alice",
         certificate.substr(0, certificate.size() / 2),
         "SUCCESS",
         true,
         f::unknown_certificate,
         nullptr},
        {"certificate_header_empty", "", {}, "alice", "", "NONE", true, f::no_credential, nullptr},
        {"credential_beside_a_certificate",
         made(7, "login", now, "alice", body),
         {},
         "alice",
         certificate,
         "SUCCESS",
         true,
         f::credential_mismatch,
         nullptr},
    };
    for (const request_case &c : cases) {
        SCOPED_TRACE(c.name);
        attestation_input in;
        // many is tested first because its row has an empty credential text and would otherwise be
        // sent as no header at all.
        in.credential = c.credential_count.count == svc::header_count::many ? many
                        : c.credential.empty()                              ? none
                                                                            : one(c.credential);
        in.client = c.client.empty() ? none : one(c.client);
        // The certificate header is left out only when the verdict is empty too. With the verdict
        // NONE it is present but empty, and the expected result is no_credential, not a
        // certificate failure.
        in.certificate = c.certificate.empty() && c.verify.empty() ? none : one(c.certificate);
        in.verify = c.verify.empty() ? none : one(c.verify);
        in.unix_socket = c.unix_socket;
        // The body is the same for each row, so the replay row signs body + "x" instead of sending
        // another one.
        in.body = body;
        const attestation a = attest(in, set, now);
        EXPECT_EQ(a.failure, c.failure);
        // Compares addresses, not names: the result has to point at the attester held in set,
        // which therefore has to outlive it.
        EXPECT_EQ(a.who, c.who == nullptr ? nullptr : set.named(c.who));
        // A refusal has to leave the client empty, even where the request named one, so that an
        // unproven client name is not passed on.
        EXPECT_EQ(a.client, c.who == nullptr ? "" : c.client);
    }
}

TEST(Attestation, NamesACertificateBySha256OfItsDer) {
    const std::optional<certificate_digest> digest = certificate_sha256(escaped_certificate());
    // Stops the test here on failure, since the next line dereferences the digest.
    ASSERT_TRUE(digest);
    EXPECT_EQ(svc::to_hex(*digest), fingerprint);
    // Input that yields no certificate gives no digest instead of the digest of nothing: an empty
    // value, an escape whose digits are not hex, and a PEM opening line with no content after it.
    EXPECT_FALSE(certificate_sha256(""));
    EXPECT_FALSE(certificate_sha256("%zz"));
    EXPECT_FALSE(certificate_sha256("-----BEGIN CERTIFICATE-----"));
}

} // namespace

} // namespace chaum_issuer
