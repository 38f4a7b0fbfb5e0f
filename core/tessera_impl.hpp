// Helpers shared by the core's and the scheme's sources; not installed.
#ifndef TESSERA_IMPL_HPP
#define TESSERA_IMPL_HPP

#include <cstddef>
#include <cstdint>
#include <memory>

#include <openssl/bn.h>
#include <openssl/crypto.h>

namespace tessera {

inline void put_be16(unsigned char *out, unsigned v) {
    out[0] = static_cast<unsigned char>(v >> 8);
    out[1] = static_cast<unsigned char>(v);
}

inline void put_be32(unsigned char *out, std::uint32_t v) {
    out[0] = static_cast<unsigned char>(v >> 24);
    out[1] = static_cast<unsigned char>(v >> 16);
    out[2] = static_cast<unsigned char>(v >> 8);
    out[3] = static_cast<unsigned char>(v);
}

inline unsigned get_be16(const unsigned char *in) {
    return (static_cast<unsigned>(in[0]) << 8) | in[1];
}

inline std::uint32_t get_be32(const unsigned char *in) {
    return (static_cast<std::uint32_t>(in[0]) << 24) | (static_cast<std::uint32_t>(in[1]) << 16) |
           (static_cast<std::uint32_t>(in[2]) << 8) | in[3];
}

// Stands for "the caller vouches for the input length" in the plain readers.
inline constexpr std::size_t unbounded = SIZE_MAX;

struct bn_deleter {
    void operator()(BIGNUM *x) const {
        BN_free(x);
    }
};
struct bn_clear_deleter {
    void operator()(BIGNUM *x) const {
        BN_clear_free(x);
    }
};
struct openssl_deleter {
    void operator()(void *p) const {
        OPENSSL_free(p);
    }
};

using bn_ptr = std::unique_ptr<BIGNUM, bn_deleter>;
using secret_bn_ptr = std::unique_ptr<BIGNUM, bn_clear_deleter>;
using bytes_ptr = std::unique_ptr<unsigned char, openssl_deleter>;

// Balances BN_CTX_start with BN_CTX_end on every path.
class bn_ctx_frame {
  public:
    explicit bn_ctx_frame(BN_CTX *ctx) : ctx_(ctx) {
        BN_CTX_start(ctx_);
    }
    ~bn_ctx_frame() {
        BN_CTX_end(ctx_);
    }
    bn_ctx_frame(const bn_ctx_frame &) = delete;
    bn_ctx_frame &operator=(const bn_ctx_frame &) = delete;

  private:
    BN_CTX *ctx_;
};

} // namespace tessera

#endif
