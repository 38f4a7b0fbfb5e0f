/*
 * Supplies tests with RSA keys and with the text that OpenSSL writers produce. test_key() loads a
 * PEM file from test_data_dir() on the first request for a size and then returns the same cached
 * pointer, so callers must not free it. crafted_public_key() makes a new key on each call, which
 * its caller owns. A key that cannot be had aborts the run, while written_to_bio() answers a
 * failed write with an empty string.
 */
#include "test_keys.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace chaum_test_support {

std::string test_data_dir() {
    return CHAUM_TEST_DATA_DIR;
}

RSA *test_key(int bits) {
    static std::mutex lock;
    // Never destroyed, so the keys stay reachable until exit and leak checkers
    // at exit do not count them.
    static auto *keys = new std::map<int, RSA *>;
    // Covers the file read too, so each size is loaded once even when threads ask together.
    std::lock_guard<std::mutex> hold(lock);
    auto found = keys->find(bits);
    if (found != keys->end())
        return found->second;
    const std::string path = test_data_dir() + "/keys/rsa-" + std::to_string(bits) + ".pem";
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        std::fprintf(stderr, "missing test key %s\n", path.c_str());
        std::abort();
    }
    RSA *key = PEM_read_RSAPrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (key == nullptr) {
        std::fprintf(stderr, "unreadable test key %s\n", path.c_str());
        std::abort();
    }
    (*keys)[bits] = key;
    return key;
}

std::string written_to_bio(const std::function<int(BIO *)> &write) {
    BIO *bio = BIO_new(BIO_s_mem());
    std::string out;
    char *data = nullptr;
    if (bio != nullptr && write(bio) == 1) {
        const long len = BIO_get_mem_data(bio, &data);
        // The data belongs to the BIO, so it is copied before BIO_free.
        out.assign(data, static_cast<std::size_t>(len));
    }
    BIO_free(bio);
    return out;
}

RSA *crafted_public_key(int bits, unsigned long low, unsigned long e) {
    BIGNUM *n = BN_new();
    BIGNUM *e_bn = BN_new();
    RSA *key = RSA_new();
    // n is 2^(bits-1) + low, and an e of 0 selects n + 2: 8 bits with low 3 give n = 131 and e =
    // 133. On success RSA_set0_key takes over both numbers, so they are not freed here.
    const bool made = n != nullptr && e_bn != nullptr && key != nullptr &&
                      BN_set_bit(n, bits - 1) == 1 && BN_add_word(n, low) == 1 &&
                      (e != 0 ? BN_set_word(e_bn, e) == 1
                              : BN_copy(e_bn, n) != nullptr && BN_add_word(e_bn, 2) == 1) &&
                      RSA_set0_key(key, n, e_bn, nullptr) == 1;
    if (!made) {
        std::fprintf(stderr, "cannot craft a key of %d bits\n", bits);
        std::abort();
    }
    return key;
}

} // namespace chaum_test_support
