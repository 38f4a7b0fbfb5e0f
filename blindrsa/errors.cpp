// SPDX-License-Identifier: Apache-2.0
// The text of every result code a blindrsa_* call returns.
#include "blindrsa.h"

namespace {

// Entry i is the text of BLINDRSA_ERR_FIRST - i; the RFC's names of its
// failures are kept where it has them.
constexpr const char *module_messages[] = {
    "invalid input: the encoded message is not coprime to the modulus",
    "blinding error: the blinding factor has no inverse",
    "encoding error: the modulus is too small for the encoding",
    "message representative out of range",
    "signing failure: the signature failed its check",
    "invalid signature",
    "unexpected input size",
    "the key cannot serve here",
    "the saved state belongs to another key or variant",
    "unknown variant, or public metadata for a variant without it",
};

static_assert(sizeof module_messages / sizeof module_messages[0] ==
                  BLINDRSA_ERR_FIRST - BLINDRSA_ERR_LAST + 1,
              "one message per code");

} // namespace

extern "C" const char *blindrsa_error_message(int code) {
    if (code > 0)
        return "ok";
    if (code == 0)
        return "signature does not verify";
    if (code >= -TESSERA_ERROR_COUNT)
        return tessera_error_strings[-code];
    if (code <= BLINDRSA_ERR_FIRST && code >= BLINDRSA_ERR_LAST)
        return module_messages[BLINDRSA_ERR_FIRST - code];
    return tessera_error_strings[-TESSERA_ERR_UNKNOWN];
}
