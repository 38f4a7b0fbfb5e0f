// SPDX-License-Identifier: Apache-2.0
// The C++ interface: a whole protocol through the role types with only bytes
// between the parties; misuse (wrong state, bad or cut bytes, tampered
// credentials, keys that cannot work) surfacing as results that carry code,
// message and the site of the call's own failure.
#include <chaum/chaum.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "support/keys.hpp"

namespace {

using chaum::bytes;

constexpr int digest_len = 20;
constexpr unsigned char pad_lead = 0x01;
constexpr unsigned char pad_fill = 0xFF;
constexpr unsigned char pad_separator = 0x00;
constexpr int pad_overhead = 22;
constexpr int key_bits = 1024;
constexpr int key_bytes = key_bits / 8;
constexpr unsigned long public_exponent = 65537;

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string key_pem(int bits) {
    return read_file(test_support::test_data_dir() + "/keys/rsa-" + std::to_string(bits) + ".pem");
}

chaum::rsa_key load_key(int bits) {
    chaum::result<chaum::rsa_key> key = chaum::rsa_key::from_pem(key_pem(bits));
    EXPECT_TRUE(key.ok()) << key.error().message;
    return std::move(key).value();
}

// The padded serial message, built here independently of the library: 0x01,
// 0xFF run, 0x00, serial, SHA-1 of the serial (|digest_flip| xored into its
// last byte), k bytes in all.
bytes padded_message(const bytes &serial, unsigned char digest_flip = 0) {
    bytes m(key_bytes, pad_fill);
    m[0] = pad_lead;
    const size_t serial_at = key_bytes - digest_len - serial.size();
    m[serial_at - 1] = pad_separator;
    std::memcpy(&m[serial_at], serial.data(), serial.size());
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(serial.data(), serial.size(), &m[key_bytes - digest_len], &len, EVP_sha1(),
                         nullptr),
              1);
    m.back() ^= digest_flip;
    return m;
}

// A number encoding: 2-byte big-endian count, then the magnitude.
bytes number_message(const bytes &magnitude) {
    bytes out(2 + magnitude.size());
    out[0] = static_cast<unsigned char>(magnitude.size() >> 8);
    out[1] = static_cast<unsigned char>(magnitude.size());
    std::copy(magnitude.begin(), magnitude.end(), out.begin() + 2);
    return out;
}

bytes serial_of(size_t len, unsigned char first) {
    bytes serial(len);
    for (size_t i = 0; i < len; i++)
        serial[i] = static_cast<unsigned char>(first + i);
    return serial;
}

// Fails the test (with the error's text) unless |r| is ok.
template <typename R>
void expect_ok(const R &r) {
    EXPECT_TRUE(r.ok()) << r.error().message << " at " << (r.error().file ? r.error().file : "?")
                        << ":" << r.error().line;
}

// Expects |r| to have failed with |code|, its message, and a recorded site.
template <typename R>
void expect_error(const R &r, int code) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, code);
    EXPECT_STREQ(r.error().message, tessera_error_strings[-code]);
    EXPECT_NE(r.error().file, nullptr);
    EXPECT_GT(r.error().line, 0);
}

// Expects |r| to have failed with |code| and a message containing |words|.
template <typename R>
void expect_refusal(const R &r, int code, const char *words) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, code);
    EXPECT_NE(std::strstr(r.error().message, words), nullptr) << r.error().message;
    EXPECT_NE(r.error().file, nullptr);
}

template <typename T>
T made(chaum::result<T> r) {
    expect_ok(r);
    return std::move(r).value();
}

class CppApi : public ::testing::Test {
  protected:
    void SetUp() override {
        issuer_key = load_key(key_bits);
        public_key = made(issuer_key.public_key());
    }

    chaum::wallet new_wallet() {
        return made(chaum::wallet::create(public_key));
    }
    chaum::issuer new_issuer() {
        return made(chaum::issuer::create(issuer_key));
    }
    chaum::verifier new_verifier() {
        return made(chaum::verifier::create(public_key));
    }

