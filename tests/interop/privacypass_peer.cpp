// SPDX-License-Identifier: Apache-2.0
// The library's side of the Privacy Pass interoperability check: one step
// per run, keys read from files (any form the module reads), bytes in and
// out as hex, header values as text. interop_privacypass.mjs drives it
// against @cloudflare/privacypass-ts.
//   privacypass_peer token-key TYPE MODE KEY                  -> token key, key id
//   privacypass_peer www TYPE MODE KEY CHALLENGE MAX_AGE      -> WWW-Authenticate value
//   privacypass_peer request TYPE MODE KEY CHALLENGE EXT      -> request, state
//   privacypass_peer answer TYPE MODE KEY REQUEST             -> response
//   privacypass_peer finalize TYPE MODE KEY STATE RESPONSE EXT -> token, Authorization value
//   privacypass_peer verify TYPE MODE KEY TOKEN CHALLENGE EXT -> valid, token id
//   privacypass_peer parse-www HEADER                         -> challenge, key, max-age each
//   privacypass_peer parse-auth HEADER                        -> token, extensions each
// TYPE is 2 or da7a, MODE PSS or PSSZERO, EXT the extensions in hex or "-"
// for none. Exit status 0 on success, 1 on refusal (the code on stderr), 2 on
// misuse.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <chaum/privacypass.hpp>

#include "peer_io.hpp"

