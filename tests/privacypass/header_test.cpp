// SPDX-License-Identifier: Apache-2.0
// Header values as real peers send them: a table of WWW-Authenticate and
// Authorization forms (several challenges, other schemes, odd whitespace,
// quoted and unquoted values, padding or none, unknown and duplicated
// parameters, cut base64), each with the entries it must give or the code
// it must be refused with; and base64url itself against the dependency's.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "privacypass.hpp"
#include "privacypass_impl.hpp"
#include "privacypass_support.hpp"

namespace {

namespace pp = chaum::privacypass;
using namespace privacypass_test;

// The string is sized for the padded form first, as the encoder writes straight into it. One byte
// gives four characters ending in two '=', of which the unpadded form keeps two. For empty input
// find_last_not_of returns npos, which wraps to 0 on adding 1, so the erase is harmless.
std::string b64(const bytes &b, bool padded = true) {
    std::string out(privacypass_internal::base64url_len(b.size()), '\0');
    privacypass_internal::base64url_encode(b.data(), b.size(),
                                           reinterpret_cast<unsigned char *>(out.data()));
    if (!padded)
        out.erase(out.find_last_not_of('=') + 1);
    return out;
}

// |text| with every character a quoted-pair.
std::string escaped(const std::string &text) {
    // Doubles the length of the text: ab becomes \a\b. A reader of quoted strings must drop each
    // backslash before it decodes the base64.
    std::string out;
    for (char c : text)
        out += std::string("\\") + c;
    return out;
}

// A TokenChallenge of type 0x0002 whose redemption context has |context_len|
// bytes, which no writer makes for a length other than 0 or 32.
bytes challenge_with_context(std::size_t context_len) {
    const std::string name = "issuer.example";
    // Four bytes for the type and the name's length, the name, one byte for the context's length,
    // the context, and two for the length of the origin info. With the 14-byte name and a context
    // of 16 that is 37 bytes. The fill value 0x11 is left standing as the context.
    bytes out(4 + name.size() + 1 + context_len + 2, 0x11);
    out[1] = 0x02;
    // Clears the high bytes of the type and of the name's length, which the fill had set; both
    // fields are big-endian.
    out[0] = out[2] = 0x00;
    out[3] = static_cast<unsigned char>(name.size());
    std::copy(name.begin(), name.end(), out.begin() + 4);
    // The context's length takes a single byte, so context_len must not exceed 255.
    out[4 + name.size()] = static_cast<unsigned char>(context_len);
    // A zero length for the origin info, so the challenge names no origin and ends here.
    out[out.size() - 2] = out[out.size() - 1] = 0x00;
    return out;
}

// Text with {C}, {K}, {D}, {T} and {E} standing for the base64url of a challenge, a
// key, a second challenge, a token and extensions (padded), {c}, {k} for
// them unpadded, {Q} for the token with every character a quoted-pair, and
// {B} and {L} for challenges with redemption contexts of 16 and 33 bytes.
struct fixtures {
    // The usual challenge, with an empty redemption context, expected in each accepted entry
    // unless a case sets second_is_d.
    bytes challenge = challenge_of(2, "issuer.example", {}, "origin.example");
    bytes short_context = challenge_with_context(16);
    bytes long_context = challenge_with_context(33);
    // Differs from challenge in type, context and origin, so a parser that returned the first
    // challenge twice would be noticed.
    bytes second = challenge_of(0xDA7A, "issuer.example", bytes(32, 7), "");
    // Seven bytes are no complete key, so these tests hold only while the header parser passes
    // token-key on without reading it as a key. Their base64 has 12 characters, the last two '=',
    // so {K} and {k} really differ.
    bytes key = bytes{0x30, 0x82, 0x01, 0x22, 0x30, 0x0d, 0x06};
    bytes token = bytes(PRIVACYPASS_TOKEN_LEN, 0x5A);
    bytes extensions = one_extension(1, {1, 2, 3});

