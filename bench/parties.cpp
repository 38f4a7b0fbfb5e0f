// SPDX-License-Identifier: Apache-2.0
#include "parties.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include "support/keys.hpp"

namespace chaum_bench {

// Zero counts as a failure just like a negative code. Callers whose success test is something else
// turn it into 1 or 0 first, as padded_number() does.
void require(const char *step, int rc) {
    if (rc > 0)
        return;
    std::fprintf(stderr, "benchmark set-up: %s failed with %d at %s:%d\n", step, rc,
                 tessera_err_file != nullptr ? tessera_err_file : "?", tessera_err_line);
    std::abort();
}

namespace {

// The values are listed in the field order of protocol_bytes, so reordering that struct means
// reordering this list.
protocol_bytes run_protocol(int bits) {
    RSA *key = test_support::test_key(bits);
    const test_support::withdrawal w = test_support::withdraw(key, nullptr);
    return {key, RSA_size(key), w.request, w.user_state, w.signature, w.holder_state, w.credential};
}

} // namespace

bytes padded_number(const bytes &encoded, int width) {
    BIGNUM *x = nullptr;
    require("tessera_read_bn_bounded", tessera_read_bn_bounded(encoded.data(), encoded.size(), &x));
    bytes out(static_cast<size_t>(width));
    // The result is padded with zeros on the left: the number 5 at width 4 becomes 00 00 00 05. A
    // number too big for the width gives -1, and the check below aborts.
    const int written = BN_bn2binpad(x, out.data(), width);
    BN_free(x);
    require("BN_bn2binpad", written == width ? 1 : 0);
    return out;
}

const protocol_bytes &protocol_at(int bits) {
    static std::mutex lock;
    // Inserting into a std::map does not move its other entries, so references returned earlier
    // stay valid when another size is added.
    static std::map<int, protocol_bytes> runs;
    // The lock is held while a run is being made, so threads that ask for the same size at once
    // wait and then share one run.
    std::lock_guard<std::mutex> hold(lock);
    auto found = runs.find(bits);
    if (found == runs.end())
        found = runs.emplace(bits, run_protocol(bits)).first;
    return found->second;
}

} // namespace chaum_bench
