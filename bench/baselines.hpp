// SPDX-License-Identifier: Apache-2.0
// The dependency's own arithmetic that the library's operations are compared
// with, as benchmark steps on the same keys and numbers.
#ifndef CHAUM_BENCH_BASELINES_HPP
#define CHAUM_BENCH_BASELINES_HPP

#include <openssl/types.h>

#include "owners.hpp"
#include "parties.hpp"

namespace chaum_bench {

using bn_ctx_owner = tessera::bn_ctx_ptr;
using bn_owner = tessera::secret_bn_ptr;
using md_owner = tessera::md_ptr;
using rsa_owner = tessera::rsa_ptr;

// The private-key operation without padding on the request
// (RSA_private_decrypt): CRT, base blinding, the constant-time ladder and the
// dependency's own check of the CRT result.
class rsa_private_raw_op {
  public:
    explicit rsa_private_raw_op(const protocol_bytes &run);
    bool operator()();

  private:
    const protocol_bytes &run_;
    bytes in_, out_;
};

// The same on a copy of the key of this step's own: on several threads, the
// machine's ceiling, with no lock of the key shared.
class rsa_private_own_key_op {
  public:
    explicit rsa_private_own_key_op(const protocol_bytes &run);
    bool operator()();

  private:
    rsa_owner key_;
    int k_;
    bytes in_, out_;
};

// The public-key operation without padding on the credential.
class rsa_public_raw_op {
  public:
    explicit rsa_public_raw_op(const protocol_bytes &run);
    bool operator()();

  private:
    const protocol_bytes &run_;
    bytes in_, out_;
};

// Signing as one exponentiation with the full private exponent.
class bn_mod_exp_d_op {
  public:
    explicit bn_mod_exp_d_op(const protocol_bytes &run);
    bool operator()();

  private:
    const protocol_bytes &run_;
    bn_ctx_owner ctx_;
    bn_owner p_, a_;
};

// Unblinding's arithmetic: one modular product.
class bn_mod_mul_op {
  public:
    explicit bn_mod_mul_op(const protocol_bytes &run);
    bool operator()();

  private:
    const protocol_bytes &run_;
    bn_ctx_owner ctx_;
    bn_owner a_, u_, t_;
};

// A request's arithmetic through the same calls and flags as the library: a
// uniform blinding factor, its e-th power, one product, one inverse and the
// serial's SHA-1 digest through EVP with a method fetched once.
class request_arithmetic_op {
  public:
    explicit request_arithmetic_op(const protocol_bytes &run);
    bool operator()();

  private:
    const protocol_bytes &run_;
    bn_ctx_owner ctx_;
    bn_owner s_, b_, c_, p_, u_;
    md_owner sha1_;
};

} // namespace chaum_bench

#endif