    // Replaces each placeholder of one letter in braces and copies everything else as it is.
    std::string fill(const std::string &form) const {
        std::string out;
        for (std::size_t i = 0; i < form.size(); i++) {
            // The size test comes before form[i + 2] is read, so a brace near the end of the form
            // is copied as plain text.
            if (form[i] != '{' || i + 2 >= form.size() || form[i + 2] != '}') {
                out += form[i];
                continue;
            }
            out += value_of(form[i + 1]);
            // Skips the letter and the closing brace; the loop's own step passes the opening one.
            i += 2;
        }
        return out;
    }
    // {E} is handled by the default, and so is a letter that is not listed: a mistyped placeholder
    // yields the extensions rather than an error.
    std::string value_of(char name) const {
        switch (name) {
        case 'C':
            return b64(challenge);
        case 'c':
            return b64(challenge, false);
        case 'D':
            return b64(second);
        case 'K':
            return b64(key);
        case 'k':
            return b64(key, false);
        case 'T':
            return b64(token);
        case 'Q':
            return escaped(b64(token));
        case 'B':
            return b64(short_context);
        case 'L':
            return b64(long_context);
        default:
            return b64(extensions);
        }
    }
};

// One header value and its outcome. The sign of result decides how the test reads the rest: a
// negative value is the expected error code, and the later fields then go unused.
struct www_case {
    const char *name;
    const char *form;
    int result;                   // the number of entries, or the code
    // -1 stands for a challenge without max-age. A case that succeeds needs as many elements as
    // result says, since the test indexes this list by entry.
    std::vector<long> max_ages{}; // per entry, when the entries count
    bool second_is_d = false;     // the second entry carries D
    // The expected token key is then empty, and the parse still succeeds.
    bool keyless = false;         // the entries name no token key
};

// Refusals rest on small encodings. MIIBI leaves one character of a group, only 6 bits and no
// byte; AB== sets one of the 4 bits that should be zero. AAIA decodes to 00 02 00, ending inside
// the name's length, while AAIAAAAAAA== decodes to seven bytes with a name of length 0, complete
// but invalid. A bad context length only drops its own challenge; the other faults refuse the
// whole value.
const www_case www_cases[] = {
    {"quoted and padded, as RFC 9577 shows it",
     R"(PrivateToken challenge="{C}", token-key="{K}")",
     1,
     {-1}},
    {"unquoted with padding, as privacypass-ts writes it",
     "PrivateToken challenge={C}, token-key={K},max-age=10",
     1,
     {10}},
    {"unquoted without padding", "PrivateToken challenge={c}, token-key={k}", 1, {-1}},
    {"scheme name in lower case", R"(privatetoken challenge="{C}", token-key="{K}")", 1, {-1}},
    {"scheme name in upper case", R"(PRIVATETOKEN challenge="{C}", token-key="{K}")", 1, {-1}},
    {"parameter names in another case",
     R"(PrivateToken Challenge="{C}", TOKEN-KEY="{K}")",
     1,
     {-1}},
    {"parameters in another order",
     R"(PrivateToken max-age="30", token-key="{K}", challenge="{C}")",
     1,
     {30}},
    {"whitespace around '=' and commas",
     "PrivateToken   challenge = \"{C}\" ,token-key=\t\"{K}\"\t,  max-age=5  ",
     1,
     {5}},
    {"empty list elements", R"(, ,PrivateToken challenge="{C}",, token-key="{K}" , ,)", 1, {-1}},
    {"unknown parameters ignored",
     R"(PrivateToken foo=bar, challenge="{C}", token-key="{K}",unknownChallengeAttribute="ignore-me")",
     1,
     {-1}},
    {"other schemes around it",
     R"(Basic realm="x", charset="UTF-8", PrivateToken challenge="{C}", token-key="{K}", Bearer)",
     1,
     {-1}},
    {"another scheme with a token68",
     R"(Negotiate YIIBhwYGKwYBBQUCoIIBezCCAXeg==, PrivateToken challenge="{C}", token-key="{K}")",
     1,
     {-1}},
    {"two PrivateToken challenges",
     R"(PrivateToken challenge="{C}", token-key="{K}", max-age=1, PrivateToken challenge="{D}", token-key="{K}")",
     2,
     {1, -1},
     true},
    {"a quoted-pair inside a value", R"(PrivateToken challenge="{C}", token-key="\{K}")", 1, {-1}},
    {"a duplicated challenge", R"(PrivateToken challenge="{C}", token-key="{K}", challenge="{D}")",
     PRIVACYPASS_ERR_DUPLICATE},
    {"a duplicated max-age",
     R"(PrivateToken challenge="{C}", token-key="{K}", max-age=1, max-age=2)",
     PRIVACYPASS_ERR_DUPLICATE},
    {"a redemption context of 16 bytes ignored, the next challenge taken",
     R"(PrivateToken challenge="{B}", token-key="{K}", PrivateToken challenge="{C}", token-key="{K}")",
     1,
     {-1}},
    {"a redemption context of 33 bytes ignored, after the valid one",
     R"(PrivateToken challenge="{C}", token-key="{K}", max-age=3, PrivateToken challenge="{L}")",
     1,
     {3}},
    {"only challenges with contexts of invalid lengths",
     R"(PrivateToken challenge="{B}", token-key="{K}", PrivateToken challenge="{L}", token-key="{K}")",
     PRIVACYPASS_ERR_MISSING},
    {"no token-key: the key comes from elsewhere",
     R"(PrivateToken challenge="{C}")",
     1,
     {-1},
     false,
     true},
    {"no token-key, max-age kept", R"(PrivateToken max-age=9, challenge={c})", 1, {9}, false, true},
    {"no challenge", R"(PrivateToken token-key="{K}")", PRIVACYPASS_ERR_MISSING},
    {"no PrivateToken challenge", R"(Basic realm="x")", PRIVACYPASS_ERR_MISSING},
    {"an empty value", "  ", PRIVACYPASS_ERR_MISSING},
    {"PrivateToken without parameters", "PrivateToken", PRIVACYPASS_ERR_MISSING},
    {"cut base64: one character of a group", R"(PrivateToken challenge="{C}", token-key="MIIBI")",
     PRIVACYPASS_ERR_BASE64},
    {"base64 with characters of the other alphabet",
     R"(PrivateToken challenge="{C}", token-key="ab+/")", PRIVACYPASS_ERR_BASE64},
    {"base64 with spare bits set", R"(PrivateToken challenge="{C}", token-key="AB==")",
     PRIVACYPASS_ERR_BASE64},
    {"an unterminated quoted string", R"(PrivateToken challenge="{C}, token-key={K})",
     PRIVACYPASS_ERR_HEADER},
    {"a max-age that is no number", R"(PrivateToken challenge="{C}", token-key="{K}", max-age=ten)",
     PRIVACYPASS_ERR_HEADER},
    {"a token68 for PrivateToken", "PrivateToken C", PRIVACYPASS_ERR_HEADER},
    {"a parameter without a value", R"(PrivateToken challenge=, token-key="{K}")",
     PRIVACYPASS_ERR_HEADER},
    {"a challenge that is no TokenChallenge", R"(PrivateToken challenge="AAIA", token-key="{K}")",
     PRIVACYPASS_ERR_CUT},
    {"a challenge without an issuer name, refused rather than skipped",
     R"(PrivateToken challenge="AAIAAAAAAA==", token-key="{K}")", PRIVACYPASS_ERR_FIELD},
};