namespace {

namespace pp = chaum::privacypass;
using chaum::bytes;

using peer_io::exit_misuse;
using peer_io::parse_hex;
using peer_io::print_hex;
using peer_io::refused;
using peer_io::to_hex;

int usage() {
    std::fprintf(stderr, "usage: privacypass_peer COMMAND ARGS... (see the source)\n");
    return exit_misuse;
}

struct setting {
    pp::token_type type;
    pp::mode mode;
};

bool setting_of(const char *type, const char *mode, setting *out) {
    if (std::strcmp(type, "2") == 0)
        out->type = pp::token_type::blind_rsa;
    else if (std::strcmp(type, "da7a") == 0)
        out->type = pp::token_type::partially_blind_rsa;
    else
        return false;
    if (std::strcmp(mode, "PSS") == 0)
        out->mode = pp::mode::pss;
    else if (std::strcmp(mode, "PSSZERO") == 0)
        out->mode = pp::mode::psszero;
    else
        return false;
    return true;
}

chaum::result<pp::key> read_key(const char *path, pp::mode m) {
    return pp::key::read(peer_io::read_file(path), m);
}

// Extensions in hex, or "-" for none.
bool extensions_of(const char *arg, std::optional<bytes> *out) {
    if (std::strcmp(arg, "-") == 0) {
        out->reset();
        return true;
    }
    bytes ext;
    if (!parse_hex(arg, &ext))
        return false;
    *out = ext;
    return true;
}

int token_key(const pp::key &key) {
    auto der = key.token_key();
    if (!der)
        return refused(der.error());
    print_hex(der.value());
    const pp::key_id id = key.id();
    print_hex(id);
    return 0;
}

int www(const setting &s, const pp::key &key, const bytes &challenge, long max_age) {
    auto origin = pp::origin::create(key, s.type);
    if (!origin)
        return refused(origin.error());
    auto value = origin.value().www_authenticate(challenge, max_age);
    if (!value)
        return refused(value.error());
    std::printf("%s\n", value.value().c_str());
    return 0;
}

int request(const setting &s, const pp::key &key, const bytes &challenge,
            const std::optional<bytes> &ext) {
    auto client = pp::client::create(key, s.type);
    if (!client)
        return refused(client.error());
    auto pending =
        ext ? client.value().request(challenge, *ext) : client.value().request(challenge);
    if (!pending)
        return refused(pending.error());
    auto saved = pending.value().state.save();
    if (!saved)
        return refused(saved.error());
    print_hex(pending.value().request);
    print_hex(saved.value());
    return 0;
}

int answer(const setting &s, const pp::key &key, const bytes &req) {
    auto issuer = pp::issuer::create(s.type);
    if (!issuer)
        return refused(issuer.error());
    if (auto added = issuer.value().add_key(key); !added)
        return refused(added.error());
    auto response = issuer.value().answer(req);
    if (!response)
        return refused(response.error());
    print_hex(response.value());
    return 0;
}

int finalize(const setting &s, const pp::key &key, const bytes &state, const bytes &response,
             const std::optional<bytes> &ext) {
    auto client = pp::client::create(key, s.type);
    if (!client)
        return refused(client.error());
    auto loaded = client.value().load(state);
    if (!loaded)
        return refused(loaded.error());
    auto token = client.value().finalize(loaded.value(), response);
    if (!token)
        return refused(token.error());
    auto header = pp::write_authorization(token.value(), ext);
    if (!header)
        return refused(header.error());
    print_hex(token.value());
    std::printf("%s\n", header.value().c_str());
    return 0;
}

int verify(const setting &s, const pp::key &key, const bytes &token, const bytes &challenge,
           const std::optional<bytes> &ext) {
    auto origin = pp::origin::create(key, s.type);
    if (!origin)
        return refused(origin.error());
    auto checked = ext ? origin.value().verify(token, challenge, *ext)
                       : origin.value().verify(token, challenge);
    if (!checked)
        return refused(checked.error());
    auto id = pp::token_id(token);
    if (!id)
        return refused(id.error());
    std::printf("valid\n");
    print_hex(id.value());
    return 0;
}

int parse_www(const char *header) {
    auto parsed = pp::parse_www_authenticate(header);
    if (!parsed)
        return refused(parsed.error());
    for (const pp::www_challenge &c : parsed.value())
        std::printf("%s %s %ld\n", to_hex(c.challenge).c_str(), to_hex(c.token_key).c_str(),
                    c.max_age);
    return 0;
}

int parse_auth(const char *header) {
    auto parsed = pp::parse_authorization(header);
    if (!parsed)
        return refused(parsed.error());
    for (const pp::credential &c : parsed.value())
        std::printf("%s %s\n", to_hex(c.token).c_str(),
                    c.extensions ? to_hex(*c.extensions).c_str() : "-");
    return 0;
}

// The commands on a key: TYPE MODE KEY and their own arguments.
int keyed(const std::string &command, int argc, char **argv) {
    setting s{};
    if (argc < 5 || !setting_of(argv[2], argv[3], &s))
        return usage();
    auto key = read_key(argv[4], s.mode);
    if (!key)
        return refused(key.error());
    std::vector<bytes> hex;
    std::optional<bytes> ext;
    const int hex_args = argc - 5 - (command == "www" ? 1 : 0) -
                         (command == "request" || command == "finalize" || command == "verify");
    for (int i = 5; i < 5 + hex_args; i++) {
        bytes b;
        if (!parse_hex(argv[i], &b))
            return usage();
        hex.push_back(b);
    }
    const bool with_ext = command == "request" || command == "finalize" || command == "verify";
    if (with_ext && !extensions_of(argv[argc - 1], &ext))
        return usage();
    if (command == "token-key" && argc == 5)
        return token_key(key.value());
    if (command == "www" && argc == 7)
        return www(s, key.value(), hex[0], std::stol(argv[6]));
    if (command == "request" && argc == 7)
        return request(s, key.value(), hex[0], ext);
    if (command == "answer" && argc == 6)
        return answer(s, key.value(), hex[0]);
    if (command == "finalize" && argc == 8)
        return finalize(s, key.value(), hex[0], hex[1], ext);
    if (command == "verify" && argc == 8)
        return verify(s, key.value(), hex[0], hex[1], ext);
    return usage();
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3)
        return usage();
    const std::string command = argv[1];
    if (command == "parse-www" && argc == 3)
        return parse_www(argv[2]);
    if (command == "parse-auth" && argc == 3)
        return parse_auth(argv[2]);
    return keyed(command, argc, argv);
}
