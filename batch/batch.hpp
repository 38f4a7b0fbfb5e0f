// SPDX-License-Identifier: Apache-2.0
// chaum-token's batch engine, a library of the program's own that the
// benchmarks link too: the schemes bound to a key (scheme.hpp), and batches
// of requests signed and of tokens redeemed on all cores.
#ifndef CHAUM_TOKEN_BATCH_HPP
#define CHAUM_TOKEN_BATCH_HPP

#include <cstddef>
#include <string>
#include <vector>

#include <chaum/store.h>

#include "scheme.hpp"
#include "thread_pool.hpp"
#include "verdict.hpp"

namespace chaum_token {

// The issuer's side of `sign` for a batch: one response or verdict per
// request, on |threads| threads (0: all cores).
void sign_requests(const bound_key &key, const std::vector<bytes> &requests, unsigned threads,
                   bool quiet, std::vector<bytes> &responses, std::vector<verdict> &verdicts);

// The spent-token check of `redeem`, for a batch: verifies |tokens| on
// |threads| threads (0: all cores) and records the valid ones in |store|
// through the store's group commit, in groups of at most redeem_chunk
// tokens, while the later ones are verified. One verdict per token: ok
// (accepted), spent, invalid or data. A store failure stops the batch and is
// returned as |store_code| with the back end's |store_detail|; the tokens
// from |decided| on are then undecided. |store| stays the caller's.
struct redemption {
    std::vector<verdict> verdicts;
    std::size_t decided = 0;
    int store_code = 1;
    std::string store_detail;
};
// The most tokens `redeem` records in one transaction or statement of the
// store.
inline constexpr std::size_t redeem_chunk = 2048;
redemption redeem_tokens(const bound_key &key, byte_view key_id, chaum_store *store,
                         const std::vector<bytes> &tokens, unsigned threads, bool quiet);

} // namespace chaum_token

#endif