// Fills each form, parses it through the C++ API and compares either the error code or each entry.
// The value is printed with a failure, as the form alone does not show the bytes sent.
TEST(Headers, WwwAuthenticateForms) {
    const fixtures fx;
    for (const www_case &c : www_cases) {
        SCOPED_TRACE(c.name);
        const std::string value = fx.fill(c.form);
        auto parsed = pp::parse_www_authenticate(value);
        // A refused value ends the case here; the checks below need a parsed list.
        if (c.result < 0) {
            ASSERT_FALSE(parsed) << value;
            EXPECT_EQ(parsed.error().code, c.result) << value;
            continue;
        }
        ASSERT_TRUE(parsed) << value << ": " << parsed.error().message;
        // A challenge skipped on the way leaves no failure site behind.
        EXPECT_EQ(tessera_thread_error(nullptr, nullptr), 0) << value;
        // Must be an assertion that stops the test: the loop below indexes max_ages by the number
        // of entries parsed.
        ASSERT_EQ(parsed.value().size(), static_cast<std::size_t>(c.result));
        for (std::size_t i = 0; i < parsed.value().size(); i++) {
            // Only the entry at index 1 can carry the second challenge; the others are compared
            // with the usual one.
            const bool d = c.second_is_d && i == 1;
            EXPECT_EQ(parsed.value()[i].challenge, d ? fx.second : fx.challenge);
            EXPECT_EQ(parsed.value()[i].token_key, c.keyless ? bytes() : fx.key);
            EXPECT_EQ(parsed.value()[i].max_age, c.max_ages[i]);
        }
    }
}

