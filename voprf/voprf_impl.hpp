// SPDX-License-Identifier: Apache-2.0
// The module's objects, the group interface its back ends implement and the
// pieces its files share; private to the library and its tests, never
// installed.
#ifndef VOPRF_IMPL_HPP
#define VOPRF_IMPL_HPP

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include "owners.hpp"
#include "voprf.h"

namespace voprf_internal {

inline constexpr std::size_t max_element_len = VOPRF_MAX_ELEMENT_LEN;
inline constexpr std::size_t max_scalar_len = VOPRF_MAX_SCALAR_LEN;
inline constexpr std::size_t max_hash_len = VOPRF_MAX_OUTPUT_LEN;

// What a suite fixes (RFC 9497 section 4).
struct suite_params {
    int suite;
    const char *identifier; // "P384-SHA384"
    const char *hash_name;  // for EVP_MD_fetch
    std::size_t ne, ns, nh;
    // The bytes hash_to_field draws per field element of the curve (the L of
    // RFC 9380), and per scalar of HashToScalar.
    std::size_t field_l, scalar_l;
    int nid;    // the curve, NID_undef for ristretto255
    int sswu_z; // the curve's Z of the simplified SWU map
};

// The parameters of |suite|, or NULL for one not served.
const suite_params *suite_of(int suite);

// One piece of a message hashed as the concatenation of its pieces, so that
// a transcript costs no copy.
struct piece {
    const unsigned char *data;
    std::size_t len;
};
using pieces = std::initializer_list<piece>;

// A big-endian length prefix of two bytes, as I2OSP(len, 2).
struct be16 {
    explicit be16(std::size_t v)
        : bytes{static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)} {}
    unsigned char bytes[2];
    piece as_piece() const {
        return {bytes, sizeof bytes};
    }
};

inline piece text(const char *s, std::size_t len) {
    return {reinterpret_cast<const unsigned char *>(s), len};
}

// RFC 9380 expand_message_xmd with |md| over |msg|, |out_len| bytes at
// |out|. Returns TESSERA_OK, TESSERA_ERR_TOO_LARGE (more than 255 blocks or
// 65535 bytes) or TESSERA_ERR_NOMEM.
int expand_message_xmd(const EVP_MD *md, pieces msg, const unsigned char *dst, std::size_t dst_len,
                       unsigned char *out, std::size_t out_len);
// The same on the caller's digest context |h|, which it spares an allocation.
int expand_message_xmd(EVP_MD_CTX *h, const EVP_MD *md, pieces msg, const unsigned char *dst,
                       std::size_t dst_len, unsigned char *out, std::size_t out_len);

// A scalar in its serialization: Ns bytes, big-endian for the curves and
// little-endian for ristretto255, always below the group order. Wiped when
// it goes.
struct scalar {
    unsigned char b[max_scalar_len] = {};
    scalar() = default;
    scalar(const scalar &other) = default;
    scalar &operator=(const scalar &other) = default;
    ~scalar() {
        OPENSSL_cleanse(b, sizeof b);
    }
};

struct ec_point_clear_free {
    void operator()(EC_POINT *p) const noexcept {
        EC_POINT_clear_free(p);
    }
};
using ec_point_ptr = std::unique_ptr<EC_POINT, ec_point_clear_free>;
using ec_group_ptr = std::unique_ptr<EC_GROUP, tessera::free_with<EC_GROUP_free>>;

// |size| zeroed bytes at a multiple of |alignment| (a power of two) in the
// dependency's memory, so that the allocation-failure sweep reaches them;
// NULL when out of memory. aligned_free wipes and releases them.
void *aligned_zalloc(std::size_t size, std::size_t alignment);
void aligned_free(void *p, std::size_t size);

// A ristretto255 point in its library's decoded form; defined by that back
// end, which alone looks inside.
struct ristretto_point;
struct ristretto_point_free {
    void operator()(ristretto_point *p) const noexcept;
};
using ristretto_point_ptr = std::unique_ptr<ristretto_point, ristretto_point_free>;

// A group element: a point of the dependency for the curves; for
// ristretto255 a decoded point, with its canonical encoding when that is
// known (a deserialized element keeps its bytes). A new element holds no
// point yet; group::prepare gives it one.
struct element {
    ec_point_ptr point;
    ristretto_point_ptr decoded;
    unsigned char encoded[32] = {};
    bool has_encoding = false;
    element() = default;
    element(const element &) = delete;
    element &operator=(const element &) = delete;
    ~element() {
        OPENSSL_cleanse(encoded, sizeof encoded);
    }
};

// Which multiplication each scalar went through, for the tests that hold
// secrets to the constant-time paths. Not exported.
struct multiplication_probe {
    // Called with every scalar a public-value (variable-time) operation is
    // given.
    void (*public_scalar)(void *arg, const unsigned char *scalar, std::size_t len);
    void *arg;
};

