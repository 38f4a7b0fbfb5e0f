// SPDX-License-Identifier: Apache-2.0
// chaum-issuer's privately verifiable types and batches on real sockets:
// keys of 0x0001 and 0x0005 in the directory beside the RSA ones, their
// tokens alone and in amortized batches finalized by the library's client,
// generic batches answered whole or in part, and a table of batches refused
// as the batched-tokens draft says, of which none issues a token.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/base64url.hpp"
#include "common/key_file.hpp"
#include "exposition.hpp"
#include "http_client.hpp"
#include "service_fixture.hpp"
#include "token_maker.hpp"

namespace chaum_test {

namespace {

namespace pp = chaum::privacypass;
using json = nlohmann::json;

// An amortized batch asks for many tokens of one key and is answered with one proof of success or
// refusal for the whole; see the element_refused row, where one element sinks the batch.
constexpr std::string_view amortized_request = "application/private-token-amortized-batch-request";
constexpr std::string_view amortized_response =
    "application/private-token-amortized-batch-response";
// A generic batch holds separate requests, of different keys and types if need be, so it can be
// answered in part, with status 206.
constexpr std::string_view generic_request = "application/private-token-generic-batch-request";
constexpr std::string_view generic_response = "application/private-token-generic-batch-response";
const std::string directory_target = "/.well-known/private-token-issuer-directory";

// The sample is found by this exact text, so the key id in hex and the type label must be written
// as the issuer writes them. The count is per key, which lets a test check makers separately.
std::string issued_key(const token_maker &maker) {
    return "chaum_issuer_tokens_issued_total{key=\"" + chaum_service::to_hex(maker.key().id()) +
           "\",type=\"" + chaum_service::token_type_label(maker.type()) + "\"}";
}

chaum::bytes body_of(const http_answer &answer) {
    return chaum::bytes(answer.body.begin(), answer.body.end());
}

// Whether the origin role on |maker|'s private key takes |token|.
bool verifies(const token_maker &maker, const chaum::bytes &token) {
    // Tokens of types 0x0001 and 0x0005 can be checked only with the private key, so the origin is
    // made from the maker's own key. The tests call this for those two types.
    chaum::result<pp::origin> origin =
        pp::origin::create(maker.key(), static_cast<pp::token_type>(maker.type()));
    // The test of |origin| comes first, so a role that could not be made gives false and its value
    // is not touched.
    return origin && origin.value().verify(token, maker.challenge());
}

// Each test gets its own folder and keys, and starts its own issuer through start(), so the
// counters it reads begin at zero.
class BatchIssuerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        keys_ = write_test_keys(folder_.path());
    }
    // The issuer on every test key but the other RSA one, with |more| flags.
    bool start(daemon_process &d, std::vector<std::string> more = {}) {
        // Four keys: two RSA and two VOPRF. keys_.other is left out so that tests have a real key
        // which the issuer does not hold.
        std::vector<std::string> args = {"--threads",
                                         "2",
                                         "--key",
                                         keys_.blind,
                                         "--key",
                                         keys_.metadata,
                                         "--key",
                                         keys_.voprf_p384,
                                         "--key",
                                         keys_.voprf_ristretto255,
                                         "--metrics-listen",
                                         "127.0.0.1:0"};
        // The extra flags go after the common ones; the test of refusals uses this to set small
        // limits.
        args.insert(args.end(), more.begin(), more.end());
        return d.start(args);
    }
    temp_folder folder_;
    test_keys keys_;
};

// Runs the same steps for both VOPRF keys: find the key in the directory, get one token alone,
// then ten in a batch, and count them.
TEST_F(BatchIssuerTest, IssuesPrivateTokensAloneAndInAmortizedBatches) {
    daemon_process d = issuer_process();
    ASSERT_TRUE(start(d)) << d.log();
    const auto directory = fetch(d.address(), get_request(directory_target));
    ASSERT_TRUE(directory);
    const json listed = json::parse(directory->body).at("token-keys");
    // One entry for each --key flag that start() passes.
    ASSERT_EQ(listed.size(), 4u);
    for (const std::string &file : {keys_.voprf_p384, keys_.voprf_ristretto255}) {
        SCOPED_TRACE(file);
        token_maker maker(file, {});
        // The directory's token-key is SerializeElement(pkI).
        const std::string token_key =
            chaum_service::base64url_encode(maker.key().token_key().value());
        // Type and key must match in the same entry; the right key listed under another type would
        // not do.
        EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const json &k) {
            return k.at("token-type") == maker.type() && k.at("token-key") == token_key;
        })) << directory->body;

        const token_maker::pending one = maker.request();
        const auto single = fetch(d.address(), token_request_post(one.request));
        ASSERT_TRUE(single);
        ASSERT_EQ(single->status, 200) << single->body;
        EXPECT_EQ(single->header("Content-Type"), "application/private-token-response");
        // finalize() takes the pending request along with the answer, as the client needs its own
        // state from the request to turn the answer into a token.
        const std::optional<chaum::bytes> token = maker.finalize(one, body_of(*single));
        ASSERT_TRUE(token);
        EXPECT_TRUE(verifies(maker, *token));

        const token_maker::pending ten = maker.request_batch(10);
        // The media type is what tells the issuer to read the body as a batch; the default of
        // token_request_post is that of a single request.
        const auto batch = fetch(d.address(), token_request_post(ten.request, amortized_request));
        ASSERT_TRUE(batch);
        ASSERT_EQ(batch->status, 200) << batch->body;
        EXPECT_EQ(batch->header("Content-Type"), amortized_response);
        EXPECT_EQ(batch->header("Cache-Control"), "no-store");
        const std::optional<std::vector<chaum::bytes>> tokens =
            maker.finalize_batch(ten, body_of(*batch));
        ASSERT_TRUE(tokens);
        ASSERT_EQ(tokens->size(), 10u);
        for (const chaum::bytes &t : *tokens)
            EXPECT_TRUE(verifies(maker, t));
        // 1 alone and 10 in the batch make 11. The sample belongs to this maker's key, so the
        // other key's round does not add to it.
        EXPECT_EQ(sample(scrape(d.metrics_address()), issued_key(maker)), 11);
    }
}

