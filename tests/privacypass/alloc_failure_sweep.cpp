// SPDX-License-Identifier: Apache-2.0
// Fails the first, second, third, ... allocation of each privacypass
// operation, and of whole issuances of both token types, until a run makes
// no more allocations than the one that would fail. Every injected failure
// must come back as a negative code of a failed resource with a failure site
// recorded on the thread, nothing may be left in an output slot, and every
// allocation must be released again. Draws are fixed through the test seam,
// so that every run allocates alike. The allocator is installed in main(),
// before the process's first allocation through the dependency.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include "privacypass_impl.hpp"
#include "privacypass_support.hpp"
#include "support/alloc_tracker.hpp"
#include "support/sweep.hpp"

namespace {

using privacypass_test::bytes;
using test_support::arm;
using test_support::disarm;
using test_support::fired_site;

long total_points = 0;
long absorbed = 0;

bool is_resource_failure(int rc) {
    return rc == TESSERA_ERR_NOMEM || rc == TESSERA_ERR_MATH || rc == TESSERA_ERR_RNG ||
           rc == BLINDRSA_ERR_SIGNING_FAILURE;
}

constexpr int plain = PRIVACYPASS_TOKEN_TYPE_BLIND_RSA;
constexpr int metadata = PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA;

// The fixed draws of every run.
struct draw_values {
    unsigned char nonce[PRIVACYPASS_NONCE_LEN];
    unsigned char salt[BLINDRSA_SALT_LEN];
    blindrsa_test::bn_ptr r;
    privacypass_internal::fixed_draws draws{};
};

const privacypass_internal::fixed_draws *fixed_draws() {
    static draw_values *values = [] {
        auto *made = new draw_values;
        std::fill(std::begin(made->nonce), std::end(made->nonce), 0x33);
        std::fill(std::begin(made->salt), std::end(made->salt), 0x44);
        made->r =
            blindrsa_test::bn_from_hex("5f3a9c0e7b2d41c8e96a0b7d3f1e2c4a5b6d7e8f9a0b1c2d3e4f"
                                       "506172839405a6b7c8d9eaf0b1c2d3e4f5061728394a5b6c7d8e9f");
        made->draws = {made->nonce, made->salt, made->r.get(), 1, nullptr};
        return made;
    }();
    return &values->draws;
}

// What one token type's runs share, made before anything is counted.
struct side {
    int type;
    const privacypass_key *private_key;
    const privacypass_key *public_key;
    bytes public_der, public_pem, private_pem, extensions, challenge;
    privacypass_test::run_bytes run;
    std::string www, authorization;
};

bytes key_bytes(const privacypass_key *key, int form) {
    int rc = 0;
    bytes out = privacypass_test::collect(&rc, [&](unsigned char **buf, int *len) {
        return privacypass_key_write(key, form, buf, len);
    });
    if (rc <= 0)
        std::abort();
    return out;
}

const side &side_of(int type);

// Objects and buffers of one run; released whatever the run did to them.
struct scene {
    privacypass_key *key = nullptr;
    privacypass_client *client = nullptr;
    privacypass_client_state *state[2] = {nullptr, nullptr};
    privacypass_issuer *issuer = nullptr;
    privacypass_origin *origin = nullptr;
    privacypass_header *header = nullptr;
    unsigned char *out[4] = {nullptr, nullptr, nullptr, nullptr};
    int out_len[4] = {0, 0, 0, 0};

