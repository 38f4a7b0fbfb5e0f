// SPDX-License-Identifier: Apache-2.0
// Protocol objects and messages for the benchmarks, on the fixed test keys.
#ifndef CHAUM_BENCH_PARTIES_HPP
#define CHAUM_BENCH_PARTIES_HPP

#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/types.h>

#include "chaum.h"
#include "support/bytes.hpp"
#include "support/parties.hpp"

namespace chaum_bench {

using test_support::bytes;
using test_support::party;
using test_support::size32;
using test_support::size_int;

// Every message and saved state of one protocol run on the fixed key of
// |bits| bits, made once per process.
struct protocol_bytes {
    RSA *key;
    int modulus_bytes;
    bytes request;
    bytes requested_state;
    bytes signature;
    bytes holder_state;
    bytes credential;
};

// Aborts with the recorded location unless |rc| is a success, so that no
// benchmark measures a broken set-up.
void require(const char *step, int rc);

// The number in a number encoding, as |width| big-endian bytes.
bytes padded_number(const bytes &encoded, int width);

// The run at |bits|, made with require().
const protocol_bytes &protocol_at(int bits);

// A caller-owned output buffer of a fixed capacity, as a server would keep.
struct out_buffer {
    explicit out_buffer(int capacity) : storage(static_cast<size_t>(capacity)), len(capacity) {}
    bytes storage;
    int len;
    unsigned char *data = nullptr;

    // Points the slot at the storage and restores the capacity before a call.
    unsigned char **slot() {
        data = storage.data();
        len = static_cast<int>(storage.size());
        return &data;
    }
};

// The room a number of the key's width takes in the number encoding.
inline int message_capacity(int modulus_bytes) {
    return 2 + modulus_bytes;
}

// The key sizes every operation is measured at.
inline void at_key_sizes(benchmark::internal::Benchmark *b) {
    for (int bits : {1024, 2048, 3072, 4096})
        b->Arg(bits);
    b->Unit(benchmark::kMicrosecond);
}

inline int bits_of(const benchmark::State &state) {
    return static_cast<int>(state.range(0));
}

// Reports operations per second; the ratio table reads it.
inline void count_ops(benchmark::State &state) {
    state.SetItemsProcessed(state.iterations());
}

} // namespace chaum_bench

#endif
