// SPDX-License-Identifier: Apache-2.0
// The text of every result code a privacypass_* call returns.
#include "privacypass.h"
#include "voprf.h"

namespace {

// Entry i is the text of PRIVACYPASS_ERR_FIRST - i.
constexpr const char *module_messages[] = {
    "the input ends inside a Privacy Pass structure",
    "bytes follow the Privacy Pass structure",
    "token type not served here",
    "a field of the structure is out of range",
    "no key of this key id",
    "the blinded message is not Nk bytes",
    "the blinded message is not below the modulus",
    "the token answers another challenge",
    "not a Privacy Pass token key",
    "the header value is not well formed",
    "no PrivateToken entry, or one without a required parameter",
    "a parameter appears twice in one PrivateToken entry",
    "a parameter value is not base64url",
    "the saved state belongs to another key or token type",
    "the issuer already holds a key of this truncated key id",
    "extensions given for a token type without them, or missing for one with them",
    "tokens of types 0x0001 and 0x0005 verify only with the issuer's private key",
    "the key serves another token type",
    "more tokens in one batch than the limit",
    "the response holds another number of tokens than the request",
    "a length not in its shortest variable-length encoding",
    "the batch's response answers none of its requests",
};

// Codes run downwards from PRIVACYPASS_ERR_FIRST, both ends included, so the 22 texts need the
// last code to be 21 below the first. A new code without a text stops the build; a text in the
// wrong place does not.
static_assert(sizeof module_messages / sizeof module_messages[0] ==
                  PRIVACYPASS_ERR_FIRST - PRIVACYPASS_ERR_LAST + 1,
              "one message per code");

} // namespace

// 0 gets a text of its own, as it means a token that failed to verify rather than a call that
// failed.
extern "C" const char *privacypass_error_message(int code) {
    if (code == 0)
        return "token does not verify";
    // The subtraction turns a code into an index: PRIVACYPASS_ERR_FIRST - 2 gives entry 2, "token
    // type not served here". The range test keeps the index inside the table.
    if (code <= PRIVACYPASS_ERR_FIRST && code >= PRIVACYPASS_ERR_LAST)
        return module_messages[PRIVACYPASS_ERR_FIRST - code];
    if (code <= VOPRF_ERR_FIRST && code >= VOPRF_ERR_LAST)
        return voprf_error_message(code);
    // A code in neither range ends up here, so blindrsa_error_message has the last word on codes
    // this function does not know.
    return blindrsa_error_message(code);
}
