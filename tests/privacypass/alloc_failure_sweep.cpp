// SPDX-License-Identifier: Apache-2.0
// Fails the first, second, third, ... allocation of each privacypass
// operation, and of whole issuances of every token type (single tokens, the
// amortized batch of the private types, a generic batch), until a run makes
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

// The size of the private types' batches here.
constexpr std::size_t batch = 3;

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
    // The second type's roles of a generic batch.
    privacypass_client *client2 = nullptr;
    privacypass_client_state *state2 = nullptr;
    privacypass_issuer *issuer2 = nullptr;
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
        privacypass_client_free(client2);
        privacypass_client_state_free(state2);
        privacypass_issuer_free(issuer2);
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

// ---- The private types ----

constexpr int p384 = PRIVACYPASS_TOKEN_TYPE_VOPRF_P384;
constexpr int ristretto = PRIVACYPASS_TOKEN_TYPE_VOPRF_RISTRETTO255;

// What one private type's runs share, made before anything is counted.
struct private_side {
    int type;
    const privacypass_key *secret, *published;
    bytes token_key, scalar, text, challenge;
    privacypass_test::run_bytes run;
    privacypass_test::batch_bytes batch;
};

const private_side &private_of(int type);

void new_private_client(privacypass_client **client, const private_side &d, std::size_t count) {
    if (privacypass_client_new(client, d.published, d.type) != 1)
        std::abort();
    privacypass_internal::set_fixed_draws(
        *client, privacypass_test::fixed_oprf_draws(d.type, count).client());
}

void new_private_issuer(privacypass_issuer **issuer, const private_side &d) {
    if (privacypass_issuer_new(issuer, d.type) != 1 ||
        privacypass_issuer_add_key(*issuer, d.secret) != 1)
        std::abort();
    privacypass_internal::set_fixed_draws(*issuer,
                                          privacypass_test::fixed_oprf_draws(d.type, 1).issuer());
}

// The client's, issuer's and origin's calls of one batch issuance of
// |count| on fresh objects (a single issuance with |count| 0).
int private_issuance(scene &s, const private_side &d, std::size_t count) {
    int rc = privacypass_client_new(&s.client, d.published, d.type);
    if (rc <= 0 || (rc = privacypass_issuer_new(&s.issuer, d.type)) <= 0 ||
        (rc = privacypass_issuer_add_key(s.issuer, d.secret)) <= 0 ||
        (rc = privacypass_origin_new(&s.origin, d.secret, d.type)) <= 0)
        return rc;
    privacypass_internal::set_fixed_draws(
        s.client, privacypass_test::fixed_oprf_draws(d.type, count > 0 ? count : 1).client());
    privacypass_internal::set_fixed_draws(s.issuer,
                                          privacypass_test::fixed_oprf_draws(d.type, 1).issuer());
    const auto n = [](int len) { return static_cast<size_t>(len); };
    rc = count > 0
             ? privacypass_client_request_batch(s.client, d.challenge.data(), d.challenge.size(),
                                                count, &s.state[0], &s.out[0], &s.out_len[0])
             : privacypass_client_request(s.client, d.challenge.data(), d.challenge.size(), nullptr,
                                          0, &s.state[0], &s.out[0], &s.out_len[0]);
    if (rc <= 0 ||
        (rc = privacypass_client_state_save(s.state[0], &s.out[1], &s.out_len[1])) <= 0 ||
        (rc = privacypass_client_state_load(s.client, s.out[1], n(s.out_len[1]), &s.state[1])) <= 0)
        return rc;
    rc = count > 0 ? privacypass_issuer_answer_batch(s.issuer, s.out[0], n(s.out_len[0]), &s.out[2],
                                                     &s.out_len[2])
                   : privacypass_issuer_answer(s.issuer, s.out[0], n(s.out_len[0]), &s.out[2],
                                               &s.out_len[2]);
    if (rc <= 0)
        return rc;
    rc = count > 0 ? privacypass_client_finalize_batch(s.client, s.state[1], s.out[2],
                                                       n(s.out_len[2]), &s.out[3], &s.out_len[3])
                   : privacypass_client_finalize(s.client, s.state[1], s.out[2], n(s.out_len[2]),
                                                 &s.out[3], &s.out_len[3]);
    if (rc <= 0)
        return rc;
    unsigned char id[PRIVACYPASS_TOKEN_ID_LEN];
    const std::size_t token_len = n(s.out_len[3]) / (count > 0 ? count : 1);
    if ((rc = privacypass_token_id(s.out[3], token_len, id)) <= 0)
        return rc;
    return privacypass_origin_verify(s.origin, s.out[3], token_len, d.challenge.data(),
                                     d.challenge.size(), nullptr, 0);
}

