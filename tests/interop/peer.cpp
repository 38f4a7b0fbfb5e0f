// SPDX-License-Identifier: Apache-2.0
// The library's side of the interoperability check: one protocol step per
// run, keys read from PEM files, messages in and out as hex. The node script
// drives it against @cloudflare/blindrsa-ts.
//   blindrsa_peer blind    VARIANT PUBLIC.pem INFO MSG   -> prepared, blinded, state
//   blindrsa_peer sign     VARIANT PRIVATE.pem INFO BLINDED -> blind signature
//   blindrsa_peer finalize VARIANT PUBLIC.pem STATE BLIND_SIG -> signature
//   blindrsa_peer verify   VARIANT PUBLIC.pem INFO PREPARED SIG -> valid | invalid
// Exit status 0 on success (a valid signature), 1 on refusal, 2 on misuse.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <chaum/blindrsa.hpp>

#include "peer_io.hpp"

namespace {

namespace br = chaum::blindrsa;
using chaum::bytes;

using peer_io::exit_misuse;
using peer_io::parse_hex;
using peer_io::print_hex;
using peer_io::refused;

bool variant_named(const char *name, br::variant *out) {
    for (int v = BLINDRSA_RSABSSA_SHA384_PSS_RANDOMIZED;
         v <= BLINDRSA_RSAPBSSA_SHA384_PSSZERO_DETERMINISTIC; v++) {
        if (std::strcmp(blindrsa_variant_name(v), name) == 0) {
            *out = static_cast<br::variant>(v);
            return true;
        }
    }
    return false;
}

chaum::result<br::key> read_key(const char *path) {
    return br::key::from_pem(peer_io::read_file(path));
}

// args: info, msg
int blind(br::variant v, const br::key &key, const bytes &info, const bytes &msg) {
    auto client = br::client::create(key, v);
    if (!client)
        return refused(client.error());
    auto prepared = client.value().prepare(msg);
    if (!prepared)
        return refused(prepared.error());
    auto blinded = client.value().blind(prepared.value(), info);
    if (!blinded)
        return refused(blinded.error());
    auto saved = blinded.value().secret.save();
    if (!saved)
        return refused(saved.error());
    print_hex(prepared.value());
    print_hex(blinded.value().message);
    print_hex(saved.value());
    return 0;
}

int sign(br::variant v, const br::key &key, const bytes &info, const bytes &blinded) {
    auto issuer = br::issuer::create(key, v);
    if (!issuer)
        return refused(issuer.error());
    auto blind_sig = issuer.value().blind_sign(blinded, info);
    if (!blind_sig)
        return refused(blind_sig.error());
    print_hex(blind_sig.value());
    return 0;
}

int finalize(br::variant v, const br::key &key, const bytes &state, const bytes &blind_sig) {
    auto client = br::client::create(key, v);
    if (!client)
        return refused(client.error());
    auto secret = client.value().load(state);
    if (!secret)
        return refused(secret.error());
    auto sig = client.value().finalize(secret.value(), blind_sig);
    if (!sig)
        return refused(sig.error());
    print_hex(sig.value());
    return 0;
}

int verify(br::variant v, const br::key &key, const bytes &info, const bytes &prepared,
           const bytes &sig) {
    auto checked = br::verify(key, v, prepared, sig, info);
    std::printf("%s\n", checked ? "valid" : "invalid");
    return checked ? 0 : refused(checked.error());
}

int usage() {
    std::fprintf(stderr, "usage: blindrsa_peer blind|sign|finalize|verify VARIANT KEY.pem "
                         "HEX...\n");
    return exit_misuse;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 6)
        return usage();
    const std::string command = argv[1];
    br::variant v{};
    if (!variant_named(argv[2], &v))
        return usage();
    auto key = read_key(argv[3]);
    if (!key)
        return refused(key.error());
    std::vector<bytes> hex(static_cast<size_t>(argc - 4));
    for (int i = 4; i < argc; i++)
        if (!parse_hex(argv[i], &hex[static_cast<size_t>(i - 4)]))
            return usage();
    if (command == "blind" && argc == 6)
        return blind(v, key.value(), hex[0], hex[1]);
    if (command == "sign" && argc == 6)
        return sign(v, key.value(), hex[0], hex[1]);
    if (command == "finalize" && argc == 6)
        return finalize(v, key.value(), hex[0], hex[1]);
    if (command == "verify" && argc == 7)
        return verify(v, key.value(), hex[0], hex[1], hex[2]);
    return usage();
}
