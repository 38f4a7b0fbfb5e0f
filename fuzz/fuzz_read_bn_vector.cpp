// SPDX-License-Identifier: Apache-2.0
// The bounded number-vector reader. The first input byte picks the reading:
// bits 0-1 the start index, bit 2 a caller's vector instead of an empty slot,
// bits 3-5 that vector's slot count; the rest is the encoding.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <openssl/bn.h>

#include "harness.hpp"
#include "support/numbers.hpp"
#include "support/reference_model.hpp"
#include "tessera.h"

using test_support::bytes;

namespace {

constexpr std::size_t count_bytes = 2;

struct setup {
    int start;
    bool caller_vector;
    int caller_count;
};

setup setup_of(uint8_t control) {
    return {control & 3, (control & 4) != 0, (control >> 3) & 7};
}

// The numbers the reader must deliver, or nullopt when the encoding runs past
// the end; *consumed receives the bytes used.
std::optional<std::vector<bytes>> expected_numbers(const uint8_t *in, size_t len, int entries,
                                                   size_t *consumed) {
    std::vector<bytes> numbers;
    size_t at = count_bytes;
    for (int i = 0; i < entries; i++) {
        if (len - at < count_bytes)
            return std::nullopt;
        const size_t l = size_t{in[at]} << 8 | in[at + 1];
        if (len - at - count_bytes < l)
            return std::nullopt;
        numbers.push_back(
            test_support::canonical(bytes(in + at + count_bytes, in + at + count_bytes + l)));
        at += count_bytes + l;
    }
    *consumed = at;
    return numbers;
}

bytes canonical_vector(const std::vector<bytes> &numbers) {
    bytes out{static_cast<unsigned char>(numbers.size() >> 8),
              static_cast<unsigned char>(numbers.size())};
    for (const bytes &mag : numbers) {
        const bytes enc = test_support::number_of(mag);
        out.insert(out.end(), enc.begin(), enc.end());
    }
    return out;
}

// The vector holds zero below |start| and |numbers| from there on.
void check_slots(BIGNUM **v, int count, int start, const std::vector<bytes> &numbers) {
    for (int i = 0; i < count; i++) {
        FUZZ_CHECK(v[i] != nullptr);
        if (i < start)
            FUZZ_CHECK(BN_is_zero(v[i]));
        else
            FUZZ_CHECK(test_support::magnitude(v[i]) == numbers[static_cast<size_t>(i - start)]);
    }
}

// Writing the slots from |start| gives the canonical encoding, which reads
// back to the same numbers.
void check_round_trip(BIGNUM **v, int count, int start, const std::vector<bytes> &numbers) {
    const bytes canonical = canonical_vector(numbers);
    FUZZ_CHECK(tessera_bn_vector_size(v, count, start) == static_cast<int>(canonical.size()));
    bytes out(canonical.size());
    FUZZ_CHECK(tessera_write_bn_vector(out.data(), v, count, start) ==
               static_cast<int>(out.size()));
    FUZZ_CHECK(out == canonical);
    BIGNUM **again = nullptr;
    int again_count = 0;
    FUZZ_CHECK(tessera_read_bn_vector_bounded(out.data(), out.size(), &again, &again_count,
                                              start) == static_cast<int>(out.size()));
    FUZZ_CHECK(again_count == start + static_cast<int>(numbers.size()));
    check_slots(again, again_count, start, numbers);
    tessera_bn_vector_free(again, again_count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const setup s = setup_of(data[0]);
    const uint8_t *in = data + 1;
    const size_t len = size - 1;

    BIGNUM **v = s.caller_vector ? tessera_bn_vector_new(s.caller_count) : nullptr;
    int count = s.caller_vector ? s.caller_count : -1;
    FUZZ_CHECK(!s.caller_vector || v != nullptr);
    test_support::clear_location();
    const int rc = tessera_read_bn_vector_bounded(in, len, &v, &count, s.start);
    FUZZ_CHECK_LOCATION(rc);

    std::optional<std::vector<bytes>> numbers;
    size_t consumed = 0;
    if (len >= count_bytes) {
        const int declared = in[0] << 8 | in[1];
        const int entries = s.caller_vector ? (count > s.start ? count - s.start : 0) : declared;
        numbers = expected_numbers(in, len, entries, &consumed);
    }
    if (!numbers) {
        FUZZ_CHECK(rc == TESSERA_ERR_TOO_SMALL);
        const size_t declared = len >= count_bytes ? size_t{in[0]} << 8 | in[1] : 0;
        // A count the input cannot hold allocates nothing.
        if (!s.caller_vector && (len < count_bytes || (len - count_bytes) / 2 < declared))
            FUZZ_CHECK(v == nullptr && count == -1);
        if (!s.caller_vector && v != nullptr)
            FUZZ_CHECK(count == s.start + static_cast<int>(declared));
        tessera_bn_vector_free(v, v != nullptr ? count : 0);
        return 0;
    }
    FUZZ_CHECK(rc == static_cast<int>(consumed));
    const int slots =
        s.caller_vector ? s.caller_count : s.start + static_cast<int>(numbers->size());
    FUZZ_CHECK(v != nullptr && count == slots);
    check_slots(v, count, s.start, *numbers);
    check_round_trip(v, count, s.start, *numbers);
    tessera_bn_vector_free(v, count);
    return 0;
}