// The first batch mixes the four keys the issuer holds and must come back complete; the second
// adds one it does not hold.
TEST_F(BatchIssuerTest, AnswersAGenericBatchWholeOrInPart) {
    daemon_process d = issuer_process();
    ASSERT_TRUE(start(d)) << d.log();
    token_maker p384(keys_.voprf_p384, {});
    token_maker ristretto(keys_.voprf_ristretto255, {});
    token_maker blind(keys_.blind, {});
    token_maker metadata(keys_.metadata, {});
    token_maker other(keys_.other, {});

    pp::generic_batch all;
    ASSERT_TRUE(all.add(p384.client(), p384.challenge()));
    ASSERT_TRUE(all.add(blind.client(), blind.challenge()));
    ASSERT_TRUE(all.add(ristretto.client(), ristretto.challenge()));
    // The metadata key needs its extensions passed along with the request; the other three makers
    // are added without.
    ASSERT_TRUE(all.add(metadata.client(), metadata.challenge(), *metadata.extensions()));
    const auto whole =
        fetch(d.address(), token_request_post(all.request().value(), generic_request));
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->status, 200) << whole->body;
    EXPECT_EQ(whole->header("Content-Type"), generic_response);
    const auto tokens = all.finalize(body_of(*whole));
    ASSERT_TRUE(tokens) << tokens.error().message;
    ASSERT_EQ(tokens.value().size(), 4u);
    for (const std::optional<chaum::bytes> &t : tokens.value())
        EXPECT_TRUE(t.has_value());
    // Results stand in the order of the add() calls, so 0 is p384 and 2 is ristretto. The RSA
    // tokens at 1 and 3 are checked above for being there.
    EXPECT_TRUE(verifies(p384, *tokens.value()[0]));
    EXPECT_TRUE(verifies(ristretto, *tokens.value()[2]));

    // A key the issuer does not hold: that entry absent, the answer 206.
    pp::generic_batch some;
    ASSERT_TRUE(some.add(p384.client(), p384.challenge()));
    ASSERT_TRUE(some.add(other.client(), other.challenge()));
    const auto part =
        fetch(d.address(), token_request_post(some.request().value(), generic_request));
    ASSERT_TRUE(part);
    ASSERT_EQ(part->status, 206) << part->body;
    EXPECT_EQ(part->header("Content-Type"), generic_response);
    // Finalizing a partial answer succeeds: a missing entry is an empty optional in its place, not
    // an error, so the caller has to look at each one.
    const auto partial = some.finalize(body_of(*part));
    ASSERT_TRUE(partial) << partial.error().message;
    EXPECT_TRUE(partial.value()[0].has_value());
    EXPECT_FALSE(partial.value()[1].has_value());

    const auto samples = scrape(d.metrics_address());
    // p384 has one token from each batch. The others have one, from the first batch.
    EXPECT_EQ(sample(samples, issued_key(p384)), 2);
    EXPECT_EQ(sample(samples, issued_key(ristretto)), 1);
    EXPECT_EQ(sample(samples, issued_key(blind)), 1);
    EXPECT_EQ(sample(samples, issued_key(metadata)), 1);
}

struct refused_batch {
    const char *name;
    std::string request;
    int status;
    const char *body; // nullptr: not checked
};

// An amortized batch of |count| of |maker|'s key with its bytes changed by
// |change|.
template <typename Change>
std::string changed_batch(token_maker &maker, std::size_t count, Change change) {
    // |change| works on the encoded bytes, after the client has built a correct batch, so a case
    // can spoil one field and leave the rest valid.
    chaum::bytes request = maker.request_batch(count).request;
    change(request);
    return token_request_post(request, amortized_request);
}

