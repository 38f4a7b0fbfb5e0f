// SPDX-License-Identifier: Apache-2.0
#include "token_pool.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include <chaum/blindrsa.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "support/keys.hpp"

namespace chaum_bench {
namespace {

// Builds pools of finalized tokens and caches them by key size and count. A lookup that misses
// runs the whole issuance on the test key: bind, request, sign as one batch, then finalize and
// verify each token. A failed check aborts the process, so callers only receive complete pools.
token_pool make_pool(int bits, std::size_t count) {
    token_pool pool;
    pool.bits = bits;
    tessera::pkey_ptr pkey(EVP_PKEY_new());
    // The set1 call takes its own reference, so releasing |pkey| leaves the test key's owner
    // unaffected.
    require_that("EVP_PKEY_set1_RSA",
                 pkey && EVP_PKEY_set1_RSA(pkey.get(), test_support::test_key(bits)) == 1);
    pool.key_id.resize(BLINDRSA_KEY_ID_LEN);
    require_that("key id", blindrsa_key_id(pkey.get(), pool.key_id.data()) == 1);
    chaum_token::binding bound;
    bound.key = pkey.get();
    require_that("bind",
                 chaum_token::chaum_scheme().bind(bound, pool.key).code == chaum_token::status::ok);
    pool.requests.resize(count);
    // Index i ties a request to its state, response and token; finalize needs the state made with
    // that same request.
    std::vector<chaum_token::secret_bytes> states(count);
    for (std::size_t i = 0; i < count; i++)
        require_that("request", pool.key->request(std::nullopt, pool.requests[i], states[i]).code ==
                                    chaum_token::status::ok);
    std::vector<bytes> responses;
    std::vector<chaum_token::verdict> verdicts;
    chaum_token::sign_requests(*pool.key, pool.requests, 0, true, responses, verdicts);
    pool.tokens.resize(count);
    pool.serials.resize(count);
    for (std::size_t i = 0; i < count; i++) {
        bytes shown;
        // Checked first, so finalize never runs on the response of a refused request.
        require_that("sign", verdicts[i].code == chaum_token::status::ok);
        require_that("finalize", pool.key->finalize(states[i], responses[i], pool.tokens[i]).code ==
                                     chaum_token::status::ok);
        require_that("verify", pool.key->verify(pool.tokens[i], pool.serials[i], shown).code ==
                                   chaum_token::status::ok);
    }
    return pool;
}

} // namespace

// Callers do the work inside the |ok| argument, so unlike assert it still runs under NDEBUG.
void require_that(const char *step, bool ok) {
    if (ok)
        return;
    std::fprintf(stderr, "benchmark set-up: %s failed\n", step);
    std::abort();
}

const token_pool &token_pool_at(int bits, std::size_t count) {
    static std::mutex lock;
    static std::map<std::pair<int, std::size_t>, token_pool> pools;
    std::lock_guard<std::mutex> hold(lock);
    auto found = pools.find({bits, count});
    // Built while holding the lock, so concurrent callers wait instead of building twice; (2048,
    // 64) and (2048, 128) are separate pools.
    if (found == pools.end())
        found = pools.emplace(std::make_pair(bits, count), make_pool(bits, count)).first;
    // Outlives the lock: map insertions never move existing elements, and nothing erases them.
    return found->second;
}

} // namespace chaum_bench
