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
//   privacypass_peer generic-request TYPE:MODE:KEY:CHALLENGE...   -> request, a state each
//   privacypass_peer generic-answer MAX REQUEST TYPE:MODE:KEY...  -> response, answered
//   privacypass_peer generic-finalize RESPONSE TYPE:MODE:KEY:STATE... -> a token each, or -
// TYPE is 1, 2, 5 or da7a, MODE PSS or PSSZERO (- under 1 and 5), EXT the
// extensions in hex or "-" for none. A key of 1 or 5 is its text form, or
// its bytes: SerializeElement(pkI) by its length, else the scalar. Exit
// status 0 on success, 1 on refusal (the code on stderr), 2 on misuse.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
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

bool is_private(pp::token_type type) {
    return type == pp::token_type::voprf_p384 || type == pp::token_type::voprf_ristretto255;
}

bool setting_of(const char *type, const char *mode, setting *out) {
    if (std::strcmp(type, "1") == 0)
        out->type = pp::token_type::voprf_p384;
    else if (std::strcmp(type, "2") == 0)
        out->type = pp::token_type::blind_rsa;
    else if (std::strcmp(type, "5") == 0)
        out->type = pp::token_type::voprf_ristretto255;
    else if (std::strcmp(type, "da7a") == 0)
        out->type = pp::token_type::partially_blind_rsa;
    else
        return false;
    out->mode = pp::mode::pss;
    if (is_private(out->type))
        return std::strcmp(mode, "-") == 0;
    if (std::strcmp(mode, "PSS") == 0)
        out->mode = pp::mode::pss;
    else if (std::strcmp(mode, "PSSZERO") == 0)
        out->mode = pp::mode::psszero;
    else
        return false;
    return true;
}

chaum::result<pp::key> read_key(const char *path, const setting &s) {
    const bytes in = peer_io::read_file(path);
    if (!is_private(s.type))
        return pp::key::read(in, s.mode);
    const std::string_view text(reinterpret_cast<const char *>(in.data()), in.size());
    if (text.find("-----BEGIN") != std::string_view::npos)
        return pp::key::read_voprf(s.type, in, pp::key_form::text);
    return pp::key::read_voprf(s.type, in,
                               in.size() == pp::sizes_of(s.type)->element_len
                                   ? pp::key_form::token_key
                                   : pp::key_form::private_scalar);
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
    auto key = read_key(argv[4], s);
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

// One entry of a generic batch: TYPE:MODE:KEY and, with |with_hex|, a
// fourth field in hex.
struct entry {
    setting s{};
    std::optional<pp::key> key;
    bytes hex;
};

bool entry_of(const std::string &arg, bool with_hex, entry *out) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (std::size_t colon; (colon = arg.find(':', at)) != std::string::npos; at = colon + 1)
        fields.push_back(arg.substr(at, colon - at));
    fields.push_back(arg.substr(at));
    if (fields.size() != (with_hex ? 4u : 3u) ||
        !setting_of(fields[0].c_str(), fields[1].c_str(), &out->s) ||
        (with_hex && !parse_hex(fields[3], &out->hex)))
        return false;
    auto key = read_key(fields[2].c_str(), out->s);
    if (!key) {
        refused(key.error());
        return false;
    }
    out->key.emplace(std::move(key).value());
    return true;
}

// A generic batch of a request per entry (TYPE:MODE:KEY:CHALLENGE).
int generic_request(int argc, char **argv) {
    std::vector<entry> entries(static_cast<std::size_t>(argc - 2));
    std::vector<pp::client> clients;
    for (std::size_t i = 0; i < entries.size(); i++) {
        if (!entry_of(argv[i + 2], true, &entries[i]))
            return exit_misuse;
        auto client = pp::client::create(*entries[i].key, entries[i].s.type);
        if (!client)
            return refused(client.error());
        clients.push_back(std::move(client).value());
    }
    pp::generic_batch batch;
    for (std::size_t i = 0; i < entries.size(); i++)
        if (auto added = batch.add(clients[i], entries[i].hex); !added)
            return refused(added.error());
    auto request = batch.request();
    if (!request)
        return refused(request.error());
    print_hex(request.value());
    for (const pp::client_state &state : batch.states()) {
        auto saved = state.save();
        if (!saved)
            return refused(saved.error());
        print_hex(saved.value());
    }
    return 0;
}

// The issuers of the entries (TYPE:MODE:KEY, one issuer per type) answer a
// generic batch of at most MAX requests.
int generic_answer(int argc, char **argv) {
    bytes request;
    if (argc < 5 || !parse_hex(argv[3], &request))
        return usage();
    std::vector<pp::issuer> issuers;
    std::vector<pp::token_type> types;
    issuers.reserve(static_cast<std::size_t>(argc));
    for (int i = 4; i < argc; i++) {
        entry e;
        if (!entry_of(argv[i], false, &e))
            return exit_misuse;
        pp::issuer *held = nullptr;
        for (std::size_t t = 0; t < types.size(); t++)
            if (types[t] == e.s.type)
                held = &issuers[t];
        if (held == nullptr) {
            auto made = pp::issuer::create(e.s.type);
            if (!made)
                return refused(made.error());
            issuers.push_back(std::move(made).value());
            types.push_back(e.s.type);
            held = &issuers.back();
        }
        if (auto added = held->add_key(*e.key); !added)
            return refused(added.error());
    }
    std::vector<pp::issuer *> list;
    for (pp::issuer &issuer : issuers)
        list.push_back(&issuer);
    auto answer = pp::answer_generic(list, request, std::stoul(argv[2]));
    if (!answer)
        return refused(answer.error());
    print_hex(answer.value().response);
    std::printf("%zu\n", answer.value().answered);
    return 0;
}

// The tokens of a generic batch's response, by the entries
// (TYPE:MODE:KEY:STATE) of its requests.
int generic_finalize(int argc, char **argv) {
    bytes response;
    if (argc < 4 || !parse_hex(argv[2], &response))
        return usage();
    std::vector<pp::client> clients;
    std::vector<pp::client_state> states;
    for (int i = 3; i < argc; i++) {
        entry e;
        if (!entry_of(argv[i], true, &e))
            return exit_misuse;
        auto client = pp::client::create(*e.key, e.s.type);
        if (!client)
            return refused(client.error());
        auto state = client.value().load(e.hex);
        if (!state)
            return refused(state.error());
        clients.push_back(std::move(client).value());
        states.push_back(std::move(state).value());
    }
    std::vector<pp::client *> c;
    std::vector<const pp::client_state *> st;
    for (std::size_t i = 0; i < clients.size(); i++) {
        c.push_back(&clients[i]);
        st.push_back(&states[i]);
    }
    auto tokens = pp::finalize_generic(c, st, response);
    if (!tokens)
        return refused(tokens.error());
    for (const std::optional<bytes> &t : tokens.value())
        std::printf("%s\n", t ? to_hex(*t).c_str() : "-");
    return 0;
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
    if (command == "generic-request")
        return generic_request(argc, argv);
    if (command == "generic-answer")
        return generic_answer(argc, argv);
    if (command == "generic-finalize")
        return generic_finalize(argc, argv);
    return keyed(command, argc, argv);
}