struct authorization_case {
    const char *name;
    const char *form;
    // Read as in www_case: a positive number of credentials or a negative code.
    int result;
    // Applies to each credential of the value, so a case cannot mix credentials with and without
    // extensions.
    bool with_extensions = false;
};

// In the last case one character follows the token's padded base64. Padded text is a multiple of
// four long, so the extra A starts a group that cannot be completed. The cases with {Q} send twice
// as many characters as the token's base64 has, which tests that the length is judged after the
// backslashes are removed.
const authorization_case authorization_cases[] = {
    {"quoted", R"(PrivateToken token="{T}")", 1},
    {"unquoted with padding", "PrivateToken token={T}", 1},
    {"lower case, with extensions", R"(privatetoken token="{T}", extensions="{E}")", 1, true},
    {"extensions first, odd whitespace", "PrivateToken  extensions = {E} ,\ttoken={T}", 1, true},
    {"two credentials", R"(PrivateToken token="{T}", PrivateToken token={T})", 2},
    {"an unknown parameter", R"(PrivateToken token="{T}", foo="bar")", 1},
    {"another scheme first", R"(Bearer abc.def, PrivateToken token="{T}")", 1},
    {"every character a quoted-pair", R"(PrivateToken token="{Q}")", 1},
    {"every character a quoted-pair, after extensions",
     R"(PrivateToken extensions="{E}", token="{Q}")", 1, true},
    {"no token", R"(PrivateToken extensions="{E}")", PRIVACYPASS_ERR_MISSING},
    {"a duplicated token", R"(PrivateToken token="{T}", token="{T}")", PRIVACYPASS_ERR_DUPLICATE},
    {"duplicated extensions", R"(PrivateToken token="{T}", extensions="{E}", extensions="{E}")",
     PRIVACYPASS_ERR_DUPLICATE},
    {"a cut token", R"(PrivateToken token="{T}A")", PRIVACYPASS_ERR_BASE64},
};

// Works as the test of WWW-Authenticate does, but each credential must carry the same token,
// however it was quoted or ordered.
TEST(Headers, AuthorizationForms) {
    const fixtures fx;
    for (const authorization_case &c : authorization_cases) {
        SCOPED_TRACE(c.name);
        const std::string value = fx.fill(c.form);
        auto parsed = pp::parse_authorization(value);
        if (c.result < 0) {
            ASSERT_FALSE(parsed) << value;
            EXPECT_EQ(parsed.error().code, c.result) << value;
            continue;
        }
        ASSERT_TRUE(parsed) << value << ": " << parsed.error().message;
        ASSERT_EQ(parsed.value().size(), static_cast<std::size_t>(c.result));
        for (const pp::credential &cred : parsed.value()) {
            EXPECT_EQ(cred.token, fx.token);
            // Compares presence first, so extensions that were sent but lost, or made up where
            // none were sent, fail even before their bytes are compared.
            EXPECT_EQ(cred.extensions.has_value(), c.with_extensions);
            if (cred.extensions) {
                EXPECT_EQ(*cred.extensions, fx.extensions);
            }
        }
    }
}

