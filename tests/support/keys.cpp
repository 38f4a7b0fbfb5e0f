// SPDX-License-Identifier: Apache-2.0
#include "support/keys.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "support/numbers.hpp"
#include "support/require.hpp"

namespace test_support {
namespace {

// Supplies RSA keys to the tests from PEM files, from given numbers and from fresh primes.
// test_key caches what read_key_file loads, while generate_key, fake_public_key and
// crafted_public_key all end in rsa_from, which copies its numbers into a new key and calls
// set_crt when d and both factors are there. OpenSSL's set0 functions take over the numbers they
// are given, so they receive duplicates or released pointers and the caller's numbers stay the
// caller's.
constexpr unsigned long public_exponent = 65537;

// The key comes back as a raw pointer because test_key keeps it in its map for the life of the
// process.
RSA *read_key_file(int bits) {
    const std::string path = test_data_dir() + "/keys/rsa-" + std::to_string(bits) + ".pem";
    tessera::bio_ptr file(BIO_new_file(path.c_str(), "r"));
    if (!file) {
        std::fprintf(stderr, "missing test key %s\n", path.c_str());
        set_up_failed("reading a fixed test key");
    }
    RSA *key = PEM_read_bio_RSAPrivateKey(file.get(), nullptr, nullptr, nullptr);
    if (key == nullptr) {
        std::fprintf(stderr, "unreadable test key %s\n", path.c_str());
        set_up_failed("reading a fixed test key");
    }
    return key;
}

// A prime of |bits| bits (top two set) with p - 1 prime to e.
bn_ptr prime_for_e(int bits, BN_CTX *ctx) {
    bn_ptr p = new_bn();
    // A remainder of 1 means that e divides p - 1; e would then have no inverse modulo (p - 1)(q -
    // 1), and generate_key could not compute d. As 65537 is prime, this one remainder settles it.
    do {
        require(BN_generate_prime_ex2(p.get(), bits, 0, nullptr, nullptr, nullptr, ctx) == 1,
                "BN_generate_prime_ex2");
    } while (BN_mod_word(p.get(), public_exponent) == 1);
    return p;
}

// d mod (p - 1), d mod (q - 1) and 1/q mod p into |key|.
void set_crt(RSA *key, const BIGNUM *d, const BIGNUM *p, const BIGNUM *q) {
    bn_ctx_ptr ctx = new_bn_ctx();
    bn_ptr p1 = new_bn(), q1 = new_bn(), dmp1 = new_bn(), dmq1 = new_bn(), iqmp = new_bn();
    // With p = 11, q = 5 and d = 27, these are 27 mod 10 = 7, 27 mod 4 = 3, and 9, since 5 * 9 =
    // 45 leaves 1 modulo 11.
    require(BN_sub(p1.get(), p, BN_value_one()) == 1 && BN_sub(q1.get(), q, BN_value_one()) == 1 &&
                BN_mod(dmp1.get(), d, p1.get(), ctx.get()) == 1 &&
                BN_mod(dmq1.get(), d, q1.get(), ctx.get()) == 1 &&
                BN_mod_inverse(iqmp.get(), q, p, ctx.get()) != nullptr,
            "the CRT numbers");
    // A copy that could not be made is null, which RSA_set0_factors refuses on a key without
    // factors, so require catches that too.
    require(RSA_set0_factors(key, BN_dup(p), BN_dup(q)) == 1, "RSA_set0_factors");
    require(RSA_set0_crt_params(key, dmp1.release(), dmq1.release(), iqmp.release()) == 1,
            "RSA_set0_crt_params");
}

} // namespace

std::string test_data_dir() {
    return CHAUM_TEST_DATA_DIR;
}

RSA *test_key(int bits) {
    static std::mutex lock;
    // Never destroyed, so the keys stay reachable until exit and leak checkers
    // at exit do not count them.
    static auto *keys = new std::map<int, RSA *>;
    // Held during the file read as well, so a second thread asking for the same size waits for the
    // cached key instead of loading another.
    std::lock_guard<std::mutex> hold(lock);
    auto found = keys->find(bits);
    if (found == keys->end())
        found = keys->emplace(bits, read_key_file(bits)).first;
    return found->second;
}

bytes read_data_file(const std::string &relative) {
    const std::string path = test_data_dir() + "/" + relative;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "missing test data %s\n", path.c_str());
        set_up_failed("reading a test data file");
    }
    // istreambuf_iterator hands over the raw characters; istream_iterator would skip white space
    // and lose bytes.
    return bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

