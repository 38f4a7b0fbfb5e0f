// SPDX-License-Identifier: Apache-2.0
#include "privacypass_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>

#include "support/keys.hpp"
#include "voprf_support.hpp"

namespace privacypass_test {

// Ends the whole process instead of raising a test failure, so these helpers also work outside a
// running test. Being noreturn, it lets callers use a result straight after checking it, with no
// error path of their own.
[[noreturn]] static void die(const std::string &what) {
    std::fprintf(stderr, "privacypass test support: %s\n", what.c_str());
    std::abort();
}

// The raw pointer goes into its owner only after a successful read, so the caller always gets a
// non-null key and frees it by dropping the key_ptr.
key_ptr read_key(const bytes &in, int mode) {
    privacypass_key *key = nullptr;
    if (privacypass_key_read(&key, in.data(), in.size(), mode) != TESSERA_OK)
        die("unreadable key");
    return key_ptr(key);
}

// Looks the key up by name, mode and public_only together, since each combination gives a
// different object. The cache keeps ownership: callers share the returned pointer and must not
// free it or wrap it in a key_ptr.
const privacypass_key *fixed_key(const std::string &name, int mode, bool public_only) {
    static std::mutex lock;
    // Never destroyed, so that leak checkers at exit do not count the keys.
    static auto *keys = new std::map<std::tuple<std::string, int, bool>, privacypass_key *>;
    // Held through the load as well as the lookup, so two threads asking for the same key cannot
    // both build it and have one overwrite the other's entry.
    std::lock_guard<std::mutex> hold(lock);
    const auto id = std::make_tuple(name, mode, public_only);
    if (auto found = keys->find(id); found != keys->end())
        return found->second;
    EVP_PKEY *pkey = blindrsa_test::fixed_key(name);
    // Declared outside the if because pkey then only borrows from it: the public EVP_PKEY has to
    // live until privacypass_key_from_pkey below has run.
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

key_ptr read_voprf_key(int type, const bytes &in, int form) {
    privacypass_key *key = nullptr;
    if (privacypass_voprf_key_read(&key, type, form, in.data(), in.size()) != TESSERA_OK)
        die("unreadable VOPRF key");
    return key_ptr(key);
}

// Same caching and ownership as fixed_key, with a map of its own keyed by type and public_only.
// Any type other than P-384 selects the ristretto255 file.
const privacypass_key *fixed_voprf_key(int type, bool public_only) {
    static std::mutex lock;
    static auto *keys = new std::map<std::pair<int, bool>, privacypass_key *>;
    std::lock_guard<std::mutex> hold(lock);
    const auto id = std::make_pair(type, public_only);
    if (auto found = keys->find(id); found != keys->end())
        return found->second;
    const std::string name =
        type == PRIVACYPASS_TOKEN_TYPE_VOPRF_P384 ? "voprf-p384" : "voprf-ristretto255";
    std::FILE *f =
        std::fopen((test_support::test_data_dir() + "/keys/" + name + ".pem").c_str(), "rb");
    if (f == nullptr)
        die("key file " + name);
    bytes text;
    // c stays an int so that a 0xff byte in the file is not taken for EOF.
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f))
        text.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    key_ptr key = read_voprf_key(type, text, PRIVACYPASS_KEY_TEXT);
    // The public part comes from a round trip: the private key is written out in its token key
    // form and those bytes are read back as a new key. The assignment to key frees the private
    // one, which is why token_key has to be collected first.
    if (public_only) {
        int rc = 0;
        const bytes token_key = collect(&rc, [&](unsigned char **buf, int *len) {
            return privacypass_key_write(key.get(), PRIVACYPASS_KEY_TOKEN_KEY, buf, len);
        });
        key = read_voprf_key(type, token_key, PRIVACYPASS_KEY_TOKEN_KEY);
    }
    (*keys)[id] = key.release();
    return (*keys)[id];
}

