// public-key: the public part of an issuer key, for users and verifiers.
#include <chaum/blindrsa.h>

#include "commands.hpp"

namespace chaum_token {
namespace {

struct public_key_options {
    std::string key;
    std::string out;
    bool force = false;
};

status run_public_key(const public_key_options &o) {
    const output out{o.out, public_mode, o.force, false};
    if (const status rc = check_output(out, {o.key}); rc != status::ok)
        return rc;
    pkey_ptr key;
    if (const status rc = read_key(o.key, key); rc != status::ok)
        return rc;
    std::string why;
    const secret_bytes pem = key_pem(key.get(), BLINDRSA_PEM_SPKI_PUBLIC, why);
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
    add_force_option(app, o->force);
    return {app, [o] { return run_public_key(*o); }};
}

} // namespace chaum_token