// What we write, we read back; the writer refuses what is no challenge or no
// extensions list.
TEST(Headers, WritersRoundTripAndRefuse) {
    const fixtures fx;
    // One challenge with a max-age and one with -1, meaning none, to take both paths of the
    // writer.
    const std::vector<pp::www_challenge> list = {{fx.challenge, fx.key, 10},
                                                 {fx.second, fx.key, -1}};
    auto text = pp::write_www_authenticate(list);
    ASSERT_TRUE(text);
    // A search that may only start at 0 makes rfind a test of the beginning of the text: it gives
    // 0 or npos.
    EXPECT_EQ(text.value().rfind("PrivateToken challenge=\"", 0), 0u);
    auto back = pp::parse_www_authenticate(text.value());
    ASSERT_TRUE(back);
    ASSERT_EQ(back.value().size(), 2u);
    EXPECT_EQ(back.value()[0].max_age, 10);
    EXPECT_EQ(back.value()[1].challenge, fx.second);

    auto auth = pp::write_authorization(fx.token, fx.extensions);
    ASSERT_TRUE(auth);
    auto cred = pp::parse_authorization(auth.value());
    ASSERT_TRUE(cred);
    EXPECT_EQ(cred.value()[0].token, fx.token);
    EXPECT_EQ(cred.value()[0].extensions, fx.extensions);

    // Two bytes hold the token type and nothing more, so the challenge is cut before the length of
    // its issuer name.
    const std::vector<pp::www_challenge> bad = {{bytes{0, 2}, fx.key, -1}};
    EXPECT_EQ(pp::write_www_authenticate(bad).error().code, PRIVACYPASS_ERR_CUT);
    // The extensions start with a length of 5 but no bytes follow it, so the list is cut.
    EXPECT_EQ(pp::write_authorization(fx.token, bytes{0, 5}).error().code, PRIVACYPASS_ERR_CUT);
}

TEST(Headers, LimitsAndKinds) {
    privacypass_header *h = nullptr;
    // One character over the limit, the smallest size that must be refused.
    const std::string huge(PRIVACYPASS_HEADER_MAX_LEN + 1, 'a');
    EXPECT_EQ(
        privacypass_header_parse(&h, PRIVACYPASS_HEADER_AUTHORIZATION, huge.data(), huge.size()),
        TESSERA_ERR_TOO_LARGE);
    // 3 is no kind of header the parser knows, and is refused whatever the text.
    EXPECT_EQ(privacypass_header_parse(&h, 3, "x", 1), TESSERA_ERR_INCONSISTENT);
    const fixtures fx;
    const std::string value = fx.fill("PrivateToken token={T}");
    ASSERT_EQ(
        privacypass_header_parse(&h, PRIVACYPASS_HEADER_AUTHORIZATION, value.data(), value.size()),
        1);
    // Owns the header only from here on; the refused calls above handed over nothing to free.
    const header_ptr owned(h);
    privacypass_www_challenge w{};
    privacypass_credential cred{};
    // The header was parsed as Authorization, so asking it for a challenge is a mismatch of kind,
    // reported before any question of the index.
    EXPECT_EQ(privacypass_header_challenge(h, 0, &w), TESSERA_ERR_INCONSISTENT);
    // The value has a single credential, so index 0 is the last valid one and 1 is past the end.
    EXPECT_EQ(privacypass_header_credential(h, 1, &cred), TESSERA_ERR_TOO_LARGE);
    EXPECT_EQ(privacypass_header_credential(h, 0, &cred), 1);
    // Extensions that were not sent show as a null pointer in the C struct.
    EXPECT_EQ(cred.extensions, nullptr);
}

