// SPDX-License-Identifier: Apache-2.0
// What the token types and modes fix, and the pieces every format shares.
#include <cstring>

#include "privacypass_impl.hpp"
#include "tessera_impl.hpp"

namespace privacypass_internal {

// Maps token types and modes to what blindrsa needs, and holds the checks and the byte copying
// that the formats share. Unknown input gives -1 from salt_of, since 0 is a real salt length
// there, but 0 from variant_of. check_extensions ties the presence of a list to the token type,
// and blinded_code translates two blindrsa codes and passes others through.
int salt_of(int mode) {
    switch (mode) {
    case PRIVACYPASS_MODE_PSS:
        return BLINDRSA_SALT_LEN;
    case PRIVACYPASS_MODE_PSSZERO:
        return 0;
    default:
        return -1;
    }
}

bool known_type(unsigned token_type) {
    return token_type == PRIVACYPASS_TOKEN_TYPE_BLIND_RSA ||
           token_type == PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA;
}

int variant_of(int token_type, int mode) {
    const bool pss = mode == PRIVACYPASS_MODE_PSS;
    // Without this check an unknown mode would leave pss false and be taken for PSSZERO.
    if (mode != PRIVACYPASS_MODE_PSS && mode != PRIVACYPASS_MODE_PSSZERO)
        return 0;
    switch (token_type) {
    case PRIVACYPASS_TOKEN_TYPE_BLIND_RSA:
        return pss ? BLINDRSA_RSABSSA_SHA384_PSS_DETERMINISTIC
                   : BLINDRSA_RSABSSA_SHA384_PSSZERO_DETERMINISTIC;
    case PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA:
        return pss ? BLINDRSA_RSAPBSSA_SHA384_PSS_DETERMINISTIC
                   : BLINDRSA_RSAPBSSA_SHA384_PSSZERO_DETERMINISTIC;
    default:
        return 0;
    }
}

void writer::put(const unsigned char *data, std::size_t n) {
    // The pointer may be null when n is 0, and memcpy must not be given a null pointer even then.
    // The writer knows no end, so the caller's buffer must have room for n bytes.
    if (n > 0)
        std::memcpy(at_, data, n);
    at_ += n;
}

int check_extensions(int token_type, const unsigned char *extensions, std::size_t len) {
    const bool wanted = token_type == PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA;
    if (wanted != (extensions != nullptr))
        return TESSERA_FAIL(PRIVACYPASS_ERR_EXTENSIONS);
    if (!wanted)
        return TESSERA_OK;
    std::size_t count = 0;
    const int rc = privacypass_extensions_parse(extensions, len, nullptr, 0, &count);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

int blinded_code(int rc) {
    if (rc == BLINDRSA_ERR_UNEXPECTED_SIZE)
        return PRIVACYPASS_ERR_BLINDED_SIZE;
    if (rc == BLINDRSA_ERR_OUT_OF_RANGE)
        return PRIVACYPASS_ERR_BLINDED_RANGE;
    return rc;
}

} // namespace privacypass_internal