    // A wallet holding a credential on |serial|, and the credential message.
    struct holder {
        chaum::wallet wallet;
        bytes credential;
    };
    holder withdraw(const bytes &serial) {
        chaum::wallet wallet = new_wallet();
        chaum::issuer issuer = new_issuer();
        const bytes request = made(wallet.request(serial));
        const bytes signature = made(issuer.sign(request));
        expect_ok(wallet.unblind(signature));
        bytes credential = made(wallet.show());
        return {std::move(wallet), std::move(credential)};
    }

    // The issuer's plain signature on a message of its choosing: a credential
    // for any padded message, well formed or not.
    bytes credential_on(const bytes &message) {
        return made(new_issuer().sign(number_message(message)));
    }

    chaum::rsa_key issuer_key;
    chaum::rsa_key public_key;
};

TEST_F(CppApi, ProtocolRunsWithOnlyBytesBetweenParties) {
    chaum::wallet wallet = new_wallet();
    EXPECT_EQ(wallet.state(), chaum::state::ready);
    const bytes request = made(wallet.request());
    EXPECT_EQ(wallet.state(), chaum::state::requested);
    const bytes serial(wallet.serial().begin(), wallet.serial().end());
    EXPECT_EQ(serial.size(), static_cast<size_t>(CHAUM_SERIAL_LEN));
    const chaum::secret_bytes requested = made(wallet.save());

    const bytes signature = made(new_issuer().sign(request));

    chaum::wallet restored = made(chaum::wallet::load(public_key, requested));
    EXPECT_EQ(restored.state(), chaum::state::requested);
    expect_ok(restored.unblind(signature));
    EXPECT_EQ(restored.state(), chaum::state::holds_credential);
    expect_ok(restored.verify());
    const chaum::secret_bytes holding = made(restored.save());

    chaum::wallet keeper = made(chaum::wallet::load(public_key, holding));
    expect_ok(keeper.verify());
    const bytes t = made(keeper.show());

    // Independent oracle: t^e mod n is the padded message on the serial.
    ASSERT_EQ(t.size(), static_cast<size_t>(2 + key_bytes));
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *q = BN_bin2bn(t.data() + 2, key_bytes, nullptr);
    ASSERT_EQ(BN_mod_exp(q, q, RSA_get0_e(public_key.get()), RSA_get0_n(public_key.get()), ctx), 1);
    bytes message(key_bytes);
    ASSERT_EQ(BN_bn2binpad(q, message.data(), key_bytes), key_bytes);
    EXPECT_EQ(message, padded_message(serial));
    BN_free(q);
    BN_CTX_free(ctx);

    EXPECT_EQ(made(new_verifier().verify(t)), serial);
    // A verifier on the private key reads only its public part.
    EXPECT_EQ(made(made(chaum::verifier::create(issuer_key)).verify(t)), serial);
}

// A verifier keeps nothing between calls: it accepts any number of valid
// credentials on distinct serials, also the same one twice (refusing that is
// the caller's list of spent serials).
TEST_F(CppApi, OneVerifierChecksManyCredentials) {
    const chaum::verifier verifier = new_verifier();
    for (unsigned char first : {0x10, 0x20, 0x30}) {
        SCOPED_TRACE(static_cast<int>(first));
        const bytes serial = serial_of(CHAUM_SERIAL_LEN, first);
        const holder h = withdraw(serial);
        EXPECT_EQ(made(verifier.verify(h.credential)), serial);
        EXPECT_EQ(made(verifier.verify(h.credential)), serial);
    }
}

TEST_F(CppApi, GivenSerialsUpToTheKeysLimitAreCertified) {
    chaum::wallet probe = new_wallet();
    const int longest = probe.max_serial_len();
    EXPECT_EQ(longest, key_bytes - pad_overhead);
    for (const size_t len : {static_cast<size_t>(CHAUM_SERIAL_LEN), static_cast<size_t>(longest)}) {
        SCOPED_TRACE(len);
        const bytes serial = serial_of(len, 0x40);
        const holder h = withdraw(serial);
        EXPECT_EQ(made(new_verifier().verify(h.credential)), serial);
    }
    expect_error(probe.request(serial_of(static_cast<size_t>(longest) + 1, 0)),
                 TESSERA_ERR_TOO_LARGE);
    EXPECT_EQ(probe.state(), chaum::state::ready);
}

