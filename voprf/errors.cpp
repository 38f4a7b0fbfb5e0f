// SPDX-License-Identifier: Apache-2.0
// The text of every result code a voprf_* call returns.
#include "voprf.h"

namespace {

// Entry i is the text of VOPRF_ERR_FIRST - i; the RFC's error names are kept
// where it has them.
constexpr const char *module_messages[] = {
    "unknown suite or mode",
    "deserialize error: the bytes are no element of the group",
    "deserialize error: the scalar is not below the group order, or zero",
    "invalid input: the input or the tweaked key is the identity",
    "inverse error: the info's tweak cancels the key",
    "verify error: the proof does not verify",
    "derive key pair error: no key derives from the seed",
    "a batch of no elements, or of more than the limit",
    "a message of the wrong size",
    "the key is of another suite, or lacks its private part",
    "the saved state belongs to another suite or mode",
    "info given outside POPRF",
};

static_assert(sizeof module_messages / sizeof module_messages[0] ==
                  VOPRF_ERR_FIRST - VOPRF_ERR_LAST + 1,
              "one message per code");

} // namespace

extern "C" const char *voprf_error_message(int code) {
    if (code > 0)
        return "ok";
    if (code <= VOPRF_ERR_FIRST && code >= VOPRF_ERR_LAST)
        return module_messages[VOPRF_ERR_FIRST - code];
    if (code < 0 && code >= -TESSERA_ERROR_COUNT)
        return tessera_error_strings[-code];
    return tessera_error_strings[-TESSERA_ERR_UNKNOWN];
}
