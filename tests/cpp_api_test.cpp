// The C++ interface: a whole protocol through its owners with only bytes
// between the parties, and misuse (wrong state, bad or cut bytes, tampered
// credentials) surfacing as results that carry code, message and location.
#include <chaum/chaum.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "support/keys.hpp"

namespace {

using chaum::bytes;

constexpr int digest_len = 20;
constexpr unsigned char pad_lead = 0x01;
constexpr unsigned char pad_fill = 0xFF;
constexpr unsigned char pad_separator = 0x00;
// Bytes of a padded message that are not serial: the lead byte, the separator and the 20-byte
// digest, so 1 + 1 + 20 = 22. The fill is not counted, because it may shrink to nothing.
constexpr int pad_overhead = 22;
constexpr int key_bits = 1024;
constexpr int key_bytes = key_bits / 8;

// A file that cannot be opened gives an empty vector and no error here. The failure shows up in
// load_key, since from_pem refuses empty input.
bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bytes key_pem(int bits) {
    return read_file(test_support::test_data_dir() + "/keys/rsa-" + std::to_string(bits) + ".pem");
}

// The streamed message is evaluated only when the expectation fails, so error() is not called on a
// good result.
chaum::rsa_key load_key(int bits) {
    chaum::result<chaum::rsa_key> key = chaum::rsa_key::from_pem(key_pem(bits));
    EXPECT_TRUE(key.ok()) << key.error().message;
    return std::move(key).value();
}

// The padded serial message, built here independently of the library: 0x01,
// 0xFF run, 0x00, serial, SHA-1 of the serial (|digest_flip| xored into its
// last byte), k bytes in all.
bytes padded_message(const bytes &serial, unsigned char digest_flip = 0) {
    // Starting from all fill bytes means that whatever the later writes leave untouched, between
    // lead and separator, is the 0xFF run.
    bytes m(key_bytes, pad_fill);
    m[0] = pad_lead;
    // The layout is computed from the end. A 20-byte serial starts at 128 - 20 - 20 = 88, its
    // separator is at 87, the fill covers 1 to 86 and the digest starts at 108. The serial may
    // have at most 106 bytes; with 107 the separator would land on the lead byte.
    const size_t serial_at = key_bytes - digest_len - serial.size();
    m[serial_at - 1] = pad_separator;
    std::memcpy(&m[serial_at], serial.data(), serial.size());
    unsigned int len = 0;
    // The digest is written straight into the last 20 bytes of the message and covers the serial
    // alone, not the padding.
    EXPECT_EQ(EVP_Digest(serial.data(), serial.size(), &m[key_bytes - digest_len], &len, EVP_sha1(),
                         nullptr),
              1);
    // The default of 0 changes nothing. A nonzero value spoils the digest while the padding and
    // the serial stay well formed, which isolates the digest check.
    m.back() ^= digest_flip;
    return m;
}

// A number encoding: 2-byte big-endian count, then the magnitude.
bytes number_message(const bytes &magnitude) {
    // A 128-byte magnitude gives the prefix 00 80 and 130 bytes in all; an empty one gives 00 00,
    // the encoding of zero. The count has 16 bits, so the magnitude must stay below 65536 bytes.
    bytes out(2 + magnitude.size());
    out[0] = static_cast<unsigned char>(magnitude.size() >> 8);
    out[1] = static_cast<unsigned char>(magnitude.size());
    std::copy(magnitude.begin(), magnitude.end(), out.begin() + 2);
    return out;
}

// Consecutive byte values, wrapping after 0xFF: serial_of(20, 0x10) is 0x10 to 0x23. Tests pick
// different first bytes to get serials that differ, and the same arguments give the same serial
// each time.
bytes serial_of(size_t len, unsigned char first) {
    bytes serial(len);
    for (size_t i = 0; i < len; i++)
        serial[i] = static_cast<unsigned char>(first + i);
    return serial;
}

// Fails the test (with the error's text) unless |r| is ok.
template <typename R>
void expect_ok(const R &r) {
    // Not fatal, so the calling test goes on after a failure. An error may carry no file, as a
    // credential that does not verify does, hence the "?" in place of a null pointer.
    EXPECT_TRUE(r.ok()) << r.error().message << " at " << (r.error().file ? r.error().file : "?")
                        << ":" << r.error().line;
}

// Expects |r| to have failed with |code|, its message, and a recorded site.
template <typename R>
void expect_error(const R &r, int code) {
    // Fatal only for this helper: it skips the checks below, which need an error to look at, but
    // the calling test continues.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, code);
    // Library codes are negated to index the message table. chaum::not_verified has a message of
    // its own and may come without a site, so tests that expect it compare the fields by hand.
    EXPECT_STREQ(r.error().message, tessera_error_strings[-code]);
    // Only the presence of a site is checked. The record keeps the first failure of the process,
    // so a later failure reports the earlier site and an exact comparison would depend on what ran
    // before.
    EXPECT_NE(r.error().file, nullptr);
    EXPECT_GT(r.error().line, 0);
}

// Gives each test a fresh 1024-bit issuer key and the public key derived from it, plus helpers
// that play the exchange. Tests may therefore move from or otherwise use up the keys without
// affecting one another.
class CppApi : public ::testing::Test {
  protected:
    void SetUp() override {
        issuer_key = load_key(key_bits);
        chaum::result<chaum::rsa_key> pub = issuer_key.public_key();
        // A fatal failure in SetUp keeps the test body from running, so no test starts with an
        // unset public key.
        ASSERT_TRUE(pub.ok());
        public_key = std::move(pub).value();
    }