// The C calls read a NULL input as "use the number held"; an empty span must
// reach them as an empty message instead.
TEST_F(CppApi, EmptySpansAreEmptyMessages) {
    chaum::wallet wallet = new_wallet();
    const bytes request = made(wallet.request(chaum::byte_view{}));
    EXPECT_TRUE(wallet.serial().empty()) << "an empty serial was replaced by a drawn one";

    chaum::issuer issuer = new_issuer();
    expect_ok(issuer.sign(request));
    expect_error(issuer.sign(bytes{}), TESSERA_ERR_TOO_SMALL);
    expect_error(wallet.unblind(bytes{}), TESSERA_ERR_TOO_SMALL);
    expect_error(new_verifier().verify(bytes{}), TESSERA_ERR_TOO_SMALL);
    expect_error(chaum::wallet::load(public_key, bytes{}), TESSERA_ERR_CORRUPT);
    expect_refusal(chaum::rsa_key::from_pem(""), TESSERA_ERR_CORRUPT, "no readable PEM key");
}

TEST_F(CppApi, WalletCallsInTheWrongStateFail) {
    enum class start { ready, requested, holding };
    enum class call { request, unblind, show, verify, save };
    static const struct {
        const char *name;
        start from;
        call what;
        int code;
    } cases[] = {
        {"second request", start::requested, call::request, TESSERA_ERR_SEQUENCE},
        {"request while holding", start::holding, call::request, TESSERA_ERR_SEQUENCE},
        {"show before the credential", start::requested, call::show, TESSERA_ERR_SEQUENCE},
        {"show on a ready wallet", start::ready, call::show, TESSERA_ERR_NULL},
        {"verify the credential while requested", start::requested, call::verify,
         TESSERA_ERR_SEQUENCE},
        {"save with nothing to save", start::ready, call::save, TESSERA_ERR_NOTHING_TO_SAVE},
        {"second unblind", start::holding, call::unblind, TESSERA_ERR_NULL},
        {"unblind without a request", start::ready, call::unblind, TESSERA_ERR_NULL},
    };
    const holder other = withdraw(serial_of(CHAUM_SERIAL_LEN, 0x10));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        chaum::wallet wallet = new_wallet();
        if (c.from == start::requested)
            expect_ok(wallet.request());
        if (c.from == start::holding)
            wallet = std::move(withdraw(serial_of(CHAUM_SERIAL_LEN, 0x20)).wallet);
        const chaum::state before = wallet.state();
        switch (c.what) {
        case call::request:
            expect_error(wallet.request(), c.code);
            break;
        case call::unblind:
            expect_error(wallet.unblind(other.credential), c.code);
            break;
        case call::show:
            expect_error(wallet.show(), c.code);
            break;
        case call::verify:
            expect_error(wallet.verify(), c.code);
            break;
        case call::save:
            expect_error(wallet.save(), c.code);
            break;
        }
        EXPECT_EQ(wallet.state(), before);
    }
}

TEST_F(CppApi, BadOrCutBytesFail) {
    enum class call { sign, unblind, verify, load };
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
        switch (c.what) {
        case call::sign:
            expect_error(new_issuer().sign(c.input), c.code);
            break;
        case call::unblind: {
            chaum::wallet wallet = new_wallet();
            expect_ok(wallet.request());
            expect_error(wallet.unblind(c.input), c.code);
            break;
        }
        case call::verify:
            expect_error(new_verifier().verify(c.input), c.code);
            break;
        case call::load:
            expect_error(chaum::wallet::load(public_key, c.input), c.code);
            break;
        }
    }
}

TEST_F(CppApi, EveryCutOfASavedStateIsCorrupt) {
    holder h = withdraw(serial_of(CHAUM_SERIAL_LEN, 0x30));
    chaum::wallet requested = new_wallet();
    expect_ok(requested.request());
    for (const chaum::wallet *source : {&requested, &h.wallet}) {
        const chaum::secret_bytes saved = made(source->save());
        const chaum::byte_view all(saved);
        for (size_t len = 1; len < all.size(); len++) {
            SCOPED_TRACE(len);
            expect_error(chaum::wallet::load(public_key, all.first(len)), TESSERA_ERR_CORRUPT);
        }
        expect_ok(chaum::wallet::load(public_key, all));
    }
}

