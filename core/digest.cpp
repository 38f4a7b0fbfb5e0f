// SPDX-License-Identifier: Apache-2.0
#include "digest.hpp"

#include <atomic>

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include "owners.hpp"

namespace tessera {
namespace {

// Fetching a method once saves a look-up in the provider store, and its lock,
// on every use. A failed fetch is tried again on the next call.
template <typename T, auto Fetch, auto Free>
T *fetched(std::atomic<T *> &cached, const char *name) {
    // The acquire pairs with the release in the exchange below, so a thread that sees the pointer
    // also sees the finished method.
    T *method = cached.load(std::memory_order_acquire);
    if (method != nullptr)
        return method;
    method = Fetch(nullptr, name, nullptr);
    if (method == nullptr)
        return nullptr;
    T *expected = nullptr;
    // Two threads may both have fetched. The loser frees its own copy and returns the winner's,
    // which the failed exchange has stored in expected.
    if (!cached.compare_exchange_strong(expected, method, std::memory_order_acq_rel)) {
        Free(method);
        return expected;
    }
    return method;
}

const EVP_MD *md_named(std::atomic<EVP_MD *> &cached, const char *name) {
    return fetched<EVP_MD, EVP_MD_fetch, EVP_MD_free>(cached, name);
}

// Each method needs a slot of its own: fetched ignores the name once the slot is filled, so a
// shared one would return the wrong digest.
const EVP_MD *sha1_method() {
    static std::atomic<EVP_MD *> cached{nullptr};
    return md_named(cached, "SHA1");
}

// A null md, from a failed fetch, is reported as an ordinary failure. The parts are hashed end to
// end with no separators, and out must have room for the full digest of md.
bool digest(const EVP_MD *md, const digest_part *parts, std::size_t count, unsigned char *out) {
    if (md == nullptr)
        return false;
    md_ctx_ptr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        return false;
    for (std::size_t i = 0; i < count; i++) {
        if (parts[i].data != nullptr &&
            EVP_DigestUpdate(ctx.get(), parts[i].data, parts[i].len) != 1)
            return false;
    }
    return EVP_DigestFinal_ex(ctx.get(), out, nullptr) == 1;
}

} // namespace

const EVP_MD *sha384_method() {
    static std::atomic<EVP_MD *> cached{nullptr};
    return md_named(cached, "SHA384");
}

// The cache keeps the reference for the life of the process, so a caller that freed the result
// would break later users.
EVP_KDF *hkdf_method() {
    static std::atomic<EVP_KDF *> cached{nullptr};
    return fetched<EVP_KDF, EVP_KDF_fetch, EVP_KDF_free>(cached, "HKDF");
}

bool sha1(const digest_part *parts, std::size_t count, unsigned char out[sha1_len]) {
    return digest(sha1_method(), parts, count, out);
}

bool sha384(const digest_part *parts, std::size_t count, unsigned char out[sha384_len]) {
    return digest(sha384_method(), parts, count, out);
}

} // namespace tessera