// A prime-order group and its scalars: one implementation per back end. An
// object belongs to one context and has one caller at a time.
class group {
  public:
    explicit group(const suite_params &p) : params(p) {}
    virtual ~group() = default;
    group(const group &) = delete;
    group &operator=(const group &) = delete;

    const suite_params &params;
    const multiplication_probe *probe = nullptr;

    // Makes what the group keeps (tables, scratch). TESSERA_OK or a code.
    virtual int init() = 0;

    // Gives |e| a point of this group if it has none. TESSERA_OK or
    // TESSERA_ERR_NOMEM.
    virtual int prepare(element *e) = 0;
    // DeserializeElement of exactly Ne bytes: refuses the identity, points
    // off the curve and every non-canonical encoding with VOPRF_ERR_ELEMENT.
    virtual int deserialize(const unsigned char *in, std::size_t in_len, element *out) = 0;
    // SerializeElement into Ne bytes at |out|; the identity has no
    // serialization (VOPRF_ERR_ELEMENT).
    virtual int serialize(const element &e, unsigned char *out) = 0;
    virtual bool is_identity(const element &e) = 0;
    // HashToGroup under |dst|.
    virtual int hash_to_group(const unsigned char *msg, std::size_t len, const unsigned char *dst,
                              std::size_t dst_len, element *out) = 0;

    // k * p and k * G through the dependency's constant-time multiplication:
    // the only operations a secret scalar is given.
    virtual int mul_secret(const scalar &k, const element &p, element *out) = 0;
    virtual int mul_base_secret(const scalar &k, element *out) = 0;
    // k1 * p and k2 * p, both secret, through the constant-time
    // multiplication; a back end may share the work between them.
    virtual int mul_secret_pair(const scalar &k1, const scalar &k2, const element &p, element *out1,
                                element *out2);
    // SerializeElement(k * p) into Ne bytes at |out|, where only the bytes
    // are needed; a back end may spare itself the point.
    virtual int mul_secret_serialized(const scalar &k, const element &p, unsigned char *out);
    // g * G + the sum of k[i] * p[i] over public values (g may be NULL), in
    // variable time where that is faster.
    virtual int combine_public(const scalar *g, const scalar *k, const element *p, std::size_t n,
                               element *out) = 0;
    virtual int add(const element &a, const element &b, element *out) = 0;
    // What a proof's check needs of the pairs (c[i], d[i]) under their
    // weights w[i], all public: the composites M = the sum of w[i] * c[i]
    // and Z = the sum of w[i] * d[i] (ComputeComposites) into mz[0] and
    // mz[1], and t3 = s * M + ch * Z. A back end may share work between the
    // three.
    virtual int check_points(const scalar *w, const element *c, const element *d, std::size_t n,
                             const scalar &s, const scalar &ch, element *mz, element *t3);

    // Whether the Ns bytes at |in| are a scalar below the order.
    virtual bool scalar_in_range(const unsigned char *in) = 0;
    // HashToScalar under |dst|.
    virtual int hash_to_scalar(pieces msg, const unsigned char *dst, std::size_t dst_len,
                               scalar *out) = 0;
    // A uniform non-zero scalar from the dependency's generator for secrets.
    virtual int random_scalar(scalar *out) = 0;
    virtual int scalar_mul(const scalar &a, const scalar &b, scalar *out) = 0;
    virtual int scalar_add(const scalar &a, const scalar &b, scalar *out) = 0;
    virtual int scalar_sub(const scalar &a, const scalar &b, scalar *out) = 0;
    // The inverse of a non-zero scalar, in constant time.
    virtual int scalar_invert(const scalar &a, scalar *out) = 0;

    bool scalar_is_zero(const scalar &a) const;
    bool scalar_equal(const scalar &a, const scalar &b) const;

    // The group's hash function and a context of it for the callers' use.
    const EVP_MD *md() const {
        return md_.get();
    }
    // expand_message_xmd on the group's hash and digest context.
    int expand(pieces msg, const unsigned char *dst, std::size_t dst_len, unsigned char *out,
               std::size_t out_len) {
        return expand_message_xmd(md_ctx_.get(), md_.get(), msg, dst, dst_len, out, out_len);
    }
    int hash(pieces msg, unsigned char *out);

  protected:
    // Reports |k| to the probe as a public operation's scalar.
    void note_public(const scalar &k) const;
    tessera::md_ptr md_;
    tessera::md_ctx_ptr md_ctx_;
    int init_hash();
};

// The back ends, each in a file of its own. NULL when out of memory.
group *new_openssl_group(const suite_params &p);
group *new_nettle_p384_group(const suite_params &p);
group *new_ristretto255_group(const suite_params &p);