bytes private_key_bytes(const privacypass_key *key, int form) {
    return key_bytes(key, form);
}

private_side make_private_side(int type) {
    private_side d;
    d.type = type;
    d.secret = privacypass_test::fixed_voprf_key(type);
    d.published = privacypass_test::fixed_voprf_key(type, true);
    d.token_key = private_key_bytes(d.secret, PRIVACYPASS_KEY_TOKEN_KEY);
    d.scalar = private_key_bytes(d.secret, PRIVACYPASS_KEY_PRIVATE_SCALAR);
    d.text = private_key_bytes(d.secret, PRIVACYPASS_KEY_PRIVATE_PEM);
    d.challenge = privacypass_test::challenge_of(static_cast<unsigned>(type), "issuer.example",
                                                 bytes(32, 9), "origin.example");
    privacypass_key *scratch = nullptr;
    for (const bytes *in : {&d.token_key, &d.scalar}) {
        const int form =
            in == &d.token_key ? PRIVACYPASS_KEY_TOKEN_KEY : PRIVACYPASS_KEY_PRIVATE_SCALAR;
        if (privacypass_voprf_key_read(&scratch, type, form, in->data(), in->size()) != 1)
            std::abort();
        privacypass_key_free(scratch);
    }
    for (std::size_t count : {std::size_t{0}, batch}) {
        scene s;
        if (private_issuance(s, d, count) != 1)
            std::abort();
        const auto copy = [&](int i) { return bytes(s.out[i], s.out[i] + s.out_len[i]); };
        if (count == 0) {
            d.run = {d.challenge, {}, copy(0), copy(1), copy(2), copy(3)};
        } else {
            d.batch = {d.challenge, copy(0), copy(1), copy(2), copy(3)};
        }
    }
    return d;
}

const private_side &private_of(int type) {
    static private_side *sides =
        new private_side[2]{make_private_side(p384), make_private_side(ristretto)};
    return sides[type == p384 ? 0 : 1];
}

// A generic batch of one request of each private type, its issuers' answer
// and the client's tokens.
int generic_issuance(scene &s) {
    const private_side &a = private_of(p384), &b = private_of(ristretto);
    int rc = privacypass_client_new(&s.client, a.published, a.type);
    if (rc <= 0 || (rc = privacypass_client_new(&s.client2, b.published, b.type)) <= 0 ||
        (rc = privacypass_issuer_new(&s.issuer, a.type)) <= 0 ||
        (rc = privacypass_issuer_add_key(s.issuer, a.secret)) <= 0 ||
        (rc = privacypass_issuer_new(&s.issuer2, b.type)) <= 0 ||
        (rc = privacypass_issuer_add_key(s.issuer2, b.secret)) <= 0)
        return rc;
    privacypass_internal::set_fixed_draws(s.client,
                                          privacypass_test::fixed_oprf_draws(p384, 1).client());
    privacypass_internal::set_fixed_draws(
        s.client2, privacypass_test::fixed_oprf_draws(ristretto, 1).client());
    privacypass_internal::set_fixed_draws(s.issuer,
                                          privacypass_test::fixed_oprf_draws(p384, 1).issuer());
    privacypass_internal::set_fixed_draws(
        s.issuer2, privacypass_test::fixed_oprf_draws(ristretto, 1).issuer());
    if ((rc = privacypass_client_request(s.client, a.challenge.data(), a.challenge.size(), nullptr,
                                         0, &s.state[0], &s.out[0], &s.out_len[0])) <= 0 ||
        (rc = privacypass_client_request(s.client2, b.challenge.data(), b.challenge.size(), nullptr,
                                         0, &s.state2, &s.out[1], &s.out_len[1])) <= 0)
        return rc;
    privacypass_token_request list[2] = {};
    if ((rc = privacypass_token_request_parse(&list[0], s.out[0],
                                              static_cast<size_t>(s.out_len[0]))) <= 0 ||
        (rc = privacypass_token_request_parse(&list[1], s.out[1],
                                              static_cast<size_t>(s.out_len[1]))) <= 0 ||
        (rc = privacypass_generic_request_write(list, 2, &s.out[2], &s.out_len[2])) <= 0)
        return rc;
    privacypass_issuer *issuers[] = {s.issuer, s.issuer2};
    std::size_t answered = 0;
    unsigned char *response = nullptr;
    int response_len = 0;
    rc = privacypass_generic_answer(issuers, 2, 10, s.out[2], static_cast<size_t>(s.out_len[2]),
                                    &answered, &response, &response_len);
    const tessera::bytes_ptr owned(response);
    if (rc <= 0)
        return rc;
    privacypass_client *clients[] = {s.client, s.client2};
    const privacypass_client_state *states[] = {s.state[0], s.state2};
    std::size_t lens[2] = {};
    return privacypass_generic_finalize(clients, states, 2, response,
                                        static_cast<size_t>(response_len), lens, &s.out[3],
                                        &s.out_len[3]);
}