// The code of decoding |text| into a buffer of just the size allowed, or in
// place; *out gets the bytes.
int decode(const std::string &text, bytes *out, bool in_place = false) {
    // For a separate output the buffer has three bytes for every four characters, rounded down: 2
    // unpadded characters allow 1 byte, 4 allow 3. In place the buffer starts as the text itself
    // and is overwritten, which works only while the decoder never writes ahead of what it has
    // read.
    bytes buffer(in_place ? bytes(text.begin(), text.end()) : bytes(text.size() * 3 / 4));
    const char *from = in_place ? reinterpret_cast<const char *>(buffer.data()) : text.data();
    std::size_t n = 0;
    const int rc = privacypass_internal::base64url_decode(from, text.size(), buffer.data(), &n);
    // A refused text leaves an empty result, so nothing partly decoded reaches the caller.
    buffer.resize(rc > 0 ? n : 0);
    *out = buffer;
    return rc;
}

// Every length up to a few turns of the coders' loops: the text is the
// dependency's base64 with the URL-safe alphabet's two characters, it
// decodes back padded, unpadded and in place, and it is refused with any
// character replaced by one outside the alphabet, or with spare bits set.
TEST(Base64url, AgreesWithTheDependencyAndRefusesBadText) {
    constexpr std::size_t longest = 40;
    // Listed in order of value, so a character's index is the 6 bits it stands for, which the test
    // of spare bits relies on.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (std::size_t n = 0; n <= longest; n++) {
        SCOPED_TRACE(n);
        bytes data(n);
        // Bytes that vary with position and length, wrapping at 256: for n = 3 they are 90, 1 and
        // 168.
        for (std::size_t i = 0; i < n; i++)
            data[i] = static_cast<unsigned char>(i * 167 + n * 29 + 3);
        // EVP_EncodeBlock writes a terminating NUL after the text, hence the extra byte. Its
        // return value leaves the NUL out, so the resize drops it again.
        std::string theirs(privacypass_internal::base64url_len(n) + 1, '\0');
        theirs.resize(static_cast<std::size_t>(EVP_EncodeBlock(
            reinterpret_cast<unsigned char *>(theirs.data()), data.data(), static_cast<int>(n))));
        for (char &c : theirs)
            c = c == '+' ? '-' : c == '/' ? '_' : c;
        ASSERT_EQ(b64(data), theirs);
        const std::string unpadded = b64(data, false);
        bytes back;
        for (const std::string &text : {theirs, unpadded}) {
            EXPECT_EQ(decode(text, &back), 1) << text;
            EXPECT_EQ(back, data) << text;
            EXPECT_EQ(decode(text, &back, true), 1) << text;
            EXPECT_EQ(back, data) << text;
        }
        // Tries each position, so both the decoder's main loop and its handling of the last group
        // have to reject a bad character.
        for (std::size_t at = 0; at < unpadded.size(); at++) {
            // '+' and '/' belong to the standard alphabet, not this one. The last two values are
            // negative where char is signed, which would matter to a decoder that looked
            // characters up in a table without converting them.
            for (const char bad : {'+', '/', '=', '\\', '"', '\0', '\x80', '\xff'}) {
                // At the end '=' may be the padding of other bytes.
                if (bad == '=' && at + 2 >= unpadded.size())
                    continue;
                std::string text = unpadded;
                text[at] = bad;
                EXPECT_EQ(decode(text, &back), PRIVACYPASS_ERR_BASE64) << at << " " << bad;
            }
        }
        // Only these lengths have spare bits in the last character: 4 when one byte is left over,
        // 2 when two are.
        if (n % 3 != 0) {
            std::string text = unpadded;
            // The spare bits are zero, so the last character's value is a multiple of 16 or of 4,
            // and the next one sets the lowest spare bit. For n = 1 the byte 32 gives IA, which
            // becomes IB. The largest such value is 60, so the index stays inside the alphabet.
            text.back() = alphabet[alphabet.find(text.back()) + 1];
            EXPECT_EQ(decode(text, &back), PRIVACYPASS_ERR_BASE64) << text;
        }
    }
}

} // namespace
