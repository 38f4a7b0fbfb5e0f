// SPDX-License-Identifier: Apache-2.0
// Calls that do not belong to a role must not compile. Built with
// -fsyntax-only, once as it stands (it must compile: every call here is a
// role's own) and once per CHAUM_MISUSE_* switch, which must fail for the
// reason its test names (tests/CMakeLists.txt).
#include <chaum/chaum.hpp>

void roles(chaum::issuer &issuer, chaum::wallet &wallet, const chaum::verifier &verifier,
           chaum::byte_view bytes) {
    static_cast<void>(issuer.sign(bytes));
    static_cast<void>(wallet.request());
    static_cast<void>(wallet.unblind(bytes));
    static_cast<void>(wallet.verify());
    static_cast<void>(wallet.show());
    static_cast<void>(verifier.verify(bytes));
#if defined(CHAUM_MISUSE_ISSUER_REQUESTS)
    static_cast<void>(issuer.request());
#elif defined(CHAUM_MISUSE_ISSUER_UNBLINDS)
    static_cast<void>(issuer.unblind(bytes));
#elif defined(CHAUM_MISUSE_ISSUER_VERIFIES)
    static_cast<void>(issuer.verify(bytes));
#elif defined(CHAUM_MISUSE_WALLET_SIGNS)
    static_cast<void>(wallet.sign(bytes));
#elif defined(CHAUM_MISUSE_WALLET_VERIFIES_A_SHOWN_CREDENTIAL)
    static_cast<void>(wallet.verify(bytes));
#elif defined(CHAUM_MISUSE_VERIFIER_SIGNS)
    static_cast<void>(verifier.sign(bytes));
#elif defined(CHAUM_MISUSE_VERIFIER_REQUESTS)
    static_cast<void>(verifier.request());
#elif defined(CHAUM_MISUSE_VERIFIER_SHOWS)
    static_cast<void>(verifier.show());
#elif defined(CHAUM_MISUSE_WALLET_IS_COPIED)
    chaum::wallet copy = wallet;
    static_cast<void>(copy);
#endif
}