rsa_ptr rsa_from(const BIGNUM *n, const BIGNUM *e, const BIGNUM *d, const BIGNUM *p,
                 const BIGNUM *q) {
    rsa_ptr key(RSA_new());
    require(key != nullptr &&
                RSA_set0_key(key.get(), BN_dup(n), BN_dup(e), d ? BN_dup(d) : nullptr) == 1,
            "RSA_set0_key");
    // The CRT exponents are derived from d, so factors given without d are left out of the key.
    if (d != nullptr && p != nullptr && q != nullptr)
        set_crt(key.get(), d, p, q);
    return key;
}

rsa_ptr generate_key(int bits) {
    bn_ctx_ptr ctx = new_bn_ctx();
    const bn_ptr e = bn_word(public_exponent);
    for (;;) {
        // For an odd size p gets the extra bit: 769 splits into 385 and 384.
        const bn_ptr p = prime_for_e(bits - bits / 2, ctx.get());
        const bn_ptr q = prime_for_e(bits / 2, ctx.get());
        bn_ptr n = new_bn();
        require(BN_mul(n.get(), p.get(), q.get(), ctx.get()) == 1, "BN_mul");
        // Equal primes are rejected because (p - 1)(q - 1) is not the right order for a square, so
        // d would not undo e. With the top two bits of both primes set, the product is at least
        // 0.75 * 0.75 = 0.5625 of 2^bits, which keeps its top bit set.
        if (BN_cmp(p.get(), q.get()) == 0 || BN_num_bits(n.get()) != bits)
            continue;
        bn_ptr p1 = new_bn(), q1 = new_bn(), phi = new_bn(), d = new_bn();
        require(BN_sub(p1.get(), p.get(), BN_value_one()) == 1 &&
                    BN_sub(q1.get(), q.get(), BN_value_one()) == 1 &&
                    BN_mul(phi.get(), p1.get(), q1.get(), ctx.get()) == 1 &&
                    BN_mod_inverse(d.get(), e.get(), phi.get(), ctx.get()) != nullptr,
                "the private exponent");
        return rsa_from(n.get(), e.get(), d.get(), p.get(), q.get());
    }
}

rsa_ptr fake_public_key(int bits) {
    bn_ptr n = new_bn();
    // The top bit fixes the length and bit 0 makes the number odd: 8 bits give 10000001, or 129.
    require(BN_set_bit(n.get(), bits - 1) == 1 && BN_set_bit(n.get(), 0) == 1, "BN_set_bit");
    const bn_ptr e = bn_word(public_exponent);
    return rsa_from(n.get(), e.get(), nullptr, nullptr, nullptr);
}

rsa_ptr crafted_public_key(int bits, unsigned long low, unsigned long e) {
    bn_ptr n = new_bn();
    // The length holds as long as low is below 2^(bits - 1): 8 bits and a low of 3 give 131.
    require(BN_set_bit(n.get(), bits - 1) == 1 && BN_add_word(n.get(), low) == 1, "crafted n");
    bn_ptr e_bn = new_bn();
    // For e = 0 the exponent is derived from n, so n has to be complete by now; an n of 131 gives
    // 133.
    require(e != 0 ? BN_set_word(e_bn.get(), e) == 1
                   : BN_copy(e_bn.get(), n.get()) != nullptr && BN_add_word(e_bn.get(), 2) == 1,
            "crafted e");
    return rsa_from(n.get(), e_bn.get(), nullptr, nullptr, nullptr);
}

std::string written_to_bio(const std::function<int(BIO *)> &write) {
    tessera::bio_ptr bio(BIO_new(BIO_s_mem()));
    std::string out;
    char *data = nullptr;
    if (bio && write(bio.get()) == 1) {
        // data points into the BIO's own buffer, so the text is copied out before the BIO is
        // freed.
        const long len = BIO_get_mem_data(bio.get(), &data);
        out.assign(data, static_cast<std::size_t>(len));
    }
    return out;
}

// The pointer is borrowed, here and in the two getters below: the key still owns the number, so it
// must not be freed or used after the key is gone.
const BIGNUM *n_of(const RSA *key) {
    return RSA_get0_n(key);
}

const BIGNUM *e_of(const RSA *key) {
    return RSA_get0_e(key);
}

const BIGNUM *d_of(const RSA *key) {
    return RSA_get0_d(key);
}

// Rounds up to whole bytes: a modulus of 769 bits takes 97.
int modulus_bytes(const RSA *key) {
    return BN_num_bytes(n_of(key));
}

} // namespace test_support
