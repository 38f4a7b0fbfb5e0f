// SPDX-License-Identifier: Apache-2.0
// What the privacypass harnesses share: one fixed issuance of each token
// type on the test keys (and of the private types an amortized batch), roles
// on them, a generic batch of 0x0001 and 0x0002, and the checks every call's
// result passes.
#ifndef PRIVACYPASS_FUZZ_FIXTURE_HPP
#define PRIVACYPASS_FUZZ_FIXTURE_HPP

#include "harness.hpp"
#include "privacypass.h"
#include "privacypass_support.hpp"

namespace privacypass_fuzz {

using privacypass_test::bytes;

inline constexpr int plain = PRIVACYPASS_TOKEN_TYPE_BLIND_RSA;
inline constexpr int metadata = PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA;

// The roles of one token type on its fixed key, and one issuance.
struct side {
    int type;
    const privacypass_key *key;
    privacypass_test::run_bytes run;
    privacypass_test::client_ptr client;
    privacypass_test::issuer_ptr issuer;
    privacypass_test::origin_ptr origin;

    side(int t, const char *key_name, const bytes &extensions)
        : type(t), key(privacypass_test::fixed_key(key_name, PRIVACYPASS_MODE_PSS)),
          run(privacypass_test::issuance(
              key, key, t,
              privacypass_test::challenge_of(static_cast<unsigned>(t), "issuer.example",
                                             bytes(32, 1), "origin.example"),
              extensions)) {
        privacypass_client *c = nullptr;
        privacypass_issuer *i = nullptr;
        privacypass_origin *o = nullptr;
        FUZZ_CHECK(privacypass_client_new(&c, key, t) == 1);
        FUZZ_CHECK(privacypass_issuer_new(&i, t) == 1);
        FUZZ_CHECK(privacypass_issuer_add_key(i, key) == 1);
        FUZZ_CHECK(privacypass_origin_new(&o, key, t) == 1);
        client.reset(c);
        issuer.reset(i);
        origin.reset(o);
    }
};

// The size of the private sides' batches.
inline constexpr std::size_t batch = 3;

// The roles of one private type on its fixed key, one issuance and one
// amortized batch.
struct private_side {
    int type;
    const privacypass_key *key;
    privacypass_test::run_bytes run;
    privacypass_test::batch_bytes batch;
    privacypass_test::client_ptr client;
    privacypass_test::issuer_ptr issuer;
    privacypass_test::origin_ptr origin;

    static bytes challenge_for(int t) {
        return privacypass_test::challenge_of(static_cast<unsigned>(t), "issuer.example",
                                              bytes(32, 1), "origin.example");
    }
    explicit private_side(int t)
        : type(t), key(privacypass_test::fixed_voprf_key(t)),
          run(privacypass_test::issuance(key, key, t, challenge_for(t), {})),
          batch(
              privacypass_test::batch_issuance(key, t, challenge_for(t), privacypass_fuzz::batch)) {
        privacypass_client *c = nullptr;
        privacypass_issuer *i = nullptr;
        privacypass_origin *o = nullptr;
        FUZZ_CHECK(privacypass_client_new(&c, key, t) == 1);
        FUZZ_CHECK(privacypass_issuer_new(&i, t) == 1);
        FUZZ_CHECK(privacypass_issuer_add_key(i, key) == 1);
        FUZZ_CHECK(privacypass_issuer_set_max_batch(i, privacypass_fuzz::batch) == 1);
        FUZZ_CHECK(privacypass_origin_new(&o, key, t) == 1);
        client.reset(c);
        issuer.reset(i);
        origin.reset(o);
    }
    // The state of the single issuance, or of the batch.
    privacypass_test::state_ptr load(bool of_batch) const {
        const bytes &saved = of_batch ? batch.saved : run.saved;
        privacypass_client_state *state = nullptr;
        FUZZ_CHECK(privacypass_client_state_load(client.get(), saved.data(), saved.size(), &state) >
                   0);
        return privacypass_test::state_ptr(state);
    }
};

// A generic batch of a request of 0x0001 and one of 0x0002, with the
// clients and states that finalize its response.
struct generic_run {
    privacypass_test::client_ptr clients[2];
    privacypass_test::state_ptr states[2];
    bytes request, response, tokens;

