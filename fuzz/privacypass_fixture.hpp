// SPDX-License-Identifier: Apache-2.0
// What the privacypass harnesses share: one fixed issuance of each token
// type on the 2048-bit test keys, roles on them, and the checks every call's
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

struct fixture {
    side sides[2] = {side(plain, "rsa-2048", {}),
                     side(metadata, "pbrsa-2048", privacypass_test::one_extension(1, {1, 2, 3}))};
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