TEST(AllocationFailure, PrivateKeys) {
    for (int type : privacypass_test::voprf_types) {
        const private_side &d = private_of(type);
        const std::pair<int, const bytes *> forms[] = {{PRIVACYPASS_KEY_TOKEN_KEY, &d.token_key},
                                                       {PRIVACYPASS_KEY_PRIVATE_SCALAR, &d.scalar},
                                                       {PRIVACYPASS_KEY_TEXT, &d.text}};
        for (const auto &form : forms)
            EXPECT_GT(sweep(
                          no_setup,
                          [&](scene &s) {
                              return privacypass_voprf_key_read(&s.key, type, form.first,
                                                                form.second->data(),
                                                                form.second->size());
                          },
                          expect_positive),
                      0);
        for (int form : {PRIVACYPASS_KEY_PRIVATE_PEM, PRIVACYPASS_KEY_PUBLIC_PEM})
            EXPECT_GT(sweep(
                          no_setup,
                          [&](scene &s) {
                              return privacypass_key_write(d.secret, form, &s.out[0],
                                                           &s.out_len[0]);
                          },
                          expect_positive),
                      0);
        EXPECT_GT(sweep(
                      no_setup,
                      [&](scene &s) { return privacypass_voprf_key_generate(&s.key, type); },
                      expect_positive),
                  0);
    }
}

TEST(AllocationFailure, PrivateRoles) {
    for (int type : privacypass_test::voprf_types) {
        const private_side &d = private_of(type);
        EXPECT_GT(
            sweep(
                no_setup,
                [&](scene &s) { return privacypass_client_new(&s.client, d.published, type); },
                expect_positive),
            0);
        EXPECT_GT(sweep(
                      no_setup,
                      [&](scene &s) {
                          const int rc = privacypass_issuer_new(&s.issuer, type);
                          return rc <= 0 ? rc : privacypass_issuer_add_key(s.issuer, d.secret);
                      },
                      expect_positive),
                  0);
        EXPECT_GT(sweep(
                      no_setup,
                      [&](scene &s) { return privacypass_origin_new(&s.origin, d.secret, type); },
                      expect_positive),
                  0);
    }
}

