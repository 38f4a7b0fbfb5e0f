// SPDX-License-Identifier: Apache-2.0
// The signing of a batch: one issuer per thread, all on the scheme's one
// key, each with its own signing context; signing takes no lock.
#include "batch.hpp"
#include "thread_pool.hpp"

namespace chaum_token {

void sign_requests(const bound_key &key, const std::vector<bytes> &requests, unsigned threads,
                   bool quiet, std::vector<bytes> &responses, std::vector<verdict> &verdicts) {
    responses.assign(requests.size(), {});
    verdicts.assign(requests.size(), {});
    for_each_index(requests.size(), threads, "sign", quiet,
                   [&](std::size_t i) { verdicts[i] = key.sign(requests[i], responses[i]); });
}

} // namespace chaum_token