TEST_F(CppApi, TamperedOrForeignCredentialsFail) {
    const bytes serial = serial_of(CHAUM_SERIAL_LEN, 0x50);
    const holder h = withdraw(serial);
    bytes flipped = h.credential;
    flipped.back() ^= 0x01;
    const chaum::rsa_key other_key = load_key(768);
    bytes foreign;
    {
        chaum::issuer issuer = made(chaum::issuer::create(other_key));
        chaum::wallet wallet = made(chaum::wallet::create(other_key));
        const bytes request = made(wallet.request(serial));
        expect_ok(wallet.unblind(made(issuer.sign(request))));
        foreign = made(wallet.show());
    }
    const bytes wrong_digest = credential_on(padded_message(serial, 0x01));
    const bytes short_serial = credential_on(padded_message(serial_of(CHAUM_SERIAL_LEN - 1, 0)));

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
    };
    const chaum::verifier verifier = new_verifier();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        chaum::result<bytes> r = verifier.verify(*c.credential);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code, c.code);
        if (c.code == chaum::not_verified)
            EXPECT_STREQ(r.error().message, "credential does not verify");
        else
            EXPECT_STREQ(r.error().message, tessera_error_strings[-c.code]);
        // A refusal leaves nothing behind: the genuine one still passes.
        EXPECT_EQ(made(verifier.verify(h.credential)), serial);
    }
}

// The thread's record is cleared at the start of every call, so a later
// failure names its own site; the process-wide first failure stays.
TEST_F(CppApi, EachErrorCarriesTheSiteOfItsOwnCall) {
    const bool first_of_the_process = tessera_error_location(nullptr, nullptr) == 0;
    const chaum::result<bytes> first = new_issuer().sign(bytes{0x00});
    ASSERT_FALSE(first.ok());
    EXPECT_STREQ(first.error().file, "chaum/sign.cpp");
    EXPECT_GT(first.error().line, 0);

    const chaum::result<chaum::secret_bytes> second = new_wallet().save();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().code, TESSERA_ERR_NOTHING_TO_SAVE);
    EXPECT_STREQ(second.error().file, "chaum/state.cpp");
    EXPECT_GT(second.error().line, 0);

    const chaum::result<bytes> again = new_issuer().sign(bytes{0x00});
    ASSERT_FALSE(again.ok());
    EXPECT_STREQ(again.error().file, first.error().file);
    EXPECT_EQ(again.error().line, first.error().line);

    const char *process_file = nullptr;
    int process_line = 0;
    ASSERT_EQ(tessera_error_location(&process_file, &process_line), 1);
    if (first_of_the_process) {
        EXPECT_STREQ(process_file, first.error().file);
        EXPECT_EQ(process_line, first.error().line);
    }
}

TEST_F(CppApi, CredentialThatDoesNotVerifyCarriesNoStaleSite) {
    ASSERT_FALSE(new_wallet().save().ok());
    const bytes serial = serial_of(CHAUM_SERIAL_LEN, 0x70);
    const bytes wrong_digest = credential_on(padded_message(serial, 0x80));
    const chaum::result<bytes> r = new_verifier().verify(wrong_digest);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, chaum::not_verified);
    EXPECT_EQ(r.error().file, nullptr);
    EXPECT_EQ(r.error().line, 0);
}

// Failures at once on two threads: each error names its own thread's site.
TEST_F(CppApi, ErrorsOnTwoThreadsCarryTheirOwnSites) {
    constexpr int rounds = 200;
    const chaum::verifier verifier = new_verifier();
    chaum::issuer issuer = new_issuer();
    int wrong_sites[2] = {0, 0};
    std::thread signing([&] {
        for (int i = 0; i < rounds; i++) {
            const chaum::result<bytes> r = issuer.sign(bytes{0x00});
            if (r.ok() || r.error().file == nullptr ||
                std::strcmp(r.error().file, "chaum/sign.cpp") != 0)
                wrong_sites[0]++;
        }
    });
    std::thread verifying([&] {
        for (int i = 0; i < rounds; i++) {
            const chaum::result<bytes> r = verifier.verify(bytes{0x00, 0x00});
            if (r.ok() || r.error().file == nullptr ||
                std::strcmp(r.error().file, "chaum/padding.cpp") != 0)
                wrong_sites[1]++;
        }
    });
    signing.join();
    verifying.join();
    EXPECT_EQ(wrong_sites[0], 0);
    EXPECT_EQ(wrong_sites[1], 0);
}

