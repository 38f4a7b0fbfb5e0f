// SPDX-License-Identifier: Apache-2.0
// public-key: the public part of an issuer key, for users and verifiers: the
// rsaEncryption SubjectPublicKeyInfo, or a Privacy Pass token key (for the
// VOPRF types their text block of SerializeElement(pkI)).
#include <chaum/blindrsa.h>

#include "commands.hpp"

namespace chaum_token {
namespace {

constexpr const char *spki_format = "spki";
constexpr const char *spki_pss_format = "spki-pss";

struct public_key_options {
    std::string key;
    std::string out;
    bool force = false;
    std::string format = spki_format;
    bool format_given = false;
    scheme_options scheme;
};

// The RSASSA-PSS SubjectPublicKeyInfo of the key under the Privacy Pass
// scheme |scheme| names (privacypass unless it names another), after the
// scheme's key lines, which the origin reads.
status token_key_pem(const public_key_options &o, scheme_options scheme, bytes &pem) {
    if (!scheme.given)
        scheme.name = CHAUM_RECORDS_PRIVACYPASS;
    std::unique_ptr<bound_key> key;
    if (const status rc = load_plain_key(o.key, scheme, key); rc != status::ok)
        return rc;
    // A key of a form of its own has its own text; an RSA token key is the
    // SubjectPublicKeyInfo's PEM.
    const bytes block =
        key->public_text().empty() ? public_pem(key->published()) : key->public_text();
    if (block.empty())
        return report(status::software, o.out, "the key cannot be written");
    const std::string lines = key_lines(scheme.name);
    pem.assign(lines.begin(), lines.end());
    pem.insert(pem.end(), block.begin(), block.end());
    return status::ok;
}

status run_public_key(const public_key_options &o) {
    const output out{o.out, public_mode, o.force, false};
    if (const status rc = check_output(out, {o.key}); rc != status::ok)
        return rc;
    scheme_options scheme = o.scheme;
    if (const status rc = scheme_of_key_file(o.key, scheme, false); rc != status::ok)
        return rc;
    const auto *chosen = scheme.given ? find_scheme(scheme.name) : nullptr;
    if (chosen != nullptr && chosen->own_key_form() && o.format == spki_format && o.format_given)
        return report(status::usage, "--format spki",
                      "a key of " + scheme.name + " has no SubjectPublicKeyInfo",
                      "its public key is its token key (spki-pss, the default)");
    // A Privacy Pass scheme's key is its token key, unless --format says
    // otherwise.
    if (o.format == spki_pss_format || (scheme.given && !o.format_given)) {
        bytes pem;
        if (const status rc = token_key_pem(o, scheme, pem); rc != status::ok)
            return rc;
        return write_file(out, pem, {o.key});
    }
    key_file key;
    if (const status rc = read_key(o.key, key); rc != status::ok)
        return rc;
    std::string why;
    const secret_bytes pem = key_pem(key.key.get(), BLINDRSA_PEM_SPKI_PUBLIC, why);
    if (pem.empty())
        return report(status::software, o.out, "the key cannot be written", why);
    return write_file(out, pem, {o.key});
}

} // namespace

command add_public_key(CLI::App &program) {
    auto o = std::make_shared<public_key_options>();
    CLI::App *app =
        program.add_subcommand("public-key", "write the public part of a key (SPKI PEM)");
    app->add_option("--key", o->key, "a key file")->required();
    app->add_option("--out", o->out, "the public key file, - for standard output")->required();
    app->add_option("--format", o->format,
                    "spki: rsaEncryption (the default for a key of no Privacy Pass scheme); "
                    "spki-pss: the Privacy Pass token key, RSASSA-PSS with the salt of the "
                    "scheme's mode, after the scheme's token-type and mode lines")
        ->check(CLI::IsMember({spki_format, spki_pss_format}))
        ->each([o](const std::string &) { o->format_given = true; });
    add_scheme_option(app, o->scheme,
                      "for spki-pss: privacypass (the default, unless the key file names "
                      "another), privacypass-zero or privacypass-metadata; "
                      "privacypass-voprf-p384 and privacypass-voprf-ristretto255 write their "
                      "token key's text block",
                      true);
    add_force_option(app, o->force);
    return {app, [o] { return run_public_key(*o); }};
}

} // namespace chaum_token
