// SPDX-License-Identifier: Apache-2.0
// A service's side of chaum-token's files, through the installed headers
// alone: it issues a token file as the tool writes one, and redeems a token
// file against the same store as the tool, under the same token id.
//   library_peer issue PRIVATE.pem OUT.tok    one RSABSSA-SHA384-PSS-Randomized token
//   library_peer redeem PUBLIC.pem STORE IN.tok
// Exit status 0 (issued, or every token accepted), 2 (a token already
// spent), 1 on any failure.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <chaum/blindrsa.hpp>
#include <chaum/records.hpp>
#include <chaum/store.hpp>

namespace {

namespace br = chaum::blindrsa;
namespace rec = chaum::records;
using chaum::bytes;

// Roles, file header and token ids all rest on this one variant. issue and redeem also pass the
// same true when they build and split a token, so both sides must change together.
constexpr auto variant = br::variant::rsabssa_sha384_pss_randomized;
constexpr int exit_spent = 2;
constexpr int exit_failed = 1;

// A file that cannot be opened reads as empty bytes, with no error here; the callers meet it in
// the parsing that follows.
bytes read_all(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Hands back the exit status, so a caller can report and leave in one return statement.
int failed(const char *step, const chaum::error &e) {
    std::fprintf(stderr, "library_peer: %s: %s\n", step, e.message);
    return exit_failed;
}

int issue(const char *key_path, const char *out_path) {
    auto key = br::key::from_pem(read_all(key_path));
    if (!key)
        return failed("key", key.error());
    auto public_key = key.value().public_key();
    auto issuer = br::issuer::create(key.value(), variant);
    auto client = br::client::create(public_key.value(), variant);
    auto id = key.value().id();
    // All three results are checked before any value() is taken from them below.
    if (!issuer || !client || !id)
        return failed("roles", (!issuer ? issuer.error() : client.error()));
    const bytes message{'s', 'e', 'r', 'v', 'i', 'c', 'e'};
    // From here on the prepared message counts, not the plain one: it is what gets blinded, goes
    // into the token, and is what redeem later verifies and derives the token id from.
    auto prepared = client.value().prepare(message);
    auto blinded = client.value().blind(prepared.value());
    auto blind_sig = issuer.value().blind_sign(blinded.value().message);
    // The secret must come from the same blind call whose message the issuer signed.
    auto sig = client.value().finalize(blinded.value().secret, blind_sig.value());
    if (!sig)
        return failed("finalize", sig.error());
    auto token = rec::blindrsa_token(true, prepared.value(), sig.value());
    // redeem reads the scheme name back from this header as part of each token id, so a change of
    // name here changes the ids of the tokens in the file.
    const rec::header h{
        rec::kind::tokens, blindrsa_variant_name(static_cast<int>(variant)), id.value(), {}};
    auto file = rec::write<bytes>(&h, {token.value()}, rec::encoding::binary);
    if (!file)
        return failed("write", file.error());
    std::ofstream(out_path, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.value().data()),
               static_cast<std::streamsize>(file.value().size()));
    return 0;
}

int redeem(const char *key_path, const char *store_path, const char *in_path) {
    auto key = br::key::from_pem(read_all(key_path));
    if (!key)
        return failed("key", key.error());
    const bytes data = read_all(in_path);
    rec::reader<bytes> file(data, rec::encoding::binary);
    // The header is the first record, so it is taken off before the loop over tokens. A result
    // that succeeds without a value is the end of the data, reported here as an empty file.
    auto first = file.next();
    if (!first || !first.value())
        return failed("read", first ? chaum::error{TESSERA_ERR_TOO_SMALL, "empty", nullptr, 0}
                                    : first.error());
    auto head = rec::read_header(*first.value());
    if (!head || !head.value() || head.value()->kind != rec::kind::tokens)
        return failed("header", {TESSERA_ERR_CORRUPT, "not a token file", nullptr, 0});
    auto verifier = br::verifier::create(key.value(), variant);
    auto spent = chaum::store::open(store_path);
    auto id = key.value().id();
    if (!verifier || !spent || !id)
        return failed("set-up", !verifier ? verifier.error() : spent.error());
    int status = 0;
    for (auto next = file.next(); next && next.value(); next = file.next()) {
        auto parts = rec::split_blindrsa_token(true, *next.value());
        if (!parts)
            return failed("token", parts.error());
        // Verifying comes before the store is touched, so a token with a bad signature is never
        // recorded as spent.
        if (auto valid = verifier.value().verify(parts.value().prepared, parts.value().signature);
            !valid)
            return failed("verify", valid.error());
        // The id depends on the scheme and the prepared message, not on the signature, so the same
        // prepared message maps to the same id on a second try.
        auto token_id = rec::token_id(head.value()->scheme, {}, parts.value().prepared);
        auto done = spent.value().redeem(id.value(), token_id.value());
        if (!done)
            return failed("redeem", done.error());
        const bool accepted = done.value() == chaum::redemption::accepted;
        std::printf("%s\n", accepted ? "accepted" : "already spent");
        // A spent token does not stop the loop, and a later accepted one does not clear the
        // status: accepted, spent, accepted prints three lines and exits with 2.
        if (!accepted)
            status = exit_spent;
    }
    return status;
}

} // namespace

int main(int argc, char **argv) {
    // argc counts the program and the command word too: two operands make 4 for issue, three make
    // 5 for redeem. Any other count falls through to the usage line.
    if (argc == 4 && std::strcmp(argv[1], "issue") == 0)
        return issue(argv[2], argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "redeem") == 0)
        return redeem(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: library_peer issue KEY OUT | redeem KEY STORE IN\n");
    return exit_failed;
}
