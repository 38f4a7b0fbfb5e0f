#include "protocol_fixture.hpp"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>

#include <openssl/bn.h>
#include <openssl/rsa.h>

#include "reference_model.hpp"
#include "test_keys.hpp"

namespace chaum_test_support {
namespace {

using chaum_reference::encode_blob;
using chaum_reference::encode_number;
using chaum_reference::magnitude;

constexpr unsigned char serial_pattern = 0xA5;
constexpr unsigned char blinding_pattern = 0x5A;
constexpr int serial_len = 20;
constexpr int small_key_bits = 338;
constexpr int medium_key_bits = 768;
constexpr int large_key_bits = 1024;

struct bn_free_t {
    void operator()(BIGNUM *x) const {
        BN_free(x);
    }
};
using bn = std::unique_ptr<BIGNUM, bn_free_t>;

struct ctx_free_t {
    void operator()(BN_CTX *c) const {
        BN_CTX_free(c);
    }
};

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "protocol fixture: %s failed\n", what);
        std::abort();
    }
}

bn number(const bytes &mag) {
    bn x(BN_bin2bn(mag.data(), static_cast<int>(mag.size()), nullptr));
    require(x != nullptr, "BN_bin2bn");
    return x;
}

bn fresh() {
    bn x(BN_new());
    require(x != nullptr, "BN_new");
    return x;
}

bytes join(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

protocol_fixture build(int bits) {
    protocol_fixture f{};
    f.key = test_key(bits);
    const BIGNUM *n = RSA_get0_n(f.key);
    const BIGNUM *e = RSA_get0_e(f.key);
    const BIGNUM *d = RSA_get0_d(f.key);
    std::unique_ptr<BN_CTX, ctx_free_t> ctx(BN_CTX_new());
    require(ctx != nullptr, "BN_CTX_new");
    f.k = BN_num_bytes(n);
    f.n = magnitude(n);
    for (int i = 0; i < serial_len; i++)
        f.serial.push_back(static_cast<unsigned char>(serial_pattern + i));
    f.padded = chaum_reference::padded_message(f.serial, f.k);
    f.b = bytes(static_cast<std::size_t>(f.k - 1), blinding_pattern);

    bn s = number(f.padded), b = number(f.b), c = fresh(), p = fresh(), u = fresh();
    bn a = fresh(), t = fresh(), check = fresh();
    require(BN_mod_exp(c.get(), b.get(), e, n, ctx.get()) == 1, "b^e");
    require(BN_mod_mul(p.get(), c.get(), s.get(), n, ctx.get()) == 1, "p");
    require(BN_mod_inverse(u.get(), b.get(), n, ctx.get()) != nullptr, "1/b");
    require(BN_mod_exp(a.get(), p.get(), d, n, ctx.get()) == 1, "p^d");
    require(BN_mod_mul(t.get(), a.get(), u.get(), n, ctx.get()) == 1, "a*u");
    require(BN_mod_exp(check.get(), t.get(), e, n, ctx.get()) == 1, "t^e");
    require(BN_cmp(check.get(), s.get()) == 0, "t^e == s");

    f.request = encode_number(magnitude(p.get()));
    f.signature = encode_number(magnitude(a.get()));
    f.credential = encode_number(magnitude(t.get()));
    f.requested_state =
        join({{2}, f.request, encode_number(magnitude(u.get())), encode_blob(f.serial)});
    f.holder_state = join({{3}, f.credential, {1}, encode_blob(f.serial)});
    f.bare_holder_state = join({{3}, f.credential, {0}});
    return f;
}

} // namespace

const protocol_fixture &fixture(int bits) {
    static std::mutex lock;
    static std::map<int, protocol_fixture> built;
    std::lock_guard<std::mutex> hold(lock);
    auto found = built.find(bits);
    if (found == built.end())
        found = built.emplace(bits, build(bits)).first;
    return found->second;
}

int declared_width(const unsigned char *in, std::size_t len) {
    if (len < 2)
        return 0;
    return (in[0] << 8) | in[1];
}

int key_bits_for_width(int width) {
    if (width <= (small_key_bits + 7) / 8)
        return small_key_bits;
    if (width <= medium_key_bits / 8)
        return medium_key_bits;
    return large_key_bits;
}

} // namespace chaum_test_support