TEST_F(CppApi, ValueOfAFailedResultPrintsTheErrorAndAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const chaum::result<chaum::secret_bytes> saved = new_wallet().save();
    ASSERT_FALSE(saved.ok());
    EXPECT_DEATH(static_cast<void>(saved.value()),
                 "chaum: value\\(\\) of a failed result: nothing to save \\(code -13\\) at "
                 "chaum/state\\.cpp:[0-9]+");
    chaum::wallet wallet = new_wallet();
    expect_ok(wallet.request());
    EXPECT_DEATH(wallet.unblind(bytes{0x00}).value(),
                 "argument too small \\(code -7\\) at chaum/unblind\\.cpp:[0-9]+");
    const chaum::result<bytes> unverified =
        new_verifier().verify(credential_on(padded_message(serial_of(CHAUM_SERIAL_LEN, 1), 1)));
    EXPECT_DEATH(static_cast<void>(unverified.value()), "credential does not verify \\(code 0\\)");
}

// A wallet loaded from a credential saved without its serial adopts the
// credential's on verify() and owns that buffer; leak checkers see it go.
TEST_F(CppApi, WalletsOwnTheSerialTheyAdopt) {
    const bytes serial = serial_of(CHAUM_SERIAL_LEN, 0x01);
    const holder h = withdraw(serial);
    // 03, t, flag 00: the credential alone.
    chaum::secret_bytes saved = {CHAUM_HOLDS_CREDENTIAL};
    saved.insert(saved.end(), h.credential.begin(), h.credential.end());
    saved.push_back(0x00);
    chaum::wallet wallet = made(chaum::wallet::load(public_key, saved));
    EXPECT_TRUE(wallet.serial().empty());
    expect_ok(wallet.verify());
    EXPECT_TRUE(std::ranges::equal(wallet.serial(), serial));
    EXPECT_EQ(made(wallet.show()), h.credential);
}

// A saved credential made on another key may hold a number longer than this
// modulus; showing it still gives the whole message.
TEST_F(CppApi, AWalletShowsALoadedNumberLongerThanTheModulus) {
    constexpr size_t longer = key_bytes + 72;
    const bytes message = number_message(bytes(longer, 0x5A));
    // 03, the number, flag 00.
    chaum::secret_bytes saved = {CHAUM_HOLDS_CREDENTIAL};
    saved.insert(saved.end(), message.begin(), message.end());
    saved.push_back(0x00);
    const chaum::wallet wallet = made(chaum::wallet::load(public_key, saved));
    EXPECT_EQ(made(wallet.show()), message);
}

TEST_F(CppApi, RolesKeepTheirKeyAndMovedOnesAreEmpty) {
    // Each role holds a reference to its key: the owners may go first.
    chaum::issuer issuer = new_issuer();
    chaum::wallet wallet = new_wallet();
    const chaum::verifier verifier = new_verifier();
    issuer_key = chaum::rsa_key();
    public_key = chaum::rsa_key();

    const bytes request = made(wallet.request());
    chaum::wallet moved = std::move(wallet);
    EXPECT_EQ(wallet.state(), chaum::state::empty);
    EXPECT_TRUE(wallet.serial().empty());
    expect_error(wallet.show(), TESSERA_ERR_NULL);
    expect_error(wallet.request(), TESSERA_ERR_NULL);

    chaum::issuer moved_issuer = std::move(issuer);
    expect_error(issuer.sign(request), TESSERA_ERR_NULL);
    expect_ok(moved.unblind(made(moved_issuer.sign(request))));
    expect_ok(moved.verify());
    const bytes serial(moved.serial().begin(), moved.serial().end());
    EXPECT_EQ(made(verifier.verify(made(moved.show()))), serial);

    expect_refusal(chaum::issuer::create(issuer_key), TESSERA_ERR_NULL, "no key");
    expect_refusal(chaum::wallet::create(public_key), TESSERA_ERR_NULL, "no key");
    expect_refusal(chaum::verifier::create(public_key), TESSERA_ERR_NULL, "no key");
}

