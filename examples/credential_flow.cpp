// SPDX-License-Identifier: Apache-2.0
// One credential's life through the C++ API: an issuer, a user's wallet and a
// verifier, each with objects of its own, exchanging nothing but bytes. The
// wallet keeps its progress as a saved state between steps.
//
//   example_cpp [bits]      key size, default 2048
#include <chaum/chaum.hpp>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace {

constexpr int default_bits = 2048;
// Enough of each message to tell them apart.
constexpr std::size_t shown_bytes = 12;

void show(const char *who, const char *what, chaum::byte_view data) {
    std::printf("%-9s %-34s %5zu bytes  ", who, what, data.size());
    for (std::size_t i = 0; i < data.size() && i < shown_bytes; i++)
        std::printf("%02x", data[i]);
    std::printf("%s\n", data.size() > shown_bytes ? "..." : "");
}

chaum::byte_view as_bytes(std::string_view text) {
    return {reinterpret_cast<const unsigned char *>(text.data()), text.size()};
}

void report(const char *who, const char *what, const chaum::error &e) {
    std::printf("%-9s %-34s refused: %s (code %d)\n", who, what, e.message, e.code);
}

int fail(const char *step, const chaum::error &e) {
    std::fprintf(stderr, "%s failed: %s (code %d, at %s:%d)\n", step, e.message, e.code,
                 e.file != nullptr ? e.file : "?", e.line);
    return EXIT_FAILURE;
}

// The wallet, step 1: a blinded request on a fresh serial. The request goes
// to the issuer; the saved state (with the unblinder) stays with the user.
struct request_step {
    chaum::bytes request;
    chaum::secret_bytes saved;
};
chaum::result<request_step> wallet_request(std::string_view issuer_public_pem) {
    chaum::result<chaum::rsa_key> key = chaum::rsa_key::from_pem(issuer_public_pem);
    if (!key)
        return key.error();
    chaum::result<chaum::wallet> wallet = chaum::wallet::create(key.value());
    if (!wallet)
        return wallet.error();
    chaum::result<chaum::bytes> request = wallet.value().request();
    if (!request)
        return request.error();
    show("wallet", "serial (kept secret)", wallet.value().serial());
    chaum::result<chaum::secret_bytes> saved = wallet.value().save();
    if (!saved)
        return saved.error();
    return request_step{std::move(request).value(), std::move(saved).value()};
}

// The wallet, step 2: unblinds the signature into a credential, checks it,
// and keeps it in its saved state.
chaum::result<chaum::secret_bytes> wallet_unblind(std::string_view issuer_public_pem,
                                                  chaum::byte_view saved,
                                                  chaum::byte_view signature) {
    chaum::result<chaum::rsa_key> key = chaum::rsa_key::from_pem(issuer_public_pem);
    if (!key)
        return key.error();
    chaum::result<chaum::wallet> wallet = chaum::wallet::load(key.value(), saved);
    if (!wallet)
        return wallet.error();
    if (chaum::result<void> r = wallet.value().unblind(signature); !r)
        return r.error();
    if (chaum::result<void> r = wallet.value().verify(); !r)
        return r.error();
    return wallet.value().save();
}

// The wallet, step 3: the credential message for a verifier.
chaum::result<chaum::bytes> wallet_show(std::string_view issuer_public_pem,
                                        chaum::byte_view saved) {
    chaum::result<chaum::rsa_key> key = chaum::rsa_key::from_pem(issuer_public_pem);
    if (!key)
        return key.error();
    chaum::result<chaum::wallet> wallet = chaum::wallet::load(key.value(), saved);
    if (!wallet)
        return wallet.error();
    return wallet.value().show();
}

// The shop: checks credentials against the issuer's public key and refuses a
// serial it has accepted before. One verifier serves every credential.
class shop {
  public:
    explicit shop(chaum::verifier verifier) : verifier_(std::move(verifier)) {}

    void check(const char *what, chaum::byte_view credential) {
        chaum::result<chaum::bytes> serial = verifier_.verify(credential);
        if (!serial) {
            report("verifier", what, serial.error());
            return;
        }
        if (!spent_.insert(serial.value()).second) {
            std::printf("%-9s %-34s refused: serial already spent\n", "verifier", what);
            return;
        }
        show("verifier", "accepts; the credential's serial", serial.value());
    }

  private:
    chaum::verifier verifier_;
    std::set<chaum::bytes> spent_;
};

} // namespace

int main(int argc, char **argv) {
    const int bits = argc > 1 ? std::atoi(argv[1]) : default_bits;

    // The issuer makes its key once and publishes the public part.
    chaum::result<chaum::rsa_key> issuer_key = chaum::rsa_key::generate(bits);
    if (!issuer_key)
        return fail("key generation", issuer_key.error());
    chaum::result<chaum::issuer> issuer = chaum::issuer::create(issuer_key.value());
    if (!issuer)
        return fail("issuer", issuer.error());
    chaum::result<std::string> public_pem = issuer_key.value().public_pem();
    if (!public_pem)
        return fail("public key export", public_pem.error());
    show("issuer", "publishes its public key (PEM)", as_bytes(public_pem.value()));

    chaum::result<request_step> requested = wallet_request(public_pem.value());
    if (!requested)
        return fail("request", requested.error());
    show("wallet", "sends the blinded request", requested.value().request);
    show("wallet", "keeps its saved state", requested.value().saved);

    chaum::result<chaum::bytes> signature = issuer.value().sign(requested.value().request);
    if (!signature)
        return fail("signing", signature.error());
    show("issuer", "returns the blind signature", signature.value());

    chaum::result<chaum::secret_bytes> saved =
        wallet_unblind(public_pem.value(), requested.value().saved, signature.value());
    if (!saved)
        return fail("unblinding", saved.error());
    show("wallet", "holds the credential (saved)", saved.value());

    chaum::result<chaum::bytes> credential = wallet_show(public_pem.value(), saved.value());
    if (!credential)
        return fail("showing", credential.error());
    show("wallet", "shows the credential", credential.value());

    chaum::result<chaum::rsa_key> verifier_key = chaum::rsa_key::from_pem(public_pem.value());
    if (!verifier_key)
        return fail("verifier key", verifier_key.error());
    chaum::result<chaum::verifier> verifier = chaum::verifier::create(verifier_key.value());
    if (!verifier)
        return fail("verifier", verifier.error());
    shop counter(std::move(verifier).value());
    counter.check("credential", credential.value());
    counter.check("the same credential again", credential.value());
    chaum::bytes forged = credential.value();
    forged.back() ^= 1;
    counter.check("a credential with one bit changed", forged);
    return EXIT_SUCCESS;
}