    generic_run(const private_side &voprf, const side &rsa) {
        const struct {
            const privacypass_key *key;
            int type;
            bytes challenge;
        } parts[2] = {{voprf.key, voprf.type, voprf.run.challenge},
                      {rsa.key, rsa.type, rsa.run.challenge}};
        privacypass_token_request list[2] = {};
        bytes requests[2];
        for (int i = 0; i < 2; i++) {
            privacypass_client *c = nullptr;
            FUZZ_CHECK(privacypass_client_new(&c, parts[i].key, parts[i].type) == 1);
            clients[i].reset(c);
            privacypass_client_state *state = nullptr;
            int rc = 0;
            requests[i] = privacypass_test::collect(&rc, [&](unsigned char **buf, int *len) {
                return privacypass_client_request(c, parts[i].challenge.data(),
                                                  parts[i].challenge.size(), nullptr, 0, &state,
                                                  buf, len);
            });
            states[i].reset(state);
            FUZZ_CHECK(privacypass_token_request_parse(&list[i], requests[i].data(),
                                                       requests[i].size()) > 0);
        }
        int rc = 0;
        request = privacypass_test::collect(&rc, [&](unsigned char **buf, int *len) {
            return privacypass_generic_request_write(list, 2, buf, len);
        });
        privacypass_issuer *issuers[] = {voprf.issuer.get(), rsa.issuer.get()};
        std::size_t answered = 0;
        response = privacypass_test::collect(&rc, [&](unsigned char **buf, int *len) {
            return privacypass_generic_answer(issuers, 2, 2, request.data(), request.size(),
                                              &answered, buf, len);
        });
        FUZZ_CHECK(answered == 2);
        tokens = finalize(response.data(), response.size(), &rc);
        FUZZ_CHECK(rc > 0);
    }
    // privacypass_generic_finalize of |in| with the run's clients and
    // states, its result in *rc.
    bytes finalize(const unsigned char *in, std::size_t len, int *rc) const {
        privacypass_client *c[] = {clients[0].get(), clients[1].get()};
        const privacypass_client_state *st[] = {states[0].get(), states[1].get()};
        std::size_t lens[2] = {};
        return privacypass_test::collect(rc, [&](unsigned char **buf, int *out_len) {
            return privacypass_generic_finalize(c, st, 2, in, len, lens, buf, out_len);
        });
    }
};

struct fixture {
    side sides[2] = {side(plain, "rsa-2048", {}),
                     side(metadata, "pbrsa-2048", privacypass_test::one_extension(1, {1, 2, 3}))};
    private_side privates[2] = {private_side(PRIVACYPASS_TOKEN_TYPE_VOPRF_P384),
                                private_side(PRIVACYPASS_TOKEN_TYPE_VOPRF_RISTRETTO255)};
    generic_run generic{privates[0], sides[0]};
};

// Made once per process and kept: the harness's calls reuse its roles.
inline fixture &fixed() {
    static fixture *f = new fixture;
    return *f;
}

// A negative result, and only a negative result, leaves a failure site on
// this thread.
inline void check_site(int rc) {
    FUZZ_CHECK((rc < 0) == (tessera_thread_error(nullptr, nullptr) == 1));
    tessera_clear_thread_error();
}

// The result of a C call under the output-buffer convention; its output is
// released, and must be absent after a failure.
template <typename Call>
int run_output(Call &&call, bytes *out = nullptr) {
    unsigned char *buf = nullptr;
    int len = 0;
    const int rc = call(&buf, &len);
    FUZZ_CHECK(rc > 0 || buf == nullptr);
    if (rc > 0 && out != nullptr)
        out->assign(buf, buf + rc);
    OPENSSL_clear_free(buf, static_cast<size_t>(len > 0 ? len : 0));
    return rc;
}

} // namespace privacypass_fuzz

#endif