// Releases a group made by one of the above.
struct group_free {
    void operator()(group *g) const noexcept;
};
using group_ptr = std::unique_ptr<group, group_free>;

// Makes an object of type T in memory of the dependency's allocator, so that
// the allocation-failure sweep reaches it; NULL when out of memory.
template <class T, class... Args>
T *allocate(Args &&...args) {
    void *memory = OPENSSL_zalloc(sizeof(T));
    if (memory == nullptr)
        return nullptr;
    return new (memory) T(static_cast<Args &&>(args)...);
}
template <class T>
void release(T *p) {
    if (p == nullptr)
        return;
    p->~T();
    OPENSSL_free(p);
}

// An array of |n| default-made objects in the dependency's memory.
template <class T>
class array {
  public:
    array() = default;
    array(const array &) = delete;
    array &operator=(const array &) = delete;
    ~array() {
        reset();
    }
    bool allocate(std::size_t n) {
        reset();
        if (n > SIZE_MAX / sizeof(T))
            return false;
        void *memory = OPENSSL_zalloc(n > 0 ? n * sizeof(T) : 1);
        if (memory == nullptr)
            return false;
        data_ = static_cast<T *>(memory);
        for (std::size_t i = 0; i < n; i++)
            new (data_ + i) T();
        size_ = n;
        return true;
    }
    void reset() {
        for (std::size_t i = 0; i < size_; i++)
            data_[i].~T();
        OPENSSL_free(data_);
        data_ = nullptr;
        size_ = 0;
    }
    T &operator[](std::size_t i) {
        return data_[i];
    }
    const T &operator[](std::size_t i) const {
        return data_[i];
    }
    T *data() {
        return data_;
    }
    const T *data() const {
        return data_;
    }
    std::size_t size() const {
        return size_;
    }

  private:
    T *data_ = nullptr;
    std::size_t size_ = 0;
};

// Scalars the test seam fixes in place of fresh draws: the blinds, taken in
// order, and the proof's nonce. NULL pointers draw.
struct fixed_draws {
    const scalar *blinds;
    std::size_t blind_count;
    const scalar *nonce;
};

// The longest context string: "OPRFV1-" || mode || "-" || identifier.
inline constexpr std::size_t max_context_len = 40;
inline constexpr std::size_t max_dst_len = 64;

} // namespace voprf_internal

struct voprf_ctx {
    const voprf_internal::suite_params *params = nullptr;
    int mode = 0;
    voprf_internal::group_ptr g;
    unsigned char context[voprf_internal::max_context_len] = {};
    std::size_t context_len = 0;
    // The domain separation tags RFC 9497 derives from the context string.
    unsigned char group_dst[voprf_internal::max_dst_len] = {};
    std::size_t group_dst_len = 0;
    unsigned char scalar_dst[voprf_internal::max_dst_len] = {};
    std::size_t scalar_dst_len = 0;
    unsigned char derive_dst[voprf_internal::max_dst_len] = {};
    std::size_t derive_dst_len = 0;
    unsigned char seed_dst[voprf_internal::max_dst_len] = {};
    std::size_t seed_dst_len = 0;
    const voprf_internal::fixed_draws *draws = nullptr;
    std::size_t blinds_drawn = 0;
};

struct voprf_key {
    const voprf_internal::suite_params *params = nullptr;
    bool has_private = false;
    voprf_internal::scalar sk;
    unsigned char pk[voprf_internal::max_element_len] = {};
    voprf_internal::element pk_element;
};

struct voprf_state {
    const voprf_internal::suite_params *params = nullptr;
    int mode = 0;
    std::size_t count = 0;
    // The inverses of the blinds, so that finalizing is one multiplication
    // per element.
    voprf_internal::array<voprf_internal::scalar> unblinds;
    voprf_internal::array<voprf_internal::element> blinded;
    // Their serializations, Ne bytes each back to back: the request.
    tessera::bytes_ptr blinded_bytes;
    // Each input's bytes, back to back, and where each begins.
    tessera::secret_bytes_ptr inputs{nullptr, {0}};
    std::size_t inputs_len = 0;
    voprf_internal::array<std::size_t> input_at;
    tessera::secret_bytes_ptr info{nullptr, {0}};
    std::size_t info_len = 0;
    // The key the proof is checked against: the server's public key under
    // VOPRF, the tweaked key under POPRF; empty under OPRF.
    bool has_proof_key = false;
    unsigned char proof_key[voprf_internal::max_element_len] = {};
    voprf_internal::element proof_key_element;
};

