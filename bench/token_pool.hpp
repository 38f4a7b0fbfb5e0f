// SPDX-License-Identifier: Apache-2.0
// Requests and tokens of chaum-token's own making, on the fixed test key, for
// the benchmarks of batch signing and redemption; and the timing of a batch.
#ifndef CHAUM_BENCH_TOKEN_POOL_HPP
#define CHAUM_BENCH_TOKEN_POOL_HPP

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "batch.hpp"
#include "parties.hpp"

namespace chaum_bench {

// |count| requests and the tokens they became, made once per process with
// the program's request, sign and finalize; |serials| are the tokens' ids in
// the store.
struct token_pool {
    int bits;
    std::unique_ptr<chaum_token::bound_key> key;
    bytes key_id;
    std::vector<bytes> requests;
    std::vector<bytes> tokens;
    std::vector<bytes> serials;
};
const token_pool &token_pool_at(int bits, std::size_t count);

// Seconds that |call| takes.
template <class Call>
double seconds_of(Call &&call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Aborts with the step's name unless |ok|: no benchmark measures a broken
// set-up.
void require_that(const char *step, bool ok);

} // namespace chaum_bench

#endif
