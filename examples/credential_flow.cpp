// One credential's life through the C++ API: an issuer, a user and a verifier,
// each with objects of its own, exchanging nothing but bytes. The user keeps
// its progress as a saved state between steps, as a wallet would.
//
//   example_cpp [bits]      key size, default 2048
#include <chaum/chaum.hpp>

#include <cstdio>
#include <cstdlib>
#include <set>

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

void report(const char *who, const char *what, const chaum::error &e) {
    std::printf("%-9s %-34s refused: %s (code %d)\n", who, what, e.message, e.code);
}

int fail(const char *step, const chaum::error &e) {
    std::fprintf(stderr, "%s failed: %s (code %d, first failure at %s:%d)\n", step, e.message,
                 e.code, e.file != nullptr ? e.file : "?", e.line);
    return EXIT_FAILURE;
}

// The user, step 1: a blinded request on a fresh serial. The request goes to
// the issuer; the saved state (with the unblinder) stays with the user.
struct request_step {
    chaum::bytes request;
    chaum::secret_bytes wallet;
};
chaum::result<request_step> user_request(chaum::byte_view issuer_public_pem) {
    chaum::result<chaum::rsa_key> key = chaum::rsa_key::from_pem(issuer_public_pem);
    if (!key)
        return key.error();
    chaum::result<chaum::context> user = chaum::context::create(key.value());
    if (!user)
        return user.error();
    chaum::result<chaum::bytes> request = user.value().request();
    if (!request)
        return request.error();
    show("user", "serial (kept secret)", user.value().serial());
    chaum::result<chaum::secret_bytes> wallet = user.value().save();
    if (!wallet)
        return wallet.error();
    return request_step{std::move(request).value(), std::move(wallet).value()};
}

// The issuer: signs whatever request it accepts; it never sees the serial.
chaum::result<chaum::bytes> issuer_sign(const chaum::rsa_key &issuer_key,
                                        chaum::byte_view request) {
    chaum::result<chaum::context> issuer = chaum::context::create(issuer_key);
    if (!issuer)
        return issuer.error();
    return issuer.value().sign(request);
}

// The user, step 2: unblinds the signature into a credential, checks it, and
// keeps it in the wallet.
chaum::result<chaum::secret_bytes> user_unblind(chaum::byte_view issuer_public_pem,
                                                chaum::byte_view wallet,
                                                chaum::byte_view signature) {
    chaum::result<chaum::rsa_key> key = chaum::rsa_key::from_pem(issuer_public_pem);
    if (!key)
        return key.error();
    chaum::result<chaum::context> user = chaum::context::create(key.value());
    if (!user)
        return user.error();
    if (chaum::result<void> r = user.value().load(wallet); !r)
        return r.error();
    if (chaum::result<void> r = user.value().unblind(signature); !r)
        return r.error();
    if (chaum::result<void> r = user.value().verify(); !r)
        return r.error();
    return user.value().save();
}

// The user, step 3: the credential message for a verifier.
chaum::result<chaum::bytes> user_show(chaum::byte_view issuer_public_pem, chaum::byte_view wallet) {
    chaum::result<chaum::rsa_key> key = chaum::rsa_key::from_pem(issuer_public_pem);
    if (!key)
        return key.error();
    chaum::result<chaum::context> user = chaum::context::create(key.value());
    if (!user)
        return user.error();
    if (chaum::result<void> r = user.value().load(wallet); !r)
        return r.error();
    return user.value().show();
}

// The verifier: checks a credential against the issuer's public key and
// refuses a serial it has accepted before. One fresh context per credential,
// since a context adopts the first serial it accepts.
class verifier {
  public:
    explicit verifier(chaum::rsa_key issuer_public) : key_(std::move(issuer_public)) {}

    void check(const char *what, chaum::byte_view credential) {
        chaum::result<chaum::context> ctx = chaum::context::create(key_);
        if (!ctx) {
            report("verifier", what, ctx.error());
            return;
        }
        if (chaum::result<void> r = ctx.value().verify(credential); !r) {
            report("verifier", what, r.error());
            return;
        }
        const chaum::byte_view serial = ctx.value().serial();
        if (!spent_.emplace(serial.begin(), serial.end()).second) {
            std::printf("%-9s %-34s refused: serial already spent\n", "verifier", what);
            return;
        }
        show("verifier", "accepts; the credential's serial", serial);
    }

  private:
    chaum::rsa_key key_;
    std::set<chaum::bytes> spent_;
};

} // namespace

int main(int argc, char **argv) {
    const int bits = argc > 1 ? std::atoi(argv[1]) : default_bits;

    // The issuer makes its key once and publishes the public part.
    chaum::result<chaum::rsa_key> issuer_key = chaum::rsa_key::generate(bits);
    if (!issuer_key)
        return fail("key generation", issuer_key.error());
    chaum::result<chaum::bytes> public_pem = issuer_key.value().public_pem();
    if (!public_pem)
        return fail("public key export", public_pem.error());
    show("issuer", "publishes its public key (PEM)", public_pem.value());

    chaum::result<request_step> requested = user_request(public_pem.value());
    if (!requested)
        return fail("request", requested.error());
    show("user", "sends the blinded request", requested.value().request);
    show("user", "keeps its saved state", requested.value().wallet);

    chaum::result<chaum::bytes> signature =
        issuer_sign(issuer_key.value(), requested.value().request);
    if (!signature)
        return fail("signing", signature.error());
    show("issuer", "returns the blind signature", signature.value());

    chaum::result<chaum::secret_bytes> wallet =
        user_unblind(public_pem.value(), requested.value().wallet, signature.value());
    if (!wallet)
        return fail("unblinding", wallet.error());
    show("user", "holds the credential (saved)", wallet.value());

    chaum::result<chaum::bytes> credential = user_show(public_pem.value(), wallet.value());
    if (!credential)
        return fail("showing", credential.error());
    show("user", "shows the credential", credential.value());

    chaum::result<chaum::rsa_key> verifier_key = chaum::rsa_key::from_pem(public_pem.value());
    if (!verifier_key)
        return fail("verifier key", verifier_key.error());
    verifier shop(std::move(verifier_key).value());
    shop.check("credential", credential.value());
    shop.check("the same credential again", credential.value());
    chaum::bytes forged = credential.value();
    forged.back() ^= 1;
    shop.check("a credential with one bit changed", forged);
    return EXIT_SUCCESS;
}