namespace voprf_internal {

// The test seam: |draws| (NULL for none) replaces the context's random draws
// until changed; the caller keeps it alive meanwhile. Not exported.
void set_fixed_draws(voprf_ctx *ctx, const fixed_draws *draws);

// The probe of |ctx|'s multiplications (NULL for none). Not exported.
void set_probe(voprf_ctx *ctx, const multiplication_probe *probe);

// The next blind: fixed by the seam or fresh.
int draw_blind(voprf_ctx *ctx, scalar *out);
// The proof's nonce: fixed by the seam or fresh.
int draw_nonce(voprf_ctx *ctx, scalar *out);

// HashToScalar and HashToGroup under the context's tags.
int hash_to_scalar(voprf_ctx *ctx, pieces msg, scalar *out);
int hash_to_group(voprf_ctx *ctx, const unsigned char *msg, std::size_t len, element *out);

// The POPRF tweak of |info|: m = HashToScalar("Info" || I2OSP(len, 2) ||
// info).
int info_tweak(voprf_ctx *ctx, const unsigned char *info, std::size_t info_len, scalar *m);

// Reads a proof (c, s) of 2 Ns bytes; VOPRF_ERR_SCALAR for a scalar not
// below the order.
int read_proof(voprf_ctx *ctx, const unsigned char *in, scalar *c, scalar *s);

// Elements with their serializations, Ne bytes each back to back.
struct element_list {
    const element *e;
    const unsigned char *bytes;
    std::size_t n;
};

// The DLEQ proof that log_G(B) = log_C[i](D[i]) for every i, written as
// c || s into 2 Ns bytes at |out|: GenerateProof with ComputeCompositesFast.
// |k| is the secret and |b| its public key's serialization.
int generate_proof(voprf_ctx *ctx, const scalar &k, const unsigned char *b, const element_list &c,
                   const element_list &d, unsigned char *out);

// VerifyProof with ComputeComposites. Returns 1 (valid), 0 (not) or a
// negative code.
int verify_proof(voprf_ctx *ctx, const element &b, const unsigned char *b_bytes,
                 const element_list &c, const element_list &d, const scalar &proof_c,
                 const scalar &proof_s);

// The output hash of Finalize and Evaluate: Hash(I2OSP(len(input), 2) ||
// input || [I2OSP(len(info), 2) || info under POPRF] || I2OSP(Ne, 2) ||
// element || "Finalize") into Nh bytes.
int finalize_hash(voprf_ctx *ctx, const unsigned char *input, std::size_t input_len,
                  const unsigned char *info, std::size_t info_len, const unsigned char *element,
                  unsigned char *out);

// Refuses |info| outside POPRF and lengths that do not fit their prefixes.
int check_info(const voprf_ctx *ctx, const unsigned char *info, std::size_t info_len);

// Checks that |key| serves |ctx|'s suite, and has its private part when
// |need_private|.
int check_key(const voprf_ctx *ctx, const voprf_key *key, bool need_private);

// The constants of the simplified SWU map on one curve.
struct curve_map {
    tessera::bn_ptr p, a, b, z, c1, c2, p_minus_2;
    // (p + 1) / 4, the exponent of a square root modulo p = 3 mod 4.
    tessera::bn_ptr sqrt_exponent;
    tessera::bn_mont_ptr mont;
};
int curve_map_init(curve_map *m, const EC_GROUP *group, int z, BN_CTX *ctx);

// map_to_curve_simple_swu of the field element |u| to affine x and y.
int curve_map_apply(const curve_map &m, const BIGNUM *u, BIGNUM *x, BIGNUM *y, BN_CTX *ctx);

// hash_to_field of |msg| into two field elements under |dst|.
int curve_hash_to_field(const curve_map &m, const suite_params &params, const EVP_MD *md,
                        pieces msg, const unsigned char *dst, std::size_t dst_len, BIGNUM *u0,
                        BIGNUM *u1, BN_CTX *ctx);

// hash_to_curve: the two mapped points added, into |out|.
int curve_hash_to_curve(const EC_GROUP *group, const curve_map &m, const suite_params &params,
                        const EVP_MD *md, const unsigned char *msg, std::size_t len,
                        const unsigned char *dst, std::size_t dst_len, EC_POINT *out, BN_CTX *ctx);

// The field size of the curves in bytes, by the element size.
inline std::size_t field_bytes(const suite_params &p) {
    return p.ne - 1;
}

// Allocates |state|'s arrays for |count| elements and copies the inputs and
// info. TESSERA_OK or TESSERA_ERR_NOMEM.
int state_allocate(voprf_state *state, std::size_t count, const unsigned char *const *inputs,
                   const std::size_t *input_lens, const unsigned char *info, std::size_t info_len);

// Writes |n| bytes at |data| under the output-buffer convention.
int write_out(const unsigned char *data, std::size_t n, unsigned char **buf, int *len);

} // namespace voprf_internal

#endif
