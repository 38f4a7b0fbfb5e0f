// Helpers for the scheme's tests: owners for objects and buffers, encodings
// built byte by byte, the padded serial message built independently of the
// library, keys made on the spot, and a capture of standard output.
#ifndef CHAUM_SUPPORT_HPP
#define CHAUM_SUPPORT_HPP

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include "chaum.h"

namespace chaum_testing {

using bytes = std::vector<unsigned char>;

struct bn_deleter {
    void operator()(BIGNUM *x) const {
        BN_free(x);
    }
};
using bn_ptr = std::unique_ptr<BIGNUM, bn_deleter>;

struct rsa_deleter {
    void operator()(RSA *key) const {
        RSA_free(key);
    }
};
using rsa_ptr = std::unique_ptr<RSA, rsa_deleter>;

// A protocol object and every serial buffer it has held, released together
// (chaum_free leaves the serial to its caller).
class party {
  public:
    explicit party(RSA *key);
    ~party();
    party(const party &) = delete;
    party &operator=(const party &) = delete;

    chaum_ctx *get() const {
        return ctx_;
    }
    chaum_ctx *operator->() const {
        return ctx_;
    }
    // Takes charge of the serial buffer held now, before a call that may
    // store another one in its place.
    void keep_serial();
    // The serial bytes the object holds; empty when it holds none.
    bytes serial() const;

  private:
    chaum_ctx *ctx_ = nullptr;
    std::vector<unsigned char *> kept_;
};

// A buffer that an operation allocated for its caller.
struct out_buffer {
    unsigned char *data = nullptr;
    int len = 0;

    out_buffer() = default;
    out_buffer(const out_buffer &) = delete;
    out_buffer &operator=(const out_buffer &) = delete;
    ~out_buffer() {
        OPENSSL_free(data);
    }
    bytes get() const {
        return data != nullptr ? bytes(data, data + len) : bytes();
    }
};

// Input copied into an allocation of exactly its size, so that a reader that
// runs past the end touches memory that is not part of it (a sanitizer build
// reports it).
class exact_input {
  public:
    explicit exact_input(const bytes &b, std::size_t len);
    explicit exact_input(const bytes &b) : exact_input(b, b.size()) {}
    const unsigned char *data() const {
        return data_.get();
    }
    std::size_t size() const {
        return len_;
    }

  private:
    std::unique_ptr<unsigned char[]> data_;
    std::size_t len_;
};

// Encodings, written out byte by byte.
bytes be16(unsigned v);
bytes be32(std::uint32_t v);
bytes cat(std::initializer_list<bytes> parts);
bytes repeat(unsigned char byte, std::size_t count);
bytes magnitude(const BIGNUM *x);
// The number encoding of |x|: a 2-byte count, then the magnitude.
bytes number(const BIGNUM *x);
// A number encoding whose count is the size of |mag|, leading zeros kept.
bytes number_of(const bytes &mag);
bytes blob(const bytes &data);
bn_ptr bn_from(const bytes &mag);
bn_ptr bn_hex(const std::string &hex);
bn_ptr bn_copy(const BIGNUM *x);
bytes from_hex(const std::string &hex);

// Arithmetic for the test's own checks.
bn_ptr mod_exp(const BIGNUM *x, const BIGNUM *p, const BIGNUM *m);
bn_ptr mod_mul(const BIGNUM *x, const BIGNUM *y, const BIGNUM *m);
bn_ptr add(const BIGNUM *x, const BIGNUM *y);

// The key's numbers.
const BIGNUM *n_of(const RSA *key);
const BIGNUM *e_of(const RSA *key);
const BIGNUM *d_of(const RSA *key);
int modulus_bytes(const RSA *key);

// SHA-1 through EVP, and the padded serial message of |k| bytes:
// 0x01, a run of 0xFF, 0x00, the serial, SHA-1 of the serial.
bytes sha1(const bytes &data);
bytes padded_message(int k, const bytes &serial);
// A message of |k| bytes laid out as |prefix|, a run of 0xFF, then |suffix|.
bytes filled(int k, const bytes &prefix, const bytes &suffix);

// Keys. rsa_from takes ownership of nothing; |p| and |q| may be null for a
// key that has only n, e and d.
rsa_ptr rsa_from(const BIGNUM *n, const BIGNUM *e, const BIGNUM *d, const BIGNUM *p,
                 const BIGNUM *q);
// A complete key with e = 65537 and exactly |bits| bits in n.
rsa_ptr generate_key(int bits);
// A key holding only a modulus of |bits| bits (odd, not a real RSA modulus)
// and e = 65537: enough for the checks that run before any arithmetic.
rsa_ptr fake_public_key(int bits);

// The issuer's signature on |m| itself (m^d mod n) as a number encoding: a
// credential for the message m, whatever m is.
bytes credential_for(RSA *key, const bytes &m);

// The messages and saved states of one withdrawal, each party a separate
// object. A null |serial| has the user draw one.
struct withdrawal {
    bytes serial;
    bytes request;
    bytes user_state;
    bytes signature;
    bytes holder_state;
    bytes credential;
};
withdrawal withdraw(RSA *key, const bytes *serial);

// The process-wide first-error record.
void clear_location();
bool location_recorded();
std::string recorded_file();

// Captures what is written to standard output (fd 1) until finish().
class stdout_capture {
  public:
    stdout_capture();
    ~stdout_capture();
    stdout_capture(const stdout_capture &) = delete;
    stdout_capture &operator=(const stdout_capture &) = delete;
    std::string finish();

  private:
    std::FILE *file_ = nullptr;
    int saved_fd_ = -1;
};

// Turns the trace on for one scope.
class verbose_scope {
  public:
    verbose_scope() {
        tessera_verbose = 1;
    }
    ~verbose_scope() {
        tessera_verbose = 0;
    }
    verbose_scope(const verbose_scope &) = delete;
    verbose_scope &operator=(const verbose_scope &) = delete;
};

std::vector<std::string> lines_of(const std::string &text);

} // namespace chaum_testing

#endif
