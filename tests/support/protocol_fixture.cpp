// SPDX-License-Identifier: Apache-2.0
#include "support/protocol_fixture.hpp"

#include <map>
#include <mutex>

#include <openssl/bn.h>
#include <openssl/rsa.h>

#include "support/keys.hpp"
#include "support/numbers.hpp"
#include "support/reference_model.hpp"
#include "support/require.hpp"

namespace test_support {
namespace {

constexpr unsigned char serial_pattern = 0xA5;
constexpr unsigned char blinding_pattern = 0x5A;
constexpr int serial_len = 20;
constexpr int small_key_bits = 338;
constexpr int medium_key_bits = 768;
constexpr int large_key_bits = 1024;

protocol_fixture build(int bits) {
    protocol_fixture f{};
    f.key = test_key(bits);
    const BIGNUM *n = n_of(f.key);
    const BIGNUM *e = e_of(f.key);
    f.k = BN_num_bytes(n);
    f.n = magnitude(n);
    // Gives the 20 bytes 0xA5, 0xA6 and so on up to 0xB8.
    for (int i = 0; i < serial_len; i++)
        f.serial.push_back(static_cast<unsigned char>(serial_pattern + i));
    f.padded = padded_message(f.k, f.serial);
    // One byte shorter than the modulus, so b is below n for every key.
    f.b = bytes(static_cast<std::size_t>(f.k - 1), blinding_pattern);

    const bn_ptr s = bn_from(f.padded), b = bn_from(f.b);
    const bn_ptr p = mod_mul(mod_exp(b.get(), e, n).get(), s.get(), n);
    bn_ptr u = new_bn();
    bn_ctx_ptr ctx = new_bn_ctx();
    require(BN_mod_inverse(u.get(), b.get(), n, ctx.get()) != nullptr, "1/b");
    const bn_ptr a = mod_exp(p.get(), d_of(f.key), n);
    const bn_ptr t = mod_mul(a.get(), u.get(), n);
    // Since p = b^e * s, a is b * s^d and multiplying by u = 1/b leaves s^d; raising that to e
    // must give s back. A wrong key or inverse stops here, before any message is stored.
    require(BN_cmp(mod_exp(t.get(), e, n).get(), s.get()) == 0, "t^e == s");

    f.request = number(p.get());
    f.signature = number(a.get());
    f.credential = number(t.get());
    f.requested_state = cat({{2}, f.request, number(u.get()), blob(f.serial)});
    f.holder_state = cat({{3}, f.credential, {1}, blob(f.serial)});
    f.bare_holder_state = cat({{3}, f.credential, {0}});
    return f;
}

} // namespace

const protocol_fixture &fixture(int bits) {
    static std::mutex lock;
    static std::map<int, protocol_fixture> built;
    // Held during build() as well, so two threads asking for the same size cannot both build it.
    std::lock_guard<std::mutex> hold(lock);
    auto found = built.find(bits);
    if (found == built.end())
        found = built.emplace(bits, build(bits)).first;
    // Map entries do not move when others are added, so the reference stays valid after the lock
    // is released.
    return found->second;
}

int declared_width(const unsigned char *in, std::size_t len) {
    if (len < 2)
        return 0;
    // Big-endian: the bytes 0x00 0x2B declare a width of 43.
    return (in[0] << 8) | in[1];
}

int key_bits_for_width(int width) {
    // 338 bits is not a whole number of bytes, so it is rounded up: (338 + 7) / 8 = 43. Widths up
    // to 43 take this key, 44 to 96 the medium one, and anything wider the large one, even beyond
    // its 128 bytes.
    if (width <= (small_key_bits + 7) / 8)
        return small_key_bits;
    if (width <= medium_key_bits / 8)
        return medium_key_bits;
    return large_key_bits;
}

} // namespace test_support