// The key id, computed apart from the library: SHA-256 of the DER that the
// public PEM text carries in base64.
chaum::key_id id_of_public_pem(const std::string &pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), -1), BIO_free);
    char *name = nullptr, *header = nullptr;
    unsigned char *der = nullptr;
    long der_len = 0;
    EXPECT_EQ(PEM_read_bio(in.get(), &name, &header, &der, &der_len), 1);
    EXPECT_STREQ(name, "PUBLIC KEY");
    chaum::key_id id{};
    unsigned int id_len = 0;
    EXPECT_EQ(
        EVP_Digest(der, static_cast<size_t>(der_len), id.data(), &id_len, EVP_sha256(), nullptr),
        1);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(der);
    return id;
}

TEST_F(CppApi, KeysRoundTripThroughPemAndTellTheirSizeAndId) {
    const chaum::secret_string private_pem = made(issuer_key.to_pem());
    EXPECT_EQ(private_pem.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
    const chaum::rsa_key reread = made(chaum::rsa_key::from_pem(private_pem));
    EXPECT_EQ(made(reread.to_pem()), private_pem);
    const std::string public_pem = made(issuer_key.public_pem());
    EXPECT_EQ(public_pem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
    // A public key's own form is its public part.
    const chaum::secret_string public_form = made(public_key.to_pem());
    EXPECT_EQ(std::string(public_form.begin(), public_form.end()), public_pem);

    EXPECT_TRUE(issuer_key.has_private());
    EXPECT_FALSE(public_key.has_private());
    EXPECT_FALSE(chaum::rsa_key().has_private());
    EXPECT_EQ(issuer_key.bits(), key_bits);
    EXPECT_EQ(public_key.bits(), key_bits);
    EXPECT_EQ(chaum::rsa_key().bits(), 0);

    const chaum::key_id id = made(issuer_key.id());
    EXPECT_EQ(id, id_of_public_pem(public_pem));
    EXPECT_EQ(made(public_key.id()), id);
    EXPECT_NE(made(load_key(768).id()), id);
    expect_error(chaum::rsa_key().id(), TESSERA_ERR_NULL);

    // A public key serves wallets and verifiers, never an issuer.
    expect_refusal(chaum::issuer::create(public_key), TESSERA_ERR_KEY_TOO_SMALL,
                   "the key has no private part");
}

// PEM text that holds no usable RSA key, each refusal with words of its own.
TEST(CppApiKeys, PemThatHoldsNoRsaKeyIsRefusedWithItsReason) {
    const std::string private_pem = key_pem(key_bits);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> rsa(nullptr, EVP_PKEY_free);
    {
        std::unique_ptr<BIO, decltype(&BIO_free)> in(
            BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size())), BIO_free);
        rsa.reset(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    }
    ASSERT_NE(rsa, nullptr);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ec(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
    ASSERT_NE(ec, nullptr);
    static const unsigned char passphrase[] = "secret";
    const auto written = test_support::written_to_bio;
    const struct {
        const char *name;
        std::string text;
        const char *words;
    } cases[] = {
        {"text without a key", "not a key\n", "no readable PEM key"},
        {"PEM cut in half", private_pem.substr(0, private_pem.size() / 2), "no readable PEM key"},
        {"encrypted private key", written([&](BIO *b) {
             return PEM_write_bio_PKCS8PrivateKey(b, rsa.get(), EVP_aes_128_cbc(),
                                                  reinterpret_cast<const char *>(passphrase),
                                                  sizeof passphrase - 1, nullptr, nullptr);
         }),
         "encrypted"},
        {"EC key", written([&](BIO *b) {
             return PEM_write_bio_PrivateKey(b, ec.get(), nullptr, nullptr, 0, nullptr, nullptr);
         }),
         "not an RSA key"},
        {"DER bytes", written([&](BIO *b) { return i2d_PrivateKey_bio(b, rsa.get()); }),
         "DER bytes, not PEM text"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expect_refusal(chaum::rsa_key::from_pem(c.text), TESSERA_ERR_CORRUPT, c.words);
    }
}

chaum::rsa_key crafted_key(int bits, unsigned long low, unsigned long e) {
    return chaum::rsa_key(test_support::crafted_public_key(bits, low, e).release());
}

// Its public PEM text, written by the dependency.
std::string public_pem_of(const chaum::rsa_key &key) {
    return test_support::written_to_bio(
        [&](BIO *b) { return PEM_write_bio_RSA_PUBKEY(b, key.get()); });
}

// Keys that cannot work, refused where they enter: PEM reading and every role.
TEST(CppApiKeys, KeysThatCannotWorkAreRefusedAtEveryEntry) {
    static const struct {
        const char *name;
        int bits;
        unsigned long low;
        unsigned long e;
        int code;
        const char *words;
    } cases[] = {
        {"8m+1 bits", 769, 1, public_exponent, TESSERA_ERR_BAD_PADDING, "8m + 1 bits"},
        {"below 338 bits", 336, 1, public_exponent, TESSERA_ERR_KEY_TOO_SMALL,
         "fewer than 338 bits"},
        {"even modulus", 1024, 2, public_exponent, TESSERA_ERR_INCONSISTENT, "modulus is even"},
        {"e = 1", 1024, 1, 1, TESSERA_ERR_INCONSISTENT, "below 3"},
        {"e = 2", 1024, 1, 2, TESSERA_ERR_INCONSISTENT, "below 3"},
        {"e even", 1024, 1, 65536, TESSERA_ERR_INCONSISTENT, "exponent is even"},
        {"e not below n", 1024, 1, 0, TESSERA_ERR_INCONSISTENT, "not below the modulus"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const chaum::rsa_key key = crafted_key(c.bits, c.low, c.e);
        expect_refusal(chaum::rsa_key::from_pem(public_pem_of(key)), c.code, c.words);
        expect_refusal(chaum::issuer::create(key), c.code, c.words);
        expect_refusal(chaum::wallet::create(key), c.code, c.words);
        expect_refusal(chaum::verifier::create(key), c.code, c.words);
    }
    // The fixed key of 769 bits is a real one, refused all the same.
    expect_refusal(chaum::rsa_key::from_pem(key_pem(769)), TESSERA_ERR_BAD_PADDING, "8m + 1");
}

TEST(CppApiKeys, GenerationMakesKeysThatWorkAndRefusesSizesThatCannot) {
    chaum::rsa_key key = made(chaum::rsa_key::generate(CHAUM_MIN_KEY_BITS));
    EXPECT_EQ(key.bits(), CHAUM_MIN_KEY_BITS);
    EXPECT_TRUE(key.has_private());
    chaum::wallet wallet = made(chaum::wallet::create(key));
    // 338 bits are 43 bytes.
    EXPECT_EQ(wallet.max_serial_len(), 43 - pad_overhead);
    const bytes request = made(wallet.request());
    expect_ok(wallet.unblind(made(made(chaum::issuer::create(key)).sign(request))));
    expect_ok(wallet.verify());

    static const struct {
        const char *name;
        int bits;
        int code;
        const char *words;
    } cases[] = {
        {"one bit below the smallest", CHAUM_MIN_KEY_BITS - 1, TESSERA_ERR_KEY_TOO_SMALL,
         "fewer than 338 bits"},
        {"one bit above the largest", CHAUM_MAX_KEY_BITS + 1, TESSERA_ERR_TOO_LARGE,
         "more than 16384 bits"},
        {"769 bits", 769, TESSERA_ERR_BAD_PADDING, "8m + 1 bits"},
        {"2049 bits", 2049, TESSERA_ERR_BAD_PADDING, "8m + 1 bits"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expect_refusal(chaum::rsa_key::generate(c.bits), c.code, c.words);
    }
}

} // namespace
