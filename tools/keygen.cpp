// keygen: a fresh issuer key, as a PKCS#8 PEM file only its owner may read.
#include <chaum/chaum.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "commands.hpp"
#include "rsa_key.hpp"
#include "tessera_impl.hpp"

namespace chaum_token {
namespace {

constexpr int default_bits = 2048;

struct keygen_options {
    int bits = default_bits;
    std::string out;
    bool force = false;
};

status generate(int bits, tessera::pkey_ptr &out) {
    RSA *rsa = nullptr;
    const int rc = chaum_generate_key(&rsa, bits);
    if (rc <= 0)
        return report(status::software, "keygen", "no key was made", library_message(rc));
    out.reset(EVP_PKEY_new());
    if (!out || EVP_PKEY_assign_RSA(out.get(), rsa) != 1) {
        chaum_key_free(rsa);
        return report(status::software, "keygen", "no key was made", "out of memory");
    }
    return status::ok;
}

status run_keygen(const keygen_options &o) {
    const char *problem = nullptr;
    if (chaum_key_check_bits(o.bits, &problem) <= 0)
        return report(status::usage, "--bits", "a size no key can have",
                      problem != nullptr ? problem : "");
    if (!o.force) {
        if (const status rc = refuse_existing(o.out); rc != status::ok)
            return rc;
    }
    tessera::pkey_ptr key;
    if (const status rc = generate(o.bits, key); rc != status::ok)
        return rc;
    unsigned char *pem = nullptr;
    int pem_len = 0;
    const int rc =
        tessera::write_rsa_pem(key.get(), tessera::pem_form::pkcs8_private, &pem, &pem_len);
    if (rc <= 0)
        return report(status::software, o.out, "the key cannot be written", library_message(rc));
    const tessera::secret_bytes_ptr owned(pem, {static_cast<std::size_t>(pem_len)});
    return write_file(o.out, byte_view(pem, static_cast<std::size_t>(rc)),
                      {private_file.mode, o.force});
}

} // namespace

command add_keygen(CLI::App &program) {
    auto o = std::make_shared<keygen_options>();
    CLI::App *app = program.add_subcommand("keygen", "make an issuer key (PKCS#8 PEM, mode 0600)");
    app->add_option("--bits", o->bits, "modulus size (default 2048)")
        ->check(CLI::Range(CHAUM_MIN_KEY_BITS, CHAUM_MAX_KEY_BITS));
    app->add_option("--out", o->out, "the key file, - for standard output")->required();
    app->add_flag("--force", o->force, "replace an existing file");
    return {app, [o] { return run_keygen(*o); }};
}

} // namespace chaum_token
