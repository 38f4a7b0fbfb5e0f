// Private copies of an issuer's key for concurrent signers. The dependency
// takes a lock of the key's own on every private-key operation (for its
// blinding and caches), so threads signing with one shared key queue on it.
// Each signer borrows a copy of the key instead, from a pool attached to the
// key and released with it.
#include <cstddef>
#include <mutex>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include "chaum_impl.hpp"

namespace chaum_internal {

// A copy of the key, linked into its pool while no signer holds it.
struct key_copy {
    RSA *key;
    key_copy *next;
};

// The copies of one key that no signer holds.
struct copy_pool {
    key_copy *spare;
};

namespace {

// Guards every pool and the attachment of pools to keys.
std::mutex pool_lock;

void free_copy(key_copy *copy) {
    if (copy == nullptr)
        return;
    RSA_free(copy->key);
    OPENSSL_free(copy);
}

// Runs when the key is freed: nobody may be signing with it any more.
void free_pool(void *, void *ptr, CRYPTO_EX_DATA *, int, long, void *) {
    auto *pool = static_cast<copy_pool *>(ptr);
    if (pool == nullptr)
        return;
    while (pool->spare != nullptr) {
        key_copy *copy = pool->spare;
        pool->spare = copy->next;
        free_copy(copy);
    }
    OPENSSL_free(pool);
}

// A duplicate of the key starts without a pool of its own; sharing one would
// free it twice.
int dup_pool(CRYPTO_EX_DATA *, const CRYPTO_EX_DATA *, void **from_d, int, long, void *) {
    *from_d = nullptr;
    return 1;
}

// The ex_data slot of the pools, registered on first use; a failed
// registration is tried again on the next call. Called under pool_lock.
int pool_index_locked() {
    static int index = -1;
    if (index < 0)
        index = RSA_get_ex_new_index(0, nullptr, nullptr, dup_pool, free_pool);
    return index;
}

// Whether the |k|-byte secrets |a| and |b| are equal, in time that does not
// depend on where they differ.
bool same_secret(const BIGNUM *a, const BIGNUM *b, int k) {
    rsa_scratch<2> scratch(k);
    if (!scratch.fits())
        return false;
    return BN_bn2binpad(a, scratch.part(0), k) == k && BN_bn2binpad(b, scratch.part(1), k) == k &&
           CRYPTO_memcmp(scratch.part(0), scratch.part(1), static_cast<std::size_t>(k)) == 0;
}

// A copy signs exactly as the key does when n, e and d agree: the result is
// x^d mod n whatever the CRT factors, which the dependency checks itself.
bool matches(const RSA *copy, const RSA *key) {
    const key_numbers c = numbers_of(copy);
    const key_numbers k = numbers_of(key);
    if (k.n == nullptr || k.e == nullptr || k.d == nullptr)
        return false;
    return BN_cmp(c.n, k.n) == 0 && BN_cmp(c.e, k.e) == 0 &&
           same_secret(c.d, k.d, BN_num_bytes(k.n));
}

bool copy_numbers(RSA *copy, const RSA *key) {
    const BIGNUM *n, *e, *d, *p, *q, *dp, *dq, *iq;
    RSA_get0_key(key, &n, &e, &d);
    RSA_get0_factors(key, &p, &q);
    RSA_get0_crt_params(key, &dp, &dq, &iq);
    BIGNUM *nn = BN_dup(n), *ee = BN_dup(e), *dd = BN_dup(d);
    if (nn == nullptr || ee == nullptr || dd == nullptr || RSA_set0_key(copy, nn, ee, dd) != 1) {
        BN_free(nn);
        BN_free(ee);
        BN_clear_free(dd);
        return false;
    }
    if (p == nullptr || q == nullptr || dp == nullptr || dq == nullptr || iq == nullptr)
        return true;
    BIGNUM *pp = BN_dup(p), *qq = BN_dup(q);
    if (pp == nullptr || qq == nullptr || RSA_set0_factors(copy, pp, qq) != 1) {
        BN_clear_free(pp);
        BN_clear_free(qq);
        return false;
    }
    BIGNUM *dpp = BN_dup(dp), *dqq = BN_dup(dq), *iqq = BN_dup(iq);
    if (dpp == nullptr || dqq == nullptr || iqq == nullptr ||
        RSA_set0_crt_params(copy, dpp, dqq, iqq) != 1) {
        BN_clear_free(dpp);
        BN_clear_free(dqq);
        BN_clear_free(iqq);
        return false;
    }
    return true;
}

// Stores a fresh copy in *out, or NULL when the key cannot be copied
// faithfully (another method, an engine say, or more than two primes), which
// is then used itself. Returns TESSERA_OK or TESSERA_ERR_NOMEM.
int make_copy(const RSA *key, key_copy **out) {
    *out = nullptr;
    const key_numbers k = numbers_of(key);
    if (RSA_get_multi_prime_extra_count(key) != 0 || k.n == nullptr || k.e == nullptr ||
        k.d == nullptr)
        return TESSERA_OK;
    auto *copy = static_cast<key_copy *>(OPENSSL_malloc(sizeof(key_copy)));
    if (copy == nullptr)
        return TESSERA_ERR_NOMEM;
    copy->next = nullptr;
    copy->key = RSA_new();
    if (copy->key == nullptr) {
        free_copy(copy);
        return TESSERA_ERR_NOMEM;
    }
    if (RSA_get_method(copy->key) != RSA_get_method(key)) {
        free_copy(copy);
        return TESSERA_OK;
    }
    if (!copy_numbers(copy->key, key)) {
        free_copy(copy);
        return TESSERA_ERR_NOMEM;
    }
    RSA_set_flags(copy->key, RSA_flags(key) & RSA_FLAG_NO_BLINDING);
    *out = copy;
    return TESSERA_OK;
}

// The key's pool, attached on first use so that handing a copy back never
// needs memory; NULL when out of memory. Called under pool_lock.
copy_pool *pool_of_locked(RSA *key) {
    const int index = pool_index_locked();
    if (index < 0)
        return nullptr;
    auto *pool = static_cast<copy_pool *>(RSA_get_ex_data(key, index));
    if (pool != nullptr)
        return pool;
    pool = static_cast<copy_pool *>(OPENSSL_malloc(sizeof(copy_pool)));
    if (pool == nullptr)
        return nullptr;
    pool->spare = nullptr;
    if (RSA_set_ex_data(key, index, pool) != 1) {
        OPENSSL_free(pool);
        return nullptr;
    }
    return pool;
}

// Finds the key's pool and takes a spare copy from it, if it has one.
copy_pool *take_spare(RSA *key, key_copy **copy) {
    std::lock_guard<std::mutex> hold(pool_lock);
    *copy = nullptr;
    copy_pool *pool = pool_of_locked(key);
    if (pool == nullptr || pool->spare == nullptr)
        return pool;
    *copy = pool->spare;
    pool->spare = (*copy)->next;
    (*copy)->next = nullptr;
    return pool;
}

void give_back(copy_pool *pool, key_copy *copy) {
    std::lock_guard<std::mutex> hold(pool_lock);
    copy->next = pool->spare;
    pool->spare = copy;
}

} // namespace

signing_key::signing_key(RSA *key) : key_(key) {}

int signing_key::acquire() {
    pool_ = take_spare(key_, &copy_);
    if (pool_ == nullptr)
        return TESSERA_ERR_NOMEM;
    // The caller replaced the key's numbers since the copy was made.
    if (copy_ != nullptr && !matches(copy_->key, key_)) {
        free_copy(copy_);
        copy_ = nullptr;
    }
    if (copy_ != nullptr)
        return TESSERA_OK;
    return make_copy(key_, &copy_);
}

signing_key::~signing_key() {
    if (copy_ != nullptr)
        give_back(pool_, copy_);
}

RSA *signing_key::get() const {
    return copy_ != nullptr ? copy_->key : key_;
}

} // namespace chaum_internal
