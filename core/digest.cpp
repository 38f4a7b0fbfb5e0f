#include "digest.hpp"

#include <atomic>

#include <openssl/evp.h>

#include "owners.hpp"

namespace tessera {
namespace {

// Fetching a method once saves a look-up in the provider store, and its lock,
// on every digest. A failed fetch is tried again on the next call.
const EVP_MD *fetched(std::atomic<EVP_MD *> &cached, const char *name) {
    EVP_MD *md = cached.load(std::memory_order_acquire);
    if (md != nullptr)
        return md;
    md = EVP_MD_fetch(nullptr, name, nullptr);
    if (md == nullptr)
        return nullptr;
    EVP_MD *expected = nullptr;
    if (!cached.compare_exchange_strong(expected, md, std::memory_order_acq_rel)) {
        EVP_MD_free(md);
        return expected;
    }
    return md;
}

const EVP_MD *sha1_method() {
    static std::atomic<EVP_MD *> cached{nullptr};
    return fetched(cached, "SHA1");
}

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
    return fetched(cached, "SHA384");
}

bool sha1(const digest_part *parts, std::size_t count, unsigned char out[sha1_len]) {
    return digest(sha1_method(), parts, count, out);
}

bool sha384(const digest_part *parts, std::size_t count, unsigned char out[sha384_len]) {
    return digest(sha384_method(), parts, count, out);
}

} // namespace tessera