    // The context borrows the RSA object behind the key, so that object has to outlive the
    // returned context. The fixture's members do so for contexts local to a test.
    static chaum::context party(const chaum::rsa_key &key) {
        chaum::result<chaum::context> ctx = chaum::context::create(key);
        EXPECT_TRUE(ctx.ok());
        return std::move(ctx).value();
    }

    // A user holding a credential on |serial|, and the credential message.
    struct holder {
        chaum::context user;
        bytes credential;
    };
    // Runs the full exchange: the user requests, the issuer signs, the user unblinds and shows.
    // Showing does not use the credential up, so the returned user still holds it and can be saved
    // or verified again.
    holder withdraw(const bytes &serial) {
        chaum::context user = party(public_key);
        chaum::context issuer = party(issuer_key);
        chaum::result<bytes> request = user.request(serial);
        expect_ok(request);
        chaum::result<bytes> signature = issuer.sign(request.value());
        expect_ok(signature);
        expect_ok(user.unblind(signature.value()));
        chaum::result<bytes> credential = user.show();
        expect_ok(credential);
        return {std::move(user), std::move(credential).value()};
    }

    // The issuer's plain signature on a message of its choosing: a credential
    // for any padded message, well formed or not.
    bytes credential_on(const bytes &message) {
        // Signs without any blinding. The issuer applies its private key to the number it is given
        // and does not look at the padding, so the reply already has the form of a shown
        // credential. The leading 0x01 keeps a 128-byte message below the 1024-bit modulus.
        chaum::context issuer = party(issuer_key);
        chaum::result<bytes> signature = issuer.sign(number_message(message));
        expect_ok(signature);
        return signature.value();
    }