    scene() = default;
    scene(const scene &) = delete;
    scene &operator=(const scene &) = delete;
    ~scene() {
        privacypass_key_free(key);
        privacypass_client_free(client);
        for (privacypass_client_state *s : state)
            privacypass_client_state_free(s);
        privacypass_issuer_free(issuer);
        privacypass_origin_free(origin);
        privacypass_header_free(header);
        for (unsigned char *p : out)
            OPENSSL_free(p);
    }
};

using setup_fn = std::function<void(scene &)>;
using op_fn = std::function<int(scene &)>;
using success_fn = std::function<void(scene &, int)>;

// Runs |op| once per allocation it makes, failing that allocation, then once
// without a failure, which |on_success| judges. Returns the number of
// allocation points failed.
long sweep(const setup_fn &setup, const op_fn &op, const success_fn &on_success,
           bool one_operation = true) {
    const auto attempt = [&](long n) {
        bool fired = false;
        {
            ERR_clear_error();
            scene s;
            setup(s);
            tessera_clear_thread_error();
            arm(n);
            const int rc = op(s);
            fired = disarm();
            if (fired && rc > 0) {
                absorbed++;
                on_success(s, rc);
            } else if (fired) {
                EXPECT_TRUE(is_resource_failure(rc))
                    << "allocation " << n << " failed at " << fired_site() << ", result " << rc;
                EXPECT_EQ(tessera_thread_error(nullptr, nullptr), 1)
                    << "allocation " << n << " failed at " << fired_site()
                    << " without a recorded site";
                for (unsigned char *p : s.out)
                    EXPECT_TRUE(!one_operation || p == nullptr)
                        << "output left after allocation " << n << " failed at " << fired_site();
            } else {
                on_success(s, rc);
            }
        }
        return fired;
    };
    return test_support::sweep_points(attempt, &total_points);
}

void no_setup(scene &) {}

void expect_positive(scene &, int rc) {
    EXPECT_GT(rc, 0);
}

const unsigned char *ext_of(const side &d) {
    return privacypass_test::extensions_arg(d.type, d.extensions);
}

void new_client(scene &s, const side &d) {
    if (privacypass_client_new(&s.client, d.public_key, d.type) != 1)
        std::abort();
    privacypass_internal::set_fixed_draws(s.client, fixed_draws());
}

// The client's, the issuer's and the origin's calls of one issuance on fresh
// objects.
int issuance(scene &s, const side &d) {
    int rc = privacypass_client_new(&s.client, d.public_key, d.type);
    if (rc <= 0 || (rc = privacypass_issuer_new(&s.issuer, d.type)) <= 0 ||
        (rc = privacypass_issuer_add_key(s.issuer, d.private_key)) <= 0 ||
        (rc = privacypass_origin_new(&s.origin, d.public_key, d.type)) <= 0)
        return rc;
    privacypass_internal::set_fixed_draws(s.client, fixed_draws());
    if ((rc = privacypass_client_request(s.client, d.challenge.data(), d.challenge.size(),
                                         ext_of(d), d.extensions.size(), &s.state[0], &s.out[0],
                                         &s.out_len[0])) <= 0 ||
        (rc = privacypass_client_state_save(s.state[0], &s.out[1], &s.out_len[1])) <= 0 ||
        (rc = privacypass_client_state_load(s.client, s.out[1], static_cast<size_t>(s.out_len[1]),
                                            &s.state[1])) <= 0 ||
        (rc = privacypass_issuer_answer(s.issuer, s.out[0], static_cast<size_t>(s.out_len[0]),
                                        &s.out[2], &s.out_len[2])) <= 0 ||
        (rc = privacypass_client_finalize(s.client, s.state[1], s.out[2],
                                          static_cast<size_t>(s.out_len[2]), &s.out[3],
                                          &s.out_len[3])) <= 0)
        return rc;
    unsigned char id[PRIVACYPASS_TOKEN_ID_LEN];
    if ((rc = privacypass_token_id(s.out[3], static_cast<size_t>(s.out_len[3]), id)) <= 0)
        return rc;
    return privacypass_origin_verify(s.origin, s.out[3], static_cast<size_t>(s.out_len[3]),
                                     d.challenge.data(), d.challenge.size(), ext_of(d),
                                     d.extensions.size());
}

side make_side(int type) {
    side d;
    d.type = type;
    const char *name = type == metadata ? "pbrsa-2048" : "rsa-2048";
    d.private_key = privacypass_test::fixed_key(name, PRIVACYPASS_MODE_PSS);
    d.public_key = privacypass_test::fixed_key(name, PRIVACYPASS_MODE_PSS, true);
    d.public_der = key_bytes(d.public_key, PRIVACYPASS_KEY_SPKI_DER);
    d.public_pem = key_bytes(d.public_key, PRIVACYPASS_KEY_SPKI_PEM);
    d.private_pem = key_bytes(d.private_key, PRIVACYPASS_KEY_PKCS8_PEM);
    // The dependency's decoders, fetched and cached on first use.
    for (const bytes *in : {&d.public_der, &d.public_pem, &d.private_pem})
        privacypass_test::read_key(*in, PRIVACYPASS_MODE_PSS);
    if (type == metadata)
        d.extensions = privacypass_test::one_extension(1, {1, 2, 3});
    d.challenge = privacypass_test::challenge_of(static_cast<unsigned>(type), "issuer.example",
                                                 bytes(32, 9), "origin.example");
    scene s;
    if (issuance(s, d) != 1)
        std::abort();
    d.run.challenge = d.challenge;
    d.run.extensions = d.extensions;
    d.run.request.assign(s.out[0], s.out[0] + s.out_len[0]);
    d.run.saved.assign(s.out[1], s.out[1] + s.out_len[1]);
    d.run.response.assign(s.out[2], s.out[2] + s.out_len[2]);
    d.run.token.assign(s.out[3], s.out[3] + s.out_len[3]);
    int rc = 0;
    const bytes www = privacypass_test::collect(&rc, [&](unsigned char **buf, int *len) {
        return privacypass_origin_www_authenticate(s.origin, d.challenge.data(), d.challenge.size(),
                                                   10, buf, len);
    });
    const bytes auth = privacypass_test::collect(&rc, [&](unsigned char **buf, int *len) {
        return privacypass_authorization_write(d.run.token.data(), d.run.token.size(), ext_of(d),
                                               d.extensions.size(), buf, len);
    });
    d.www.assign(www.begin(), www.end());
    d.authorization.assign(auth.begin(), auth.end());
    return d;
}

const side &side_of(int type) {
    static side *sides = new side[2]{make_side(plain), make_side(metadata)};
    return sides[type == metadata ? 1 : 0];
}

// The token key as clients and origins get it, DER and PEM. Private keys come
// through the core's PEM reader and the dependency's decoders, which under a
// failed allocation of their own can keep a block and report a key of another
// algorithm; the sweep leaves them out.
TEST(AllocationFailure, ReadingKeys) {
    for (int type : {plain, metadata}) {
        const side &d = side_of(type);
        for (const bytes *in : {&d.public_der, &d.public_pem}) {
            EXPECT_GT(sweep(
                          no_setup,
                          [in](scene &s) {
                              return privacypass_key_read(&s.key, in->data(), in->size(),
                                                          PRIVACYPASS_MODE_PSS);
                          },
                          expect_positive),
                      0);
        }
    }
}

TEST(AllocationFailure, CreatingRoles) {
    for (int type : {plain, metadata}) {
        const side &d = side_of(type);
        EXPECT_GT(
            sweep(
                no_setup,
                [&](scene &s) { return privacypass_client_new(&s.client, d.public_key, type); },
                expect_positive),
            0);
        EXPECT_GT(sweep(
                      no_setup,
                      [&](scene &s) {
                          const int rc = privacypass_issuer_new(&s.issuer, type);
                          return rc <= 0 ? rc : privacypass_issuer_add_key(s.issuer, d.private_key);
                      },
                      expect_positive),
                  0);
        EXPECT_GT(
            sweep(
                no_setup,
                [&](scene &s) { return privacypass_origin_new(&s.origin, d.public_key, type); },
                expect_positive),
            0);
    }
}

TEST(AllocationFailure, EachStep) {
    for (int type : {plain, metadata}) {
        const side &d = side_of(type);
        const setup_fn with_client = [&](scene &s) { new_client(s, d); };
        EXPECT_GT(sweep(
                      with_client,
                      [&](scene &s) {
                          return privacypass_client_request(
                              s.client, d.challenge.data(), d.challenge.size(), ext_of(d),
                              d.extensions.size(), &s.state[0], &s.out[0], &s.out_len[0]);
                      },
                      [&](scene &s, int rc) {
                          EXPECT_EQ(bytes(s.out[0], s.out[0] + rc), d.run.request);
                      }),
                  0);
        EXPECT_GT(sweep(
                      with_client,
                      [&](scene &s) {
                          return privacypass_client_state_load(s.client, d.run.saved.data(),
                                                               d.run.saved.size(), &s.state[0]);
                      },
                      expect_positive),
                  0);
        const setup_fn with_state = [&](scene &s) {
            new_client(s, d);
            if (privacypass_client_state_load(s.client, d.run.saved.data(), d.run.saved.size(),
                                              &s.state[0]) <= 0)
                std::abort();
        };
        EXPECT_GT(
            sweep(
                with_state,
                [&](scene &s) {
                    return privacypass_client_state_save(s.state[0], &s.out[0], &s.out_len[0]);
                },
                [&](scene &s, int rc) { EXPECT_EQ(bytes(s.out[0], s.out[0] + rc), d.run.saved); }),
            0);
        EXPECT_GT(
            sweep(
                with_state,
                [&](scene &s) {
                    return privacypass_client_finalize(s.client, s.state[0], d.run.response.data(),
                                                       d.run.response.size(), &s.out[0],
                                                       &s.out_len[0]);
                },
                [&](scene &s, int rc) { EXPECT_EQ(bytes(s.out[0], s.out[0] + rc), d.run.token); }),
            0);
        EXPECT_GT(sweep(
                      [&](scene &s) {
                          if (privacypass_issuer_new(&s.issuer, type) != 1 ||
                              privacypass_issuer_add_key(s.issuer, d.private_key) != 1)
                              std::abort();
                      },
                      [&](scene &s) {
                          return privacypass_issuer_answer(s.issuer, d.run.request.data(),
                                                           d.run.request.size(), &s.out[0],
                                                           &s.out_len[0]);
                      },
                      [&](scene &s, int rc) {
                          EXPECT_EQ(bytes(s.out[0], s.out[0] + rc), d.run.response);
                      }),
                  0);
        EXPECT_GT(sweep(
                      [&](scene &s) {
                          if (privacypass_origin_new(&s.origin, d.public_key, type) != 1)
                              std::abort();
                      },
                      [&](scene &s) {
                          return privacypass_origin_verify(
                              s.origin, d.run.token.data(), d.run.token.size(), d.challenge.data(),
                              d.challenge.size(), ext_of(d), d.extensions.size());
                      },
                      [](scene &, int rc) { EXPECT_EQ(rc, 1); }),
                  0);
    }
}

TEST(AllocationFailure, HeaderValues) {
    for (int type : {plain, metadata}) {
        const side &d = side_of(type);
        const std::pair<int, const std::string *> values[] = {
            {PRIVACYPASS_HEADER_WWW_AUTHENTICATE, &d.www},
            {PRIVACYPASS_HEADER_AUTHORIZATION, &d.authorization}};
        for (const auto &value : values) {
            const int kind = value.first;
            const std::string *text = value.second;
            EXPECT_GT(sweep(
                          no_setup,
                          [kind, text](scene &s) {
                              return privacypass_header_parse(&s.header, kind, text->data(),
                                                              text->size());
                          },
                          [](scene &, int rc) { EXPECT_EQ(rc, 1); }),
                      0);
        }
        EXPECT_GT(sweep(
                      no_setup,
                      [&](scene &s) {
                          return privacypass_authorization_write(
                              d.run.token.data(), d.run.token.size(), ext_of(d),
                              d.extensions.size(), &s.out[0], &s.out_len[0]);
                      },
                      expect_positive),
                  0);
    }
}

TEST(AllocationFailure, WholeIssuances) {
    for (int type : {plain, metadata})
        EXPECT_GT(sweep(
                      no_setup, [type](scene &s) { return issuance(s, side_of(type)); },
                      [](scene &, int rc) { EXPECT_EQ(rc, 1); }, false),
                  0);
}

} // namespace

int main(int argc, char **argv) {
    if (!test_support::alloc_tracker::install()) {
        std::fprintf(stderr, "the dependency allocated before main\n");
        return 1;
    }
    test_support::prime_error_state();
    // Everything made once per process (keys, fetched methods, the error
    // queue) is made before any allocation is counted.
    (void)side_of(plain);
    (void)side_of(metadata);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::printf("allocation points failed: %ld, absorbed by the dependency with a right result: "
                "%ld\n",
                total_points, absorbed);
    return status;
}