// A generic batch of one request of each maker.
std::string generic_of(std::initializer_list<token_maker *> makers) {
    pp::generic_batch batch;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
    // function that returns a string.
    for (token_maker *m : makers)
        EXPECT_TRUE(batch.add(m->client(), m->challenge()));
    return token_request_post(batch.request().value(), generic_request);
}

// The limits are set low, 4 tokens and 1024 bytes, so that small batches can go over them. All
// rows run against one issuer, whose counters must still be at zero at the end.
TEST_F(BatchIssuerTest, RefusesBatchesAsTheDraftSaysAndIssuesNothing) {
    daemon_process d = issuer_process();
    ASSERT_TRUE(start(d, {"--max-batch", "4", "--max-body-bytes", "1024"})) << d.log();
    token_maker p384(keys_.voprf_p384, {});
    token_maker blind(keys_.blind, {});
    token_maker other(keys_.other, {});
    // A batch exactly at the limit: as its content is acceptable, the first two rows are refused
    // for their media type alone.
    const chaum::bytes four = p384.request_batch(4).request;
    // The elements' length of a batch of 4, in two bytes, then the elements.
    constexpr std::size_t first_element = 5;
    const auto nothing = [](chaum::bytes &) {};
    // In an amortized request r[0] and r[1] are the type, r[2] the key and r[3] and r[4] the
    // length. Four elements of 49 bytes make 196, which r[4] ^= 1 turns into 197, one more than is
    // there. Twenty-one make 5 + 21 * 49 = 1034 bytes, over 1024, and the 413 shows that the
    // body's size is judged before the number of tokens.
    const refused_batch cases[] = {
        {"no_media_type", token_request_post(four, ""), 415,
         "expected application/private-token-request\n"},
        {"batch_as_a_single_request", token_request_post(four), 400, "malformed token request\n"},
        {"over_the_limit", changed_batch(p384, 5, nothing), 422,
         "more tokens than one batch may ask for\n"},
        {"unknown_key", changed_batch(p384, 2, [](chaum::bytes &r) { r[2] ^= 1; }), 422,
         "unknown token key\n"},
        {"of_type_0x0002", changed_batch(p384, 2, [](chaum::bytes &r) { r[1] = 0x02; }), 422,
         "token type not served\n"},
        {"element_refused",
         changed_batch(p384, 4,
                       [](chaum::bytes &r) {
                           // Overwrites the first element of 49 bytes and leaves the other three
                           // good, to show that one bad element has the whole batch refused.
                           std::fill(r.begin() + first_element, r.begin() + first_element + 49,
                                     0xFF);
                       }),
         422, "an element of the batch is not one of the group\n"},
        {"cut", changed_batch(p384, 4, [](chaum::bytes &r) { r.pop_back(); }), 400,
         "malformed token request\n"},
        {"length_that_lies", changed_batch(p384, 4, [](chaum::bytes &r) { r[4] ^= 1; }), 400,
         "malformed token request\n"},
        {"over_the_body_limit", changed_batch(p384, 21, nothing), 413, "request body too large\n"},
        {"generic_over_the_limit", generic_of({&p384, &p384, &p384, &p384, &p384}), 422,
         "more tokens than one batch may ask for\n"},
        {"generic_of_type_0x0003",
         token_request_post({0x04, 0x00, 0x03, 0x00, 0x00}, generic_request), 422,
         "token type not served\n"},
        {"generic_cut", token_request_post({0x40, 0x60, 0x00, 0x01}, generic_request), 400,
         "malformed token request\n"},
        {"generic_none_answered", generic_of({&other, &other}), 400,
         "no token request of the batch answered\n"},
    };
    for (const refused_batch &c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = fetch(d.address(), c.request);
        ASSERT_TRUE(answer);
        // Compares the body as well as the status, since several rows share 400 or 422 and differ
        // only in the text.
        expect_answer(*answer, c.status, c.body);
    }
    const auto samples = scrape(d.metrics_address());
    // These are the held keys whose makers the rows use. Some rows contain good elements beside
    // the bad part, and none of those may be counted as issued.
    EXPECT_EQ(sample(samples, issued_key(p384)), 0);
    EXPECT_EQ(sample(samples, issued_key(blind)), 0);
    // Within the limits, the same issuer answers.
    const token_maker::pending ok = p384.request_batch(4);
    // Four is the limit itself, so this also shows that --max-batch is inclusive, and that the
    // refusals above left the issuer able to serve.
    const auto answer = fetch(d.address(), token_request_post(ok.request, amortized_request));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << answer->body;
    EXPECT_TRUE(p384.finalize_batch(ok, body_of(*answer)));
}

} // namespace

} // namespace chaum_test