// Copies the inputs into the members first and then points the three draw structs at that storage.
// The vectors must not change size afterwards, and the object must outlive every use of client()
// or issuer().
oprf_draws::oprf_draws(const std::vector<bytes> &nonces, const std::vector<bytes> &blinds)
    : blinds_(voprf_test::scalars_of(blinds)) {
    for (const bytes &n : nonces)
        nonces_.insert(nonces_.end(), n.begin(), n.end());
    // The last blind doubles as the issuer's proof nonce, so a caller wanting a distinct one
    // passes an extra scalar at the end. With no blinds, a single value-initialized scalar keeps
    // the pointer below valid.
    proof_nonce_ = blinds_.empty() ? std::vector<voprf_internal::scalar>(1)
                                   : std::vector<voprf_internal::scalar>{blinds_.back()};
    oprf_ = {blinds_.data(), blinds_.size(), nullptr};
    issuer_ = {nullptr, 0, proof_nonce_.data()};
    // The count here is the number of nonces, not the byte length of the joined nonces_ buffer.
    // The struct also points at the oprf_ member, which carries the blinds.
    client_ = {nonces_.data(), nullptr, nullptr, nonces.size(), &oprf_};
}

// Builds the draws once per type and count and never frees them, so the returned reference stays
// good for the rest of the process.
const oprf_draws &fixed_oprf_draws(int type, std::size_t count) {
    static std::mutex lock;
    static auto *made = new std::map<std::pair<int, std::size_t>, oprf_draws *>;
    std::lock_guard<std::mutex> hold(lock);
    const auto id = std::make_pair(type, count);
    if (auto found = made->find(id); found != made->end())
        return *found->second;
    const std::size_t ns = type == PRIVACYPASS_TOKEN_TYPE_VOPRF_P384
                               ? PRIVACYPASS_VOPRF_P384_NS
                               : PRIVACYPASS_VOPRF_RISTRETTO255_NS;
    const bool little_endian = type == PRIVACYPASS_TOKEN_TYPE_VOPRF_RISTRETTO255;
    std::vector<bytes> nonces, blinds;
    // Runs one step past count to get the extra scalar for the proof; the surplus nonce is dropped
    // after the loop. For count 2 the nonces are filled with 0x11 and 0x12, the blinds are 7 and
    // 8, and 9 becomes the proof nonce.
    for (std::size_t i = 0; i <= count; i++) {
        nonces.push_back(bytes(PRIVACYPASS_NONCE_LEN, static_cast<unsigned char>(0x11 + i)));
        bytes scalar(ns, 0);
        // P-384 scalars are serialized big-endian and ristretto255 ones little-endian, so the
        // small value goes in the last or the first byte. It fits that byte, and stays nonzero,
        // for a count up to 248.
        scalar[little_endian ? 0 : ns - 1] = static_cast<unsigned char>(7 + i);
        blinds.push_back(scalar);
    }
    nonces.pop_back();
    auto *draws = new oprf_draws(nonces, blinds);
    (*made)[id] = draws;
    return *draws;
}

bytes challenge_of(unsigned type, const std::string &issuer, const bytes &context,
                   const std::string &origin_info) {
    // The struct only borrows the arguments' memory, so it has to be used before this function
    // returns.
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
    // The calls run through collect report success as a positive value, unlike the setup calls,
    // which are compared with TESSERA_OK.
    if (rc <= 0)
        die("challenge");
    return out;
}

bytes one_extension(unsigned type, const bytes &data) {
    const privacypass_extension e{static_cast<uint16_t>(type), data.data(), data.size()};
    int rc = 0;
    bytes out = collect(&rc, [&](unsigned char **buf, int *len) {
        return privacypass_extensions_write(&e, 1, buf, len);
    });
    if (rc <= 0)
        die("extensions");
    return out;
}