    chaum::rsa_key issuer_key;
    chaum::rsa_key public_key;
};

// The user's side passes through three contexts linked only by saved bytes: the first requests,
// the second unblinds and the third shows. This proves that a saved state holds everything the
// next step needs, including what is required to unblind.
TEST_F(CppApi, ProtocolRunsWithOnlyBytesBetweenParties) {
    chaum::context user = party(public_key);
    EXPECT_EQ(user.state(), chaum::state::ready);
    chaum::result<bytes> request = user.request();
    expect_ok(request);
    EXPECT_EQ(user.state(), chaum::state::requested);
    const bytes serial(user.serial().begin(), user.serial().end());
    EXPECT_EQ(serial.size(), static_cast<size_t>(CHAUM_SERIAL_LEN));
    chaum::result<chaum::secret_bytes> requested = user.save();
    expect_ok(requested);

    chaum::context issuer = party(issuer_key);
    chaum::result<bytes> signature = issuer.sign(request.value());
    expect_ok(signature);
    // Signing leaves no trace in the issuer's state, so one issuer context can serve many
    // requests.
    EXPECT_EQ(issuer.state(), chaum::state::ready);

    chaum::context restored = party(public_key);
    expect_ok(restored.load(requested.value()));
    EXPECT_EQ(restored.state(), chaum::state::requested);
    expect_ok(restored.unblind(signature.value()));
    EXPECT_EQ(restored.state(), chaum::state::holds_credential);
    expect_ok(restored.verify());
    chaum::result<chaum::secret_bytes> holding = restored.save();
    expect_ok(holding);

    chaum::context keeper = party(public_key);
    expect_ok(keeper.load(holding.value()));
    expect_ok(keeper.verify());
    chaum::result<bytes> credential = keeper.show();
    expect_ok(credential);

    // Independent oracle: t^e mod n is the padded message on the serial.
    const bytes &t = credential.value();
    // Must come before the read below, which takes 128 bytes after the 2-byte count: 2 + 128 =
    // 130.
    ASSERT_EQ(t.size(), static_cast<size_t>(2 + key_bytes));
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *q = BN_bin2bn(t.data() + 2, key_bytes, nullptr);
    ASSERT_EQ(BN_mod_exp(q, q, RSA_get0_e(public_key.get()), RSA_get0_n(public_key.get()), ctx), 1);
    bytes message(key_bytes);
    // Writing at full width restores leading zero bytes that a BIGNUM does not store, so each
    // position lines up with the expected message. The call returns -1 if the number does not fit.
    ASSERT_EQ(BN_bn2binpad(q, message.data(), key_bytes), key_bytes);
    EXPECT_EQ(message, padded_message(serial));
    BN_free(q);
    BN_CTX_free(ctx);

    // This context has no serial yet, so a successful verify adopts the one found in the
    // credential. That does not count as holding a credential, and the state stays ready.
    chaum::context verifier = party(public_key);
    expect_ok(verifier.verify(credential.value()));
    EXPECT_TRUE(std::ranges::equal(verifier.serial(), serial));
    EXPECT_EQ(verifier.state(), chaum::state::ready);
    expect_ok(issuer.verify(credential.value()));
}

TEST_F(CppApi, GivenSerialsUpToTheKeysLimitAreCertified) {
    chaum::context probe = party(public_key);
    const int longest = probe.max_serial_len();
    // 128 - 22 = 106. At that length the separator directly follows the lead byte and no fill is
    // left.
    EXPECT_EQ(longest, key_bytes - pad_overhead);
    for (const size_t len : {static_cast<size_t>(CHAUM_SERIAL_LEN), static_cast<size_t>(longest)}) {
        SCOPED_TRACE(len);
        const bytes serial = serial_of(len, 0x40);
        holder h = withdraw(serial);
        chaum::context verifier = party(public_key);
        expect_ok(verifier.verify(h.credential));
        EXPECT_TRUE(std::ranges::equal(verifier.serial(), serial));
    }
    // One byte more, 107, is refused before anything changes, so the same context is still ready
    // afterwards.
    expect_error(probe.request(serial_of(static_cast<size_t>(longest) + 1, 0)),
                 TESSERA_ERR_TOO_LARGE);
    EXPECT_EQ(probe.state(), chaum::state::ready);
}

// The C calls read a NULL input as "use the number held"; an empty span must
// reach them as an empty message instead.
TEST_F(CppApi, EmptySpansAreEmptyMessages) {
    chaum::context user = party(public_key);
    chaum::result<bytes> request = user.request(chaum::byte_view{});
    expect_ok(request);
    // Were the empty span passed on as NULL, the context would have drawn a serial of its own and
    // this view would not be empty.
    EXPECT_TRUE(user.serial().empty()) << "an empty serial was replaced by a drawn one";

    chaum::context issuer = party(issuer_key);
    expect_ok(issuer.sign(request.value()));
    expect_error(issuer.sign(bytes{}), TESSERA_ERR_TOO_SMALL);
    // The user has a request outstanding, so the error comes from the input. Without a request,
    // unblind fails with TESSERA_ERR_NULL instead.
    expect_error(user.unblind(bytes{}), TESSERA_ERR_TOO_SMALL);
    chaum::context verifier = party(public_key);
    expect_error(verifier.verify(bytes{}), TESSERA_ERR_TOO_SMALL);
    chaum::context fresh = party(public_key);
    expect_error(fresh.load(bytes{}), TESSERA_ERR_CORRUPT);
    expect_error(chaum::rsa_key::from_pem(bytes{}), TESSERA_ERR_CORRUPT);
}

// Puts a context into the starting state of each row, makes one call that this state does not
// allow, and checks both the code and that the state has not moved.
TEST_F(CppApi, CallsInTheWrongStateFail) {
    enum class start { ready, requested, holding };
    enum class call { request, sign, unblind, show, verify_held, verify_shown, save };
    static const struct {
        const char *name;
        start from;
        call what;
        int code;
    } cases[] = {
        {"second request", start::requested, call::request, TESSERA_ERR_SEQUENCE},
        {"request while holding", start::holding, call::request, TESSERA_ERR_SEQUENCE},
        {"sign on a requested object", start::requested, call::sign, TESSERA_ERR_SEQUENCE},
        {"show before the credential", start::requested, call::show, TESSERA_ERR_SEQUENCE},
        {"show on a ready object", start::ready, call::show, TESSERA_ERR_NULL},
        {"verify own credential while requested", start::requested, call::verify_held,
         TESSERA_ERR_SEQUENCE},
        {"verify a shown credential while requested", start::requested, call::verify_shown,
         TESSERA_ERR_SEQUENCE},
        {"save with nothing to save", start::ready, call::save, TESSERA_ERR_NOTHING_TO_SAVE},
        {"second unblind", start::holding, call::unblind, TESSERA_ERR_NULL},
        {"unblind without a request", start::ready, call::unblind, TESSERA_ERR_NULL},
    };
    // A genuine credential under the same key serves as input to sign, unblind and verify. Being
    // well formed, it leaves the state as the cause of the failure.
    const holder other = withdraw(serial_of(CHAUM_SERIAL_LEN, 0x10));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        holder h = withdraw(serial_of(CHAUM_SERIAL_LEN, 0x20));
        chaum::context ctx = party(public_key);
        if (c.from == start::requested)
            expect_ok(ctx.request());
        // Moving the user in replaces the ready context with one that holds a credential.
        if (c.from == start::holding)
            ctx = std::move(h.user);
        const chaum::state before = ctx.state();
        switch (c.what) {
        case call::request:
            expect_error(ctx.request(), c.code);
            break;
        case call::sign:
            // The context has only a public key, yet the expected code is the one for the wrong
            // state. The state is thus checked before the private key, whose absence gives
            // TESSERA_ERR_NULL on a ready context.
            expect_error(ctx.sign(other.credential), c.code);
            break;
        case call::unblind:
            expect_error(ctx.unblind(other.credential), c.code);
            break;
        case call::show:
            expect_error(ctx.show(), c.code);
            break;
        case call::verify_held:
            expect_error(ctx.verify(), c.code);
            break;
        case call::verify_shown:
            expect_error(ctx.verify(other.credential), c.code);
            break;
        case call::save:
            expect_error(ctx.save(), c.code);
            break;
        }
        // A refused call must leave the context usable where it was, for instance with its request
        // still open.
        EXPECT_EQ(ctx.state(), before);
    }
}

