// SPDX-License-Identifier: Apache-2.0
// key-id: the key's id in hex: SHA-256 of its DER SubjectPublicKeyInfo, the
// project's own, or with --privacypass (or a Privacy Pass --scheme) the token
// key id, SHA-256 of its RSASSA-PSS SubjectPublicKeyInfo; a VOPRF key of
// Privacy Pass has only its token key id, SHA-256 of SerializeElement(pkI).
#include <cstdio>

#include "commands.hpp"

namespace chaum_token {
namespace {

struct key_id_options {
    std::string key;
    bool privacypass = false;
    scheme_options scheme;
};

// The scheme of a key file that names one whose keys have a form of their
// own: their one id is the token key id. Empty otherwise, and for a file
// that names none.
status own_form_scheme(const key_id_options &o, scheme_options &out) {
    scheme_options named;
    if (const status rc = scheme_of_key_file(o.key, named, false); rc != status::ok)
        return rc;
    const auto *chosen = named.given ? find_scheme(named.name) : nullptr;
    if (chosen != nullptr && chosen->own_key_form())
        out = named;
    return status::ok;
}

// The id of the key bound to the scheme the options name, else the one
// the key file |named|.
status scheme_key_id(const key_id_options &o, const scheme_options &named, bytes &id) {
    scheme_options options = o.scheme.given ? o.scheme : named;
    if (o.privacypass && !options.given)
        options.name = CHAUM_RECORDS_PRIVACYPASS;
    const scheme *chosen = find_scheme(options.name);
    if (o.privacypass && chosen != nullptr && chosen->token_type() == 0)
        return report(status::usage, "--privacypass",
                      "the scheme " + options.name + " has no Privacy Pass key id");
    std::unique_ptr<bound_key> key;
    if (const status rc = load_plain_key(o.key, options, key); rc != status::ok)
        return rc;
    id = key->id();
    return status::ok;
}

status run_key_id(const key_id_options &o) {
    bytes id;
    scheme_options named;
    if (const status rc = own_form_scheme(o, named); rc != status::ok)
        return rc;
    if (o.privacypass || o.scheme.given || named.given) {
        if (const status rc = scheme_key_id(o, named, id); rc != status::ok)
            return rc;
    } else {
        key_file key;
        if (const status rc = read_key(o.key, key); rc != status::ok)
            return rc;
        id = key_id(key.key.get());
    }
    if (id.empty())
        return report(status::software, o.key, "has no key id");
    std::printf("%s\n", to_hex(id).c_str());
    return status::ok;
}

} // namespace

command add_key_id(CLI::App &program) {
    auto o = std::make_shared<key_id_options>();
    CLI::App *app = program.add_subcommand("key-id", "print a key's id in hex");
    app->add_option("--key", o->key, "a key file, private or public")->required();
    app->add_flag("--privacypass", o->privacypass,
                  "the Privacy Pass token key id (SHA-256 of the token key) instead");
    add_scheme_option(app, o->scheme,
                      "the id under which this scheme's files and store know the key");
    return {app, [o] { return run_key_id(*o); }};
}

} // namespace chaum_token