// Plays both sides in one process: request, saved state, answer, finalize, keeping the bytes of
// each step. The keys are separate arguments so that the client can be given one without the
// private part.
run_bytes issuance(const privacypass_key *private_key, const privacypass_key *public_key, int type,
                   const bytes &challenge, const bytes &extensions, const oprf_draws *draws) {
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
    // Both roles get their draws before the request is made, so that the blinds and the proof
    // nonce are already fixed when they are needed.
    if (draws != nullptr) {
        privacypass_internal::set_fixed_draws(client.get(), draws->client());
        privacypass_internal::set_fixed_draws(issuer.get(), draws->issuer());
    }
    int rc = 0;
    privacypass_client_state *raw_state = nullptr;
    run.request = collect(&rc, [&](unsigned char **buf, int *len) {
        return privacypass_client_request(client.get(), challenge.data(), challenge.size(),
                                          extensions_arg(type, extensions), extensions.size(),
                                          &raw_state, buf, len);
    });
    // Takes ownership before rc is checked; raw_state starts out null, and an empty owner frees
    // nothing.
    const state_ptr state(raw_state);
    if (rc <= 0)
        die("request");
    run.saved = collect(&rc, [&](unsigned char **buf, int *len) {
        return privacypass_client_state_save(state.get(), buf, len);
    });
    run.response = collect(&rc, [&](unsigned char **buf, int *len) {
        return privacypass_issuer_answer(issuer.get(), run.request.data(), run.request.size(), buf,
                                         len);
    });
    if (rc <= 0)
        die("answer");
    // Finalizes with the live state, not with the bytes in run.saved; those are there for callers
    // to use.
    run.token = collect(&rc, [&](unsigned char **buf, int *len) {
        return privacypass_client_finalize(client.get(), state.get(), run.response.data(),
                                           run.response.size(), buf, len);
    });
    if (rc <= 0)
        die("finalize");
    return run;
}

// Follows the same steps as issuance with the batch calls, but hands the one key to both roles.
// When draws are given, fixed_oprf_draws with the same type and count supplies a nonce and a blind
// for each token.
batch_bytes batch_issuance(const privacypass_key *key, int type, const bytes &challenge,
                           std::size_t count, const oprf_draws *draws) {
    batch_bytes run;
    run.challenge = challenge;
    privacypass_client *raw_client = nullptr;
    privacypass_issuer *raw_issuer = nullptr;
    if (privacypass_client_new(&raw_client, key, type) != TESSERA_OK ||
        privacypass_issuer_new(&raw_issuer, type) != TESSERA_OK)
        die("roles");
    const client_ptr client(raw_client);
    const issuer_ptr issuer(raw_issuer);
    // The issuer's batch limit is set to exactly count, so the size of the request does not depend
    // on the default limit.
    if (privacypass_issuer_add_key(issuer.get(), key) != TESSERA_OK ||
        privacypass_issuer_set_max_batch(issuer.get(), count) != TESSERA_OK)
        die("issuer key");
    if (draws != nullptr) {
        privacypass_internal::set_fixed_draws(client.get(), draws->client());
        privacypass_internal::set_fixed_draws(issuer.get(), draws->issuer());
    }
    int rc = 0;
    privacypass_client_state *raw_state = nullptr;
    run.request = collect(&rc, [&](unsigned char **buf, int *len) {
        return privacypass_client_request_batch(client.get(), challenge.data(), challenge.size(),
                                                count, &raw_state, buf, len);
    });
    const state_ptr state(raw_state);
    if (rc <= 0)
        die("batch request");
    run.saved = collect(&rc, [&](unsigned char **buf, int *len) {
        return privacypass_client_state_save(state.get(), buf, len);
    });
    run.response = collect(&rc, [&](unsigned char **buf, int *len) {
        return privacypass_issuer_answer_batch(issuer.get(), run.request.data(), run.request.size(),
                                               buf, len);
    });
    if (rc <= 0)
        die("batch answer");
    run.tokens = collect(&rc, [&](unsigned char **buf, int *len) {
        return privacypass_client_finalize_batch(client.get(), state.get(), run.response.data(),
                                                 run.response.size(), buf, len);
    });
    if (rc <= 0)
        die("batch finalize");
    return run;
}

} // namespace privacypass_test