TEST_F(CppApi, BadOrCutBytesFail) {
    enum class call { sign, unblind, verify, load };
    // Counts claim more than follows: 00 04 AA announces four bytes and has one, 01 00 AA
    // announces 256. 00 00 is a complete encoding of zero, so it is read successfully and fails
    // only at the padding. A saved state opens with a state byte: 02 00 10 01 stops after one of
    // 16 bytes, and 03 00 01 05 ends right after its first number.
    static const struct {
        const char *name;
        call what;
        bytes input;
        int code;
    } cases[] = {
        {"request of one byte", call::sign, {0x01}, TESSERA_ERR_TOO_SMALL},
        {"request whose count runs past the end",
         call::sign,
         {0x00, 0x04, 0xAA},
         TESSERA_ERR_TOO_SMALL},
        {"signature whose count runs past the end",
         call::unblind,
         {0x00, 0x80, 0x01},
         TESSERA_ERR_TOO_SMALL},
        {"credential of one byte", call::verify, {0x00}, TESSERA_ERR_TOO_SMALL},
        {"credential whose count runs past the end",
         call::verify,
         {0x01, 0x00, 0xAA},
         TESSERA_ERR_TOO_SMALL},
        {"credential zero", call::verify, {0x00, 0x00}, TESSERA_ERR_BAD_PADDING},
        {"saved state with an unknown state byte", call::load, {0x07}, TESSERA_ERR_CORRUPT},
        {"saved state ready", call::load, {0x01}, TESSERA_ERR_CORRUPT},
        {"saved state cut inside its first number",
         call::load,
         {0x02, 0x00, 0x10, 0x01},
         TESSERA_ERR_CORRUPT},
        {"saved credential without its serial flag",
         call::load,
         {0x03, 0x00, 0x01, 0x05},
         TESSERA_ERR_CORRUPT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Signing needs the private key; with the public one, the missing key could fail the call
        // instead of the input.
        chaum::context ctx = party(c.what == call::sign ? issuer_key : public_key);
        switch (c.what) {
        case call::sign:
            expect_error(ctx.sign(c.input), c.code);
            break;
        case call::unblind:
            // Opens a request first, because unblind on a ready context fails with a different
            // code before the input matters.
            expect_ok(ctx.request());
            expect_error(ctx.unblind(c.input), c.code);
            break;
        case call::verify:
            expect_error(ctx.verify(c.input), c.code);
            break;
        case call::load:
            expect_error(ctx.load(c.input), c.code);
            break;
        }
    }
}

TEST_F(CppApi, EveryCutOfASavedStateIsCorrupt) {
    holder h = withdraw(serial_of(CHAUM_SERIAL_LEN, 0x30));
    chaum::context requested = party(public_key);
    expect_ok(requested.request());
    // Covers both kinds of saved state, one with an open request and one with a credential.
    // Pointers are used so that the contexts are not copied into the list.
    for (const chaum::context *source : {&requested, &h.user}) {
        chaum::result<chaum::secret_bytes> saved = source->save();
        expect_ok(saved);
        // A view into the saved bytes, valid as long as the result above it lives, which is the
        // rest of this pass.
        const chaum::byte_view all(saved.value());
        // Tries each proper prefix. Length 0 is left to the test of empty spans, and the full
        // length must load, as checked after the loop.
        for (size_t len = 1; len < all.size(); len++) {
            SCOPED_TRACE(len);
            chaum::context ctx = party(public_key);
            expect_error(ctx.load(all.first(len)), TESSERA_ERR_CORRUPT);
        }
        // Shows that the uncut bytes are good, so the failures above come from the cuts alone.
        chaum::context whole = party(public_key);
        expect_ok(whole.load(all));
    }
}

TEST_F(CppApi, TamperedOrForeignCredentialsFail) {
    const bytes serial = serial_of(CHAUM_SERIAL_LEN, 0x50);
    const holder h = withdraw(serial);
    bytes flipped = h.credential;
    // Changes t by one. Raising the changed t to e gives an unrelated number, which does not carry
    // the expected padding.
    flipped.back() ^= 0x01;
    // Declared outside the block below because the contexts there borrow it. The shorter modulus
    // also makes the foreign t a small number under the 1024-bit key.
    const chaum::rsa_key other_key = load_key(768);
    bytes foreign;
    {
        chaum::context issuer = party(other_key);
        chaum::context user = party(other_key);
        chaum::result<bytes> request = user.request(serial);
        expect_ok(request);
        chaum::result<bytes> signature = issuer.sign(request.value());
        expect_ok(signature);
        expect_ok(user.unblind(signature.value()));
        foreign = user.show().value();
    }
    // Same serial and intact padding, with one digest bit flipped, so nothing but the digest
    // comparison can reject it.
    const bytes wrong_digest = credential_on(padded_message(serial, 0x01));
    // The digest matches this shorter serial. It also differs from the adopted serial, and the
    // expected code shows that the length is judged before the two serials are compared.
    const bytes short_serial = credential_on(padded_message(serial_of(CHAUM_SERIAL_LEN - 1, 0)));
    const bytes other_serial = withdraw(serial_of(CHAUM_SERIAL_LEN, 0x60)).credential;

    // The serial, the key and the fixed test keys make every t, and so every
    // outcome, deterministic.
    const struct {
        const char *name;
        const bytes *credential;
        int code;
    } cases[] = {
        {"one bit of t flipped", &flipped, TESSERA_ERR_BAD_PADDING},
        {"made under another key", &foreign, TESSERA_ERR_BAD_PADDING},
        {"well padded, digest wrong", &wrong_digest, chaum::not_verified},
        {"serial of 19 bytes", &short_serial, TESSERA_ERR_SERIAL_TOO_SMALL},
        {"valid, other serial", &other_serial, TESSERA_ERR_SERIAL_MISMATCH},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The verifier first adopts the genuine serial, so that a valid
        // credential on another serial is a mismatch.
        chaum::context verifier = party(public_key);
        expect_ok(verifier.verify(h.credential));
        chaum::result<void> r = verifier.verify(*c.credential);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code, c.code);
        // not_verified has no entry in the library's message table, so its text is compared
        // literally.
        if (c.code == chaum::not_verified)
            EXPECT_STREQ(r.error().message, "credential does not verify");
        else
            EXPECT_STREQ(r.error().message, tessera_error_strings[-c.code]);
        // A rejected credential must not replace the serial adopted from the genuine one.
        EXPECT_TRUE(std::ranges::equal(verifier.serial(), serial));
    }
}

