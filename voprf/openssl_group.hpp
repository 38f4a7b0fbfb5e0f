// SPDX-License-Identifier: Apache-2.0
// The curves on the dependency's EC arithmetic, which the back ends that
// multiply elsewhere build on; private to the module.
#ifndef VOPRF_OPENSSL_GROUP_HPP
#define VOPRF_OPENSSL_GROUP_HPP

#include <openssl/bn.h>
#include <openssl/ec.h>

#include "voprf_impl.hpp"

namespace voprf_internal {

class openssl_group : public group {
  public:
    explicit openssl_group(const suite_params &p) : group(p) {}

    int init() override;
    int prepare(element *e) override;
    int deserialize(const unsigned char *in, std::size_t in_len, element *out) override;
    int serialize(const element &e, unsigned char *out) override;
    bool is_identity(const element &e) override;
    int hash_to_group(const unsigned char *msg, std::size_t len, const unsigned char *dst,
                      std::size_t dst_len, element *out) override;
    int mul_secret(const scalar &k, const element &p, element *out) override;
    int mul_base_secret(const scalar &k, element *out) override;
    int combine_public(const scalar *g, const scalar *k, const element *p, std::size_t n,
                       element *out) override;
    int add(const element &a, const element &b, element *out) override;
    bool scalar_in_range(const unsigned char *in) override;
    int hash_to_scalar(pieces msg, const unsigned char *dst, std::size_t dst_len,
                       scalar *out) override;
    int random_scalar(scalar *out) override;
    int scalar_mul(const scalar &a, const scalar &b, scalar *out) override;
    int scalar_add(const scalar &a, const scalar &b, scalar *out) override;
    int scalar_sub(const scalar &a, const scalar &b, scalar *out) override;
    int scalar_invert(const scalar &a, scalar *out) override;

  protected:
    // The scalar as a number of the context's frame.
    bool load(const scalar &k, BIGNUM *out) const;
    bool store(const BIGNUM *x, scalar *out) const;
    // The sum of k[i] * p[i] and g * G in the dependency's variable-time
    // multi-scalar multiplication.
    int multi_mul(const scalar *g, const scalar *k, const element *p, std::size_t n, element *out);

    ec_group_ptr group_;
    tessera::bn_ctx_ptr bn_ctx_;
    const BIGNUM *order_ = nullptr;
    tessera::bn_ptr order_minus_2_;
    tessera::bn_mont_ptr mont_order_;
    unsigned char order_bytes_[max_scalar_len] = {};
    curve_map map_;
};

} // namespace voprf_internal

#endif
