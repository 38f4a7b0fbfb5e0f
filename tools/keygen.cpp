// SPDX-License-Identifier: Apache-2.0
// keygen: a fresh issuer key, as a PKCS#8 PEM file only its owner may read
// (a VOPRF key of Privacy Pass as the module's text block).
#include <chaum/blindrsa.h>
#include <chaum/chaum.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "commands.hpp"

namespace chaum_token {
namespace {

// Makes an issuer's RSA key and writes it out as private PEM text. Command-line values land in one
// options record, of which run_keygen takes a copy; it lets the scheme adjust or refuse that copy,
// checks the size, checks the output, and then generates and writes the key. The scheme has to
// come before the size check, because it can turn on safe primes, which have their own set of
// permitted sizes.
constexpr int default_bits = 2048;
// Safe-prime keys have moduli of a multiple of 16 bits.
constexpr int safe_bits_step = 16;

struct keygen_options {
    int bits = default_bits;
    bool bits_given = false;
    std::string out;
    bool force = false;
    bool safe_primes = false;
    scheme_options scheme;
};

// A key of a form of its own has neither a size nor primes to choose.
status check_own_form(const keygen_options &o, const scheme &chosen) {
    const std::string why = "keys of " + std::string(chosen.name()) + " are no RSA keys";
    if (o.bits_given)
        return report(status::usage, "--bits", why);
    if (o.safe_primes)
        return report(status::usage, "--safe-primes", why);
    return status::ok;
}

// What --scheme asks of the key: Privacy Pass keys are 2048-bit, and
// partially blind issuers' keys (RSAPBSSA, Privacy Pass's 0xDA7A) are on
// safe primes.
status apply_scheme(keygen_options &o) {
    if (!o.scheme.given)
        return status::ok;
    const scheme *chosen = find_scheme(o.scheme.name);
    if (chosen == nullptr)
        return report(status::usage, "--scheme", "unknown scheme", o.scheme.name);
    if (chosen->own_key_form())
        return check_own_form(o, *chosen);
    const key_rules rules = chosen->keys();
    if (rules.bits != 0 && o.bits != rules.bits)
        return report(status::usage, "--bits",
                      "keys of " + std::string(chosen->name()) + " have " +
                          std::to_string(rules.bits) + " bits");
    o.safe_primes = o.safe_primes || rules.safe_primes;
    return status::ok;
}

status generate(int bits, pkey_ptr &out) {
    RSA *rsa = nullptr;
    const int rc = chaum_generate_key(&rsa, bits);
    if (rc <= 0)
        return report(status::software, "keygen", "no key was made", library_message(rc));
    out.reset(EVP_PKEY_new());
    // EVP_PKEY_assign_RSA takes over rsa only when it returns 1. On the failing paths rsa still
    // belongs to this function and has to be freed here.
    if (!out || EVP_PKEY_assign_RSA(out.get(), rsa) != 1) {
        chaum_key_free(rsa);
        return report(status::software, "keygen", "no key was made", "out of memory");
    }
    return status::ok;
}

// A key on two safe primes, as partially blind RSA's issuers need.
status generate_safe(int bits, pkey_ptr &out) {
    EVP_PKEY *key = nullptr;
    const int rc = blindrsa_generate_key(&key, bits);
    if (rc <= 0)
        return report(status::software, "keygen", "no key was made", blindrsa_error_message(rc));
    out.reset(key);
    return status::ok;
}

status check_bits(const keygen_options &o) {
    if (o.safe_primes) {
        // Within the bounds, 2048 passes as 128 steps of 16, while 2050 leaves a remainder of 2
        // and is refused.
        if (o.bits < BLINDRSA_MIN_BITS || o.bits > BLINDRSA_MAX_GENERATE_BITS ||
            o.bits % safe_bits_step != 0)
            return report(status::usage, "--bits", "a size no safe-prime key can have",
                          "a multiple of 16 from " + std::to_string(BLINDRSA_MIN_BITS) + " to " +
                              std::to_string(BLINDRSA_MAX_GENERATE_BITS));
        return status::ok;
    }
    const char *problem = nullptr;
    if (chaum_key_check_bits(o.bits, &problem) <= 0)
        return report(status::usage, "--bits", "a size no key can have",
                      problem != nullptr ? problem : "");
    return status::ok;
}

// The private key as PEM text: an RSA key in PKCS#8, or the text block of a
// scheme's own key form.
status make_key(const keygen_options &o, secret_bytes &pem) {
    const scheme *chosen = o.scheme.given ? find_scheme(o.scheme.name) : nullptr;
    if (chosen != nullptr && chosen->own_key_form()) {
        const verdict v = chosen->generate_key(pem);
        return v.code == status::ok ? status::ok
                                    : report(v.code, "keygen", "no key was made", v.why);
    }
    pkey_ptr key;
    const status made = o.safe_primes ? generate_safe(o.bits, key) : generate(o.bits, key);
    if (made != status::ok)
        return made;
    std::string why;
    pem = key_pem(key.get(), BLINDRSA_PEM_PKCS8_PRIVATE, why);
    if (pem.empty())
        return report(status::software, o.out, "the key cannot be written", why);
    return status::ok;
}

status run_keygen(keygen_options o) {
    if (const status rc = apply_scheme(o); rc != status::ok)
        return rc;
    const scheme *chosen = o.scheme.given ? find_scheme(o.scheme.name) : nullptr;
    if (chosen == nullptr || !chosen->own_key_form())
        if (const status rc = check_bits(o); rc != status::ok)
            return rc;
    const output out{o.out, private_mode, o.force, true};
    if (const status rc = check_output(out, {}); rc != status::ok)
        return rc;
    secret_bytes pem;
    if (const status rc = make_key(o, pem); rc != status::ok)
        return rc;
    // A Privacy Pass key says its token type and mode, so that the services
    // serve it as the scheme it was made for and retire finds its token key
    // id.
    const std::string lines = o.scheme.given ? key_lines(o.scheme.name) : std::string();
    secret_bytes file(lines.begin(), lines.end());
    file.insert(file.end(), pem.begin(), pem.end());
    return write_file(out, file, {});
}

} // namespace

command add_keygen(CLI::App &program) {
    auto o = std::make_shared<keygen_options>();
    CLI::App *app = program.add_subcommand("keygen", "make an issuer key (PKCS#8 PEM, mode 0600)");
    app->add_option("--bits", o->bits, "modulus size (default 2048)")
        ->check(CLI::Range(CHAUM_MIN_KEY_BITS, CHAUM_MAX_KEY_BITS))
        ->each([o](const std::string &) { o->bits_given = true; });
    app->add_option("--out", o->out, "the key file, - for standard output")->required();
    app->add_flag("--force", o->force, "replace an existing file");
    app->add_flag("--safe-primes", o->safe_primes,
                  "a modulus of two safe primes, for partially blind RSA (RSAPBSSA); slow");
    add_scheme_option(app, o->scheme,
                      "the scheme the key serves: privacypass keys have 2048 bits, "
                      "privacypass-metadata and RSAPBSSA keys safe primes, privacypass-voprf-p384 "
                      "and privacypass-voprf-ristretto255 keys are scalars of their group; a "
                      "Privacy Pass key file starts with its token-type (and mode) lines");
    return {app, [o] { return run_keygen(*o); }};
}

} // namespace chaum_token