// The first-error record is process-wide: these two need a process of their
// own, as ctest gives every test.
#define SKIP_UNLESS_NOTHING_RECORDED()                                                             \
    if (tessera_error_location(nullptr, nullptr) != 0)                                             \
    GTEST_SKIP() << "a failure is recorded already; run this test on its own"

TEST_F(CppApi, ErrorCarriesTheFirstRecordedSite) {
    SKIP_UNLESS_NOTHING_RECORDED();
    chaum::context issuer = party(issuer_key);
    const bytes one_byte = {0x00};
    chaum::result<bytes> first = issuer.sign(one_byte);
    ASSERT_FALSE(first.ok());
    // With nothing recorded before, the site must be that of this very failure, inside the signing
    // code.
    EXPECT_STREQ(first.error().file, "chaum/sign.cpp");
    EXPECT_GT(first.error().line, 0);

    chaum::context ready = party(public_key);
    // Fails for another reason in another call. Code and message belong to this failure, while
    // file and line still point to the first one.
    chaum::result<chaum::secret_bytes> later = ready.save();
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error().code, TESSERA_ERR_NOTHING_TO_SAVE);
    EXPECT_STREQ(later.error().file, first.error().file);
    EXPECT_EQ(later.error().line, first.error().line);
}

TEST_F(CppApi, CredentialThatDoesNotVerifyRecordsNoSite) {
    SKIP_UNLESS_NOTHING_RECORDED();
    const bytes serial = serial_of(CHAUM_SERIAL_LEN, 0x70);
    const bytes wrong_digest = credential_on(padded_message(serial, 0x80));
    chaum::context verifier = party(public_key);
    chaum::result<void> r = verifier.verify(wrong_digest);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, chaum::not_verified);
    EXPECT_EQ(r.error().file, nullptr);
    EXPECT_EQ(r.error().line, 0);
    EXPECT_TRUE(verifier.serial().empty());
}

