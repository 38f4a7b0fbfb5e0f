// SPDX-License-Identifier: Apache-2.0
#include "support/numbers.hpp"

#include <string>

#include <openssl/bn.h>

#include "support/require.hpp"

namespace test_support {

// Wraps OpenSSL's big-number calls so that new numbers come back in owning pointers and a failure
// to make one ends in require. The arithmetic helpers take a fresh result from new_bn, and a
// scratch context from new_bn_ctx where the call needs one, and leave their operands unchanged.
bn_ptr new_bn() {
    bn_ptr x(BN_new());
    require(x != nullptr, "BN_new");
    return x;
}

bn_ctx_ptr new_bn_ctx() {
    bn_ctx_ptr ctx(BN_CTX_new());
    require(ctx != nullptr, "BN_CTX_new");
    return ctx;
}

bn_ptr bn_from(const bytes &mag) {
    bn_ptr x(BN_bin2bn(mag.data(), static_cast<int>(mag.size()), nullptr));
    require(x != nullptr, "BN_bin2bn");
    return x;
}

bn_ptr bn_hex(std::string_view text) {
    // A string_view need not end in a null character, which BN_hex2bn relies on, hence the copy.
    const std::string digits(text);
    BIGNUM *x = nullptr;
    // BN_hex2bn returns how many characters it used, a minus sign included. "12G4" stops at the G
    // and returns 2 instead of 4, so a typo does not pass as a shorter number.
    require(BN_hex2bn(&x, digits.c_str()) == static_cast<int>(digits.size()), "BN_hex2bn");
    return bn_ptr(x);
}

bn_ptr bn_word(unsigned long v) {
    bn_ptr x = new_bn();
    require(BN_set_word(x.get(), v) == 1, "BN_set_word");
    return x;
}

bn_ptr bn_copy(const BIGNUM *x) {
    bn_ptr copy(BN_dup(x));
    require(copy != nullptr, "BN_dup");
    return copy;
}

bytes magnitude(const BIGNUM *x) {
    // The sign is not kept: 5 and -5 both give 05.
    bytes out(static_cast<std::size_t>(BN_num_bytes(x)));
    BN_bn2bin(x, out.data());
    return out;
}

// 00 01 00 becomes 01 00, and nothing but zeros becomes empty, which matches magnitude() of zero.
bytes canonical(const bytes &mag) {
    std::size_t skip = 0;
    while (skip < mag.size() && mag[skip] == 0)
        skip++;
    return bytes(mag.begin() + static_cast<std::ptrdiff_t>(skip), mag.end());
}

bn_ptr mod_exp(const BIGNUM *x, const BIGNUM *p, const BIGNUM *m) {
    bn_ptr r = new_bn();
    bn_ctx_ptr ctx = new_bn_ctx();
    require(BN_mod_exp(r.get(), x, p, m, ctx.get()) == 1, "BN_mod_exp");
    return r;
}

bn_ptr mod_mul(const BIGNUM *x, const BIGNUM *y, const BIGNUM *m) {
    bn_ptr r = new_bn();
    bn_ctx_ptr ctx = new_bn_ctx();
    require(BN_mod_mul(r.get(), x, y, m, ctx.get()) == 1, "BN_mod_mul");
    return r;
}

bn_ptr add(const BIGNUM *x, const BIGNUM *y) {
    bn_ptr r = new_bn();
    require(BN_add(r.get(), x, y) == 1, "BN_add");
    return r;
}

} // namespace test_support
