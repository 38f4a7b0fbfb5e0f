// public-key: the public part of an issuer key, for users and verifiers.
#include "commands.hpp"
#include "rsa_key.hpp"
#include "tessera_impl.hpp"

namespace chaum_token {
namespace {

struct public_key_options {
    std::string key;
    std::string out;
};

status run_public_key(const public_key_options &o) {
    tessera::pkey_ptr key;
    if (const status rc = read_key(o.key, key); rc != status::ok)
        return rc;
    unsigned char *pem = nullptr;
    const int rc = tessera::write_rsa_pem(key.get(), tessera::pem_form::spki_public, &pem, nullptr);
    if (rc <= 0)
        return report(status::software, o.out, "the key cannot be written", library_message(rc));
    const tessera::bytes_ptr owned(pem);
    return write_file(o.out, byte_view(pem, static_cast<std::size_t>(rc)), public_file);
}

} // namespace

command add_public_key(CLI::App &program) {
    auto o = std::make_shared<public_key_options>();
    CLI::App *app =
        program.add_subcommand("public-key", "write the public part of a key (SPKI PEM)");
    app->add_option("--key", o->key, "a key file")->required();
    app->add_option("--out", o->out, "the public key file, - for standard output")->required();
    return {app, [o] { return run_public_key(*o); }};
}

} // namespace chaum_token