TEST_F(CppApi, ContextsOwnTheirSerialAcrossReplacements) {
    // A verifier that adopted a serial and then requests holds the requested
    // serial; loading replaces a held serial whatever its length. Leak
    // checkers see the released buffers.
    const bytes adopted_serial = serial_of(CHAUM_SERIAL_LEN, 0x01);
    const holder h = withdraw(adopted_serial);
    chaum::context ctx = party(public_key);
    expect_ok(ctx.verify(h.credential));
    // Five bytes is a valid length for a request, though verify would refuse such a credential as
    // too short. Here it makes the lengths differ when the later load swaps the serial.
    const bytes requested_serial = serial_of(5, 0x90);
    // Allowed because verifying a shown credential left the context ready, even though it now has
    // a serial.
    expect_ok(ctx.request(requested_serial));
    EXPECT_TRUE(std::ranges::equal(ctx.serial(), requested_serial));

    chaum::result<chaum::secret_bytes> saved = h.user.save();
    expect_ok(saved);
    // Loading is accepted while a request is open and discards it: state, serial and credential
    // now all come from the saved bytes.
    expect_ok(ctx.load(saved.value()));
    EXPECT_EQ(ctx.state(), chaum::state::holds_credential);
    EXPECT_TRUE(std::ranges::equal(ctx.serial(), adopted_serial));
    expect_ok(ctx.verify());
}

