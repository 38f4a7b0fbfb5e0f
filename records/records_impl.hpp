// SPDX-License-Identifier: Apache-2.0
// The pieces the record files' readers and writers share; private to the
// library and its tests.
#ifndef CHAUM_RECORDS_IMPL_HPP
#define CHAUM_RECORDS_IMPL_HPP

#include <cstddef>
#include <span>

#include "records.h"

namespace records_internal {

// A run of bytes inside an input.
struct view {
    const unsigned char *data;
    std::size_t len;
};

// Splits |len| bytes at |in| into exactly |out|.size() length-prefixed parts
// (empty ones allowed) that fill them. Returns false when they do not.
bool split_parts(const unsigned char *in, std::size_t len, std::span<view> out);

// The bytes of |parts| each behind its length prefix, under the output-buffer
// convention. Returns their length or a negative code (failure recorded).
int join_parts(std::span<const view> parts, unsigned char **buf, int *len);

} // namespace records_internal

#endif
