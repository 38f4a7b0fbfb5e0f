// The verbose trace of the protocol operations, on standard output.
#include <cstdio>

#include <openssl/bn.h>

#include "chaum_impl.hpp"

namespace chaum_internal {

void trace_comment(const char *text) {
    if (tessera_verbose == 0)
        return;
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
}

void trace_value(const char *label, const BIGNUM *x) {
    if (tessera_verbose == 0)
        return;
    std::fputs(label, stdout);
    BN_print_fp(stdout, x);
    std::fputc('\n', stdout);
}

} // namespace chaum_internal