TEST_F(CppApi, MovedOwnersKeepWorkingAndLeaveEmptyOnes) {
    chaum::context user = party(public_key);
    chaum::result<bytes> request = user.request();
    expect_ok(request);
    chaum::context moved = std::move(user);
    // A moved-from context can still be queried. It reports the empty state and no serial, and its
    // calls return errors.
    EXPECT_EQ(user.state(), chaum::state::empty);
    EXPECT_TRUE(user.serial().empty());
    expect_error(user.show(), TESSERA_ERR_NULL);
    expect_error(user.request(), TESSERA_ERR_NULL);

    // The context borrows the RSA object, which moving its owner keeps.
    chaum::rsa_key issuer_moved = std::move(issuer_key);
    EXPECT_FALSE(issuer_key);
    chaum::context issuer = party(issuer_moved);
    chaum::result<bytes> signature = issuer.sign(request.value());
    expect_ok(signature);
    // The open request moved along with the context; without its secret values the signature could
    // not be unblinded.
    expect_ok(moved.unblind(signature.value()));
    expect_ok(moved.verify());
    // The moved-from key owner is empty, and creating a context from it yields an error result.
    expect_error(chaum::context::create(issuer_key), TESSERA_ERR_NULL);
}

TEST_F(CppApi, KeysRoundTripThroughPem) {
    chaum::result<chaum::secret_bytes> private_pem = issuer_key.private_pem();
    expect_ok(private_pem);
    chaum::result<chaum::rsa_key> reread = chaum::rsa_key::from_pem(private_pem.value());
    expect_ok(reread);
    chaum::result<chaum::secret_bytes> again = reread.value().private_pem();
    expect_ok(again);
    // Writing the reread key again must give identical bytes, which shows that no part of the key
    // was lost on the way.
    EXPECT_EQ(again.value(), private_pem.value());
    chaum::result<bytes> public_pem = issuer_key.public_pem();
    expect_ok(public_pem);
    EXPECT_EQ(public_key.public_pem().value(), public_pem.value());

    // A public key serves users and verifiers but cannot sign or give a
    // private form.
    expect_error(public_key.private_pem(), TESSERA_ERR_NULL);
    chaum::context not_an_issuer = party(public_key);
    // The input is a well-formed number, 00 01 05, and the context is ready, so only the missing
    // private key can make the call fail.
    expect_error(not_an_issuer.sign(number_message(bytes{0x05})), TESSERA_ERR_NULL);
}

TEST(CppApiKeys, GeneratedKeysWorkAndSizesOutsideTheRangeFail) {
    chaum::result<chaum::rsa_key> key = chaum::rsa_key::generate(CHAUM_MIN_KEY_BITS);
    expect_ok(key);
    chaum::result<chaum::context> user = chaum::context::create(key.value());
    expect_ok(user);
    // 338 bits are 43 bytes.
    EXPECT_EQ(user.value().max_serial_len(), 43 - pad_overhead);
    expect_ok(user.value().request());

    // The limits themselves are inclusive: the minimum worked above, and one bit below it or one
    // above the maximum is refused, each with its own code.
    expect_error(chaum::rsa_key::generate(CHAUM_MIN_KEY_BITS - 1), TESSERA_ERR_KEY_TOO_SMALL);
    expect_error(chaum::rsa_key::generate(CHAUM_MAX_KEY_BITS + 1), TESSERA_ERR_TOO_LARGE);
}

} // namespace
