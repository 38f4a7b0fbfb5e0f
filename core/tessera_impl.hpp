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

// A frame of the caller's BN_CTX for numbers that hold secrets: each number it
// hands out is wiped before the frame gives it back to the context, where it
// would otherwise linger until reused.
class secret_bn_frame {
  public:
    explicit secret_bn_frame(BN_CTX *ctx) : ctx_(ctx) {
        BN_CTX_start(ctx_);
    }
    ~secret_bn_frame() {
        for (int i = 0; i < taken_; i++)
            BN_clear(numbers_[i]);
        BN_CTX_end(ctx_);
    }
    secret_bn_frame(const secret_bn_frame &) = delete;
    secret_bn_frame &operator=(const secret_bn_frame &) = delete;

    // A number of value zero, or NULL when the context cannot grow or the
    // frame is full.
    BIGNUM *get() {
        if (taken_ == capacity)
            return nullptr;
        BIGNUM *x = BN_CTX_get(ctx_);
        if (x != nullptr)
            numbers_[taken_++] = x;
        return x;
    }

  private:
    static constexpr int capacity = 8;
    BN_CTX *ctx_;
    BIGNUM *numbers_[capacity] = {};
    int taken_ = 0;
};

} // namespace tessera

#endif
