// SPDX-License-Identifier: Apache-2.0
#include "privacypass_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>

#include "support/keys.hpp"

namespace privacypass_test {

// Wraps the module's C calls so that a test gets finished bytes or keys back instead of status
// codes. The encoders pass through collect, which hands a lambda the output buffer and length and
// leaves the call's result in rc; a result of zero or less counts as failure. A failed key read,
// encoding or issuance step ends the process through this function, since a test could not go on
// without the value. The issuance helper chains a client and an issuer, passing bytes from one to
// the other, and hands back what was exchanged so that a test can replay or alter it.
[[noreturn]] static void die(const std::string &what) {
    std::fprintf(stderr, "privacypass test support: %s\n", what.c_str());
    std::abort();
}

key_ptr read_key(const bytes &in, int mode) {
    privacypass_key *key = nullptr;
    if (privacypass_key_read(&key, in.data(), in.size(), mode) != TESSERA_OK)
        die("unreadable key");
    return key_ptr(key);
}

const privacypass_key *fixed_key(const std::string &name, int mode, bool public_only) {
    static std::mutex lock;
    // Never destroyed, so that leak checkers at exit do not count the keys.
    static auto *keys = new std::map<std::tuple<std::string, int, bool>, privacypass_key *>;
    std::lock_guard<std::mutex> hold(lock);
    // The mode and the public flag are part of the cache key, so "rsa-2048" under PSS and under
    // PSSZERO, or with and without its private half, are separate entries. The lock is held from
    // here through the insertion, so two threads cannot both build the same entry.
    const auto id = std::make_tuple(name, mode, public_only);
    if (auto found = keys->find(id); found != keys->end())
        return found->second;
    EVP_PKEY *pkey = blindrsa_test::fixed_key(name);
    // Declared outside the branch because pkey borrows from it: inside, the public part would be
    // gone before the conversion below reads it.
    blindrsa_test::pkey_ptr public_part;
    if (public_only) {
        public_part = blindrsa_test::public_part(pkey);
        pkey = public_part.get();
    }
    privacypass_key *key = nullptr;
    if (privacypass_key_from_pkey(&key, pkey, mode) != TESSERA_OK)
        die("key " + name);
    (*keys)[id] = key;
    return key;
}

bytes challenge_of(unsigned type, const std::string &issuer, const bytes &context,
                   const std::string &origin_info) {
    // The fields are filled by position and point into the arguments, so the struct is good only
    // while those live, which covers the write below.
    const privacypass_challenge c{static_cast<uint16_t>(type),
                                  reinterpret_cast<const unsigned char *>(issuer.data()),
                                  issuer.size(),
                                  context.data(),
                                  context.size(),
                                  reinterpret_cast<const unsigned char *>(origin_info.data()),
                                  origin_info.size()};
    int rc = 0;
    bytes out = collect(&rc, [&](unsigned char **buf, int *len) {
        return privacypass_challenge_write(&c, buf, len);
    });
    if (rc <= 0)
        die("challenge");
    return out;
}

bytes one_extension(unsigned type, const bytes &data) {
    // A single struct serves as an array of one. Type 1 with data 1, 2, 3 encodes as 00 07 00 01
    // 00 03 01 02 03: list length, type, data length, data.
    const privacypass_extension e{static_cast<uint16_t>(type), data.data(), data.size()};
    int rc = 0;
    bytes out = collect(&rc, [&](unsigned char **buf, int *len) {
        return privacypass_extensions_write(&e, 1, buf, len);
    });
    if (rc <= 0)
        die("extensions");
    return out;
}

run_bytes issuance(const privacypass_key *private_key, const privacypass_key *public_key, int type,
                   const bytes &challenge, const bytes &extensions) {
    run_bytes run;
    run.challenge = challenge;
    run.extensions = extensions;
    privacypass_client *raw_client = nullptr;
    privacypass_issuer *raw_issuer = nullptr;
    if (privacypass_client_new(&raw_client, public_key, type) != TESSERA_OK ||
        privacypass_issuer_new(&raw_issuer, type) != TESSERA_OK)
        die("roles");
    const client_ptr client(raw_client);
    const issuer_ptr issuer(raw_issuer);
    if (privacypass_issuer_add_key(issuer.get(), private_key) != TESSERA_OK)
        die("issuer key");
    int rc = 0;
    privacypass_client_state *raw_state = nullptr;
    run.request = collect(&rc, [&](unsigned char **buf, int *len) {
        return privacypass_client_request(client.get(), challenge.data(), challenge.size(),
                                          extensions_arg(type, extensions), extensions.size(),
                                          &raw_state, buf, len);
    });
    const state_ptr state(raw_state);
    if (rc <= 0)
        die("request");
    // Saved before the state is used to finalize, so a test can load these bytes into another
    // client and finish the same issuance there.
    run.saved = collect(&rc, [&](unsigned char **buf, int *len) {
        return privacypass_client_state_save(state.get(), buf, len);
    });
    run.response = collect(&rc, [&](unsigned char **buf, int *len) {
        return privacypass_issuer_answer(issuer.get(), run.request.data(), run.request.size(), buf,
                                         len);
    });
    if (rc <= 0)
        die("answer");
    run.token = collect(&rc, [&](unsigned char **buf, int *len) {
        return privacypass_client_finalize(client.get(), state.get(), run.response.data(),
                                           run.response.size(), buf, len);
    });
    if (rc <= 0)
        die("finalize");
    return run;
}

} // namespace privacypass_test
