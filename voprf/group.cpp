// SPDX-License-Identifier: Apache-2.0
// What every group back end shares: its hash function, the scalar
// comparisons, the probe of public-value operations, the plain forms of the
// operations a back end may do faster together, and aligned memory.
#include <cstdint>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "tessera_impl.hpp"
#include "voprf_impl.hpp"

namespace voprf_internal {

namespace {

// An aligned block remembers where its allocation began, just before it.
struct aligned_header {
    // The address OPENSSL_zalloc returned. It has to be kept because the aligned address cannot be
    // passed to OPENSSL_free.
    void *base;
};

} // namespace

// The alignment must be a power of two, since the rounding below masks off low bits. The block
// comes back zeroed and must be released with aligned_free.
void *aligned_zalloc(std::size_t size, std::size_t alignment) {
    const std::size_t extra = alignment + sizeof(aligned_header);
    if (size > SIZE_MAX - extra)
        return nullptr;
    auto *base = static_cast<unsigned char *>(OPENSSL_zalloc(size + extra));
    if (base == nullptr)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(base) + sizeof(aligned_header);
    // With 8-byte pointers, a base of 1000 and an alignment of 64, start is 1008, the block begins
    // at 1024 and the header sits at 1016.
    const std::uintptr_t aligned = (start + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
    auto *block = reinterpret_cast<unsigned char *>(aligned);
    std::memcpy(block - sizeof(aligned_header), &base, sizeof base);
    return block;
}

// Size must be the one given to aligned_zalloc, as it sets how much is wiped before the memory is
// returned.
void aligned_free(void *p, std::size_t size) {
    if (p == nullptr)
        return;
    auto *block = static_cast<unsigned char *>(p);
    void *base = nullptr;
    std::memcpy(&base, block - sizeof(aligned_header), sizeof base);
    OPENSSL_cleanse(block, size);
    OPENSSL_free(base);
}

void group_free::operator()(group *g) const noexcept {
    release(g);
}

// Must succeed before hash is called, which uses both members untested. The one digest context
// serves every call, so hashes on the same group must not overlap.
int group::init_hash() {
    md_.reset(EVP_MD_fetch(nullptr, params.hash_name, nullptr));
    md_ctx_.reset(EVP_MD_CTX_new());
    if (!md_ || !md_ctx_)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

int group::hash(pieces msg, unsigned char *out) {
    EVP_MD_CTX *h = md_ctx_.get();
    // Starting afresh here also discards whatever an earlier, failed call had absorbed.
    if (EVP_DigestInit_ex(h, md_.get(), nullptr) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    for (const piece &p : msg)
        if (p.len > 0 && EVP_DigestUpdate(h, p.data, p.len) != 1)
            return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    if (EVP_DigestFinal_ex(h, out, nullptr) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

bool group::scalar_is_zero(const scalar &a) const {
    unsigned char acc = 0;
    // Reads all ns bytes with no early exit, so the time taken does not show where a nonzero byte
    // lies.
    for (std::size_t i = 0; i < params.ns; i++)
        acc |= a.b[i];
    return acc == 0;
}

bool group::scalar_equal(const scalar &a, const scalar &b) const {
    return CRYPTO_memcmp(a.b, b.b, params.ns) == 0;
}

int group::mul_secret_serialized(const scalar &k, const element &p, unsigned char *out) {
    element product;
    int rc = mul_secret(k, p, &product);
    if (rc <= 0 || (rc = serialize(product, out)) <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

int group::mul_secret_pair(const scalar &k1, const scalar &k2, const element &p, element *out1,
                           element *out2) {
    int rc = mul_secret(k1, p, out1);
    if (rc <= 0 || (rc = mul_secret(k2, p, out2)) <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

// Fills mz with M and Z, the weighted sums of c and d, then sets t3 = s * M + ch * Z, so the sums
// must come first. For a proof made with s = r - ch * k and Z = k * M, this gives r * M, the
// prover's own t3.
int group::check_points(const scalar *w, const element *c, const element *d, std::size_t n,
                        const scalar &s, const scalar &ch, element *mz, element *t3) {
    const scalar factors[2] = {s, ch};
    int rc = combine_public(nullptr, w, c, n, &mz[0]);
    if (rc <= 0 || (rc = combine_public(nullptr, w, d, n, &mz[1])) <= 0 ||
        (rc = combine_public(nullptr, factors, mz, 2, t3)) <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

// Reports a scalar used as a public value, and costs only a null test when no probe is set.
void group::note_public(const scalar &k) const {
    if (probe != nullptr)
        probe->public_scalar(probe->arg, k.b, params.ns);
}

} // namespace voprf_internal
