// SPDX-License-Identifier: Apache-2.0
// The C++ roles on RFC 9497's vectors, every suite and mode, batches
// included: the derived key, the request, the response with its proof and
// the outputs, finalized from a saved blinding too and evaluated directly;
// and their refusals as error values. Built without exceptions.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "voprf.hpp"
#include "voprf_support.hpp"

namespace {

namespace cv = chaum::voprf;
using voprf_test::bytes;
using voprf_test::kat_mode;
using voprf_test::kat_vector;

// Feeds each stage of a run into the next and compares it with known bytes. KnownAnswers builds
// one key, one server and one client per suite and mode, then passes both roles to check_vector
// for each vector. There the request goes to the server, its response comes back to the client,
// and the outputs must match. Blinds and nonce are pinned through the native handles first, since
// fresh draws would give a request and a proof that no vector could predict.
// RefusalsAreErrorValues starts from a prepared run and checks the code carried by each failed
// result.
bytes joined(const std::vector<bytes> &parts) {
    bytes out;
    for (const bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Copies an output or key held in another container type into plain bytes, so that gtest can
// compare it with a vector.
template <class Bytes>
bytes plain(const Bytes &b) {
    return bytes(b.begin(), b.end());
}

void check_vector(const kat_mode &k, const kat_vector &v, cv::server &server, cv::client &client) {
    const std::vector<voprf_internal::scalar> blinds = voprf_test::scalars_of(v.blinds);
    const std::vector<voprf_internal::scalar> nonce = voprf_test::scalars_of({v.nonce});
    // A vector without a nonce passes null here, so only the blinds are pinned for it.
    const voprf_internal::fixed_draws draws{blinds.data(), blinds.size(),
                                            v.nonce.empty() ? nullptr : nonce.data()};
    voprf_internal::set_fixed_draws(client.native_handle(), &draws);
    voprf_internal::set_fixed_draws(server.native_handle(), &draws);
    std::vector<chaum::byte_view> inputs(v.inputs.begin(), v.inputs.end());
    // A single input takes the one-input call and larger vectors take the batch call, so both
    // entry points are held to the same expected bytes.
    chaum::result<cv::blinded> blinded =
        inputs.size() == 1 ? client.blind(inputs[0], v.info) : client.blind_batch(inputs, v.info);
    ASSERT_TRUE(blinded.ok()) << blinded.error().message;
    EXPECT_EQ(blinded.value().request, joined(v.blinded));
    EXPECT_EQ(blinded.value().secret.count(), v.inputs.size());
    chaum::result<chaum::bytes> response = server.blind_evaluate(blinded.value().request, v.info);
    ASSERT_TRUE(response.ok()) << response.error().message;
    // The response is the evaluated elements in input order followed by the proof. Where a vector
    // has no proof, the elements alone must match.
    EXPECT_EQ(response.value(), test_support::cat({joined(v.evaluated), v.proof}));
    chaum::result<chaum::secret_bytes> saved = blinded.value().secret.save();
    ASSERT_TRUE(saved.ok());
    chaum::result<cv::blinding> loaded = client.load(saved.value());
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    // Finalizes from the original blinding and then from the saved and reloaded one. Both must
    // give the same outputs from the same response.
    for (const cv::blinding *secret : {&blinded.value().secret, &loaded.value()}) {
        chaum::result<chaum::secret_bytes> outputs = client.finalize(*secret, response.value());
        ASSERT_TRUE(outputs.ok()) << outputs.error().message;
        EXPECT_EQ(plain(outputs.value()), joined(v.outputs));
    }
    // The server alone computes each output straight from the input, which ties the blinded route
    // to the direct one.
    for (std::size_t i = 0; i < v.inputs.size(); i++) {
        chaum::result<chaum::secret_bytes> direct = server.evaluate(v.inputs[i], v.info);
        ASSERT_TRUE(direct.ok());
        EXPECT_EQ(plain(direct.value()), v.outputs[i]);
    }
    // The handles were given the address of a local, so both are cleared before it goes out of
    // scope and before the next vector reuses them.
    voprf_internal::set_fixed_draws(client.native_handle(), nullptr);
    voprf_internal::set_fixed_draws(server.native_handle(), nullptr);
    (void)k;
}

TEST(CppApi, KnownAnswers) {
    for (const kat_mode &k : voprf_test::known_answers()) {
        SCOPED_TRACE(k.name);
        const auto s = static_cast<cv::suite>(k.suite);
        const auto m = static_cast<cv::mode>(k.mode);
        chaum::result<cv::key> key = cv::key::derive(s, m, k.seed, k.key_info);
        ASSERT_TRUE(key.ok()) << key.error().message;
        EXPECT_EQ(plain(key.value().private_bytes().value()), k.sk);
        // The public bytes are read before the key is moved into the server below, and they are
        // all the client gets of it.
        const bytes pk = key.value().public_bytes().value();
        // A vector set without a public key skips the comparison, but the client is still created
        // from the derived one.
        if (!k.pk.empty()) {
            EXPECT_EQ(pk, k.pk);
        }
        chaum::result<cv::server> server = cv::server::create(s, m, std::move(key).value());
        ASSERT_TRUE(server.ok()) << server.error().message;
        chaum::result<cv::client> client = cv::client::create(s, m, pk);
        ASSERT_TRUE(client.ok()) << client.error().message;
        for (const kat_vector &v : k.vectors)
            check_vector(k, v, server.value(), client.value());
    }
}

TEST(CppApi, RefusalsAreErrorValues) {
    const voprf_test::run_bytes &r =
        voprf_test::fixed_run(VOPRF_SUITE_RISTRETTO255_SHA512, VOPRF_MODE_VOPRF, 2);
    const cv::suite s = cv::suite::ristretto255_sha512;
    chaum::result<cv::client> client = cv::client::create(s, cv::mode::voprf, r.pk);
    ASSERT_TRUE(client.ok());
    chaum::result<cv::blinding> state = client.value().load(r.saved);
    ASSERT_TRUE(state.ok());
    bytes flipped = r.response;
    // The last byte is the top byte of the little-endian proof scalar s. Scalars here lie below
    // about 2^252, so flipping bit 248 practically always leaves a value below the order. The
    // refusal therefore comes from checking the proof, not from decoding the scalar.
    flipped.back() ^= 0x01;
    chaum::result<chaum::secret_bytes> outputs = client.value().finalize(state.value(), flipped);
    ASSERT_FALSE(outputs.ok());
    EXPECT_EQ(outputs.error().code, VOPRF_ERR_VERIFY);
    EXPECT_NE(outputs.error().file, nullptr) << "the failure site is recorded";
    // 32 zero bytes encode the ristretto255 identity, which is refused as a public key when the
    // client is created.
    EXPECT_EQ(cv::client::create(s, cv::mode::voprf, bytes(32, 0)).error().code, VOPRF_ERR_ELEMENT);
    chaum::result<cv::key> public_key = cv::key::from_public(s, r.pk);
    ASSERT_TRUE(public_key.ok());
    EXPECT_FALSE(public_key.value().has_private());
    // A server has to multiply by the private scalar, so a key read from public bytes is refused
    // at creation, not at the first request.
    EXPECT_EQ(cv::server::create(s, cv::mode::voprf, std::move(public_key).value()).error().code,
              VOPRF_ERR_KEY);
    // All ones is far above the group order, so it is refused as a scalar and not reduced.
    EXPECT_EQ(cv::key::from_private(s, bytes(32, 0xff)).error().code, VOPRF_ERR_SCALAR);
    EXPECT_TRUE(cv::check_element(s, r.pk).ok());
    EXPECT_EQ(cv::check_element(s, bytes(32, 0)).error().code, VOPRF_ERR_ELEMENT);
    EXPECT_TRUE(cv::check_scalar(s, r.sk).ok());
    EXPECT_EQ(cv::check_scalar(s, bytes(32, 0xff)).error().code, VOPRF_ERR_SCALAR);
    EXPECT_EQ(client.value().load(bytes(r.saved.begin(), r.saved.end() - 1)).error().code,
              TESSERA_ERR_TOO_SMALL);
    chaum::result<cv::key> fresh = cv::key::generate(cv::suite::p384_sha384);
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(cv::server::create(s, cv::mode::oprf, std::move(fresh).value()).error().code,
              VOPRF_ERR_KEY)
        << "a key of another suite";
}

} // namespace