TEST(AllocationFailure, PrivateSteps) {
    for (int type : privacypass_test::voprf_types) {
        const private_side &d = private_of(type);
        const auto same_as = [](const bytes &expected) {
            return [&expected](scene &s, int rc) {
                EXPECT_EQ(bytes(s.out[0], s.out[0] + rc), expected);
            };
        };
        EXPECT_GT(sweep([&](scene &s) { new_private_client(&s.client, d, 1); },
                        [&](scene &s) {
                            return privacypass_client_request(
                                s.client, d.challenge.data(), d.challenge.size(), nullptr, 0,
                                &s.state[0], &s.out[0], &s.out_len[0]);
                        },
                        same_as(d.run.request)),
                  0);
        EXPECT_GT(sweep([&](scene &s) { new_private_client(&s.client, d, batch); },
                        [&](scene &s) {
                            return privacypass_client_request_batch(
                                s.client, d.challenge.data(), d.challenge.size(), batch,
                                &s.state[0], &s.out[0], &s.out_len[0]);
                        },
                        same_as(d.batch.request)),
                  0);
        for (const bytes *saved : {&d.run.saved, &d.batch.saved}) {
            const setup_fn with_client = [&](scene &s) { new_private_client(&s.client, d, 1); };
            EXPECT_GT(sweep(
                          with_client,
                          [&](scene &s) {
                              return privacypass_client_state_load(s.client, saved->data(),
                                                                   saved->size(), &s.state[0]);
                          },
                          expect_positive),
                      0);
            const setup_fn with_state = [&](scene &s) {
                new_private_client(&s.client, d, 1);
                if (privacypass_client_state_load(s.client, saved->data(), saved->size(),
                                                  &s.state[0]) <= 0)
                    std::abort();
            };
            EXPECT_GT(sweep(
                          with_state,
                          [&](scene &s) {
                              return privacypass_client_state_save(s.state[0], &s.out[0],
                                                                   &s.out_len[0]);
                          },
                          same_as(*saved)),
                      0);
            const bool single = saved == &d.run.saved;
            const bytes &response = single ? d.run.response : d.batch.response;
            EXPECT_GT(sweep(
                          with_state,
                          [&](scene &s) {
                              return single ? privacypass_client_finalize(
                                                  s.client, s.state[0], response.data(),
                                                  response.size(), &s.out[0], &s.out_len[0])
                                            : privacypass_client_finalize_batch(
                                                  s.client, s.state[0], response.data(),
                                                  response.size(), &s.out[0], &s.out_len[0]);
                          },
                          same_as(single ? d.run.token : d.batch.tokens)),
                      0);
        }
        const setup_fn with_issuer = [&](scene &s) { new_private_issuer(&s.issuer, d); };
        EXPECT_GT(sweep(
                      with_issuer,
                      [&](scene &s) {
                          return privacypass_issuer_answer(s.issuer, d.run.request.data(),
                                                           d.run.request.size(), &s.out[0],
                                                           &s.out_len[0]);
                      },
                      same_as(d.run.response)),
                  0);
        EXPECT_GT(sweep(
                      with_issuer,
                      [&](scene &s) {
                          return privacypass_issuer_answer_batch(s.issuer, d.batch.request.data(),
                                                                 d.batch.request.size(), &s.out[0],
                                                                 &s.out_len[0]);
                      },
                      same_as(d.batch.response)),
                  0);
        EXPECT_GT(sweep(
                      [&](scene &s) {
                          if (privacypass_origin_new(&s.origin, d.secret, type) != 1)
                              std::abort();
                      },
                      [&](scene &s) {
                          return privacypass_origin_verify(s.origin, d.run.token.data(),
                                                           d.run.token.size(), d.challenge.data(),
                                                           d.challenge.size(), nullptr, 0);
                      },
                      [](scene &, int rc) { EXPECT_EQ(rc, 1); }),
                  0);
    }
}

TEST(AllocationFailure, PrivateWholeIssuances) {
    for (int type : privacypass_test::voprf_types)
        for (std::size_t count : {std::size_t{0}, batch})
            EXPECT_GT(sweep(
                          no_setup,
                          [type, count](scene &s) {
                              return private_issuance(s, private_of(type), count);
                          },
                          [](scene &, int rc) { EXPECT_EQ(rc, 1); }, false),
                      0);
    EXPECT_GT(sweep(no_setup, generic_issuance, expect_positive, false), 0);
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
    (void)private_of(p384);
    {
        scene s;
        if (generic_issuance(s) <= 0)
            std::abort();
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::printf("allocation points failed: %ld, absorbed by the dependency with a right result: "
                "%ld\n",
                total_points, absorbed);
    return status;
}
