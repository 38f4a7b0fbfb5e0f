// SPDX-License-Identifier: Apache-2.0
// The module's objects and the pieces its files share; private to the
// library and its tests, never installed.
#ifndef PRIVACYPASS_IMPL_HPP
#define PRIVACYPASS_IMPL_HPP

#include <cstddef>
#include <cstdint>

#include <openssl/types.h>

#include "blindrsa.h"
#include "blindrsa_impl.hpp"
#include "owners.hpp"
#include "privacypass.h"

namespace privacypass_internal {

// The largest token key encoding this module keeps, in bytes: the RSASSA-PSS
// SubjectPublicKeyInfo of a 2048-bit key is 342 bytes, with room for a wide
// public exponent.
inline constexpr std::size_t max_key_der = 600;

// The salt length a mode names in the key and uses in the signature; -1 for
// an unknown mode.
int salt_of(int mode);

// The blindrsa variant of |token_type| under |mode|, 0 for none.
int variant_of(int token_type, int mode);

// Whether this module serves |token_type|.
bool known_type(unsigned token_type);

// Reads big-endian fields from bytes of a known length, never beyond them.
class reader {
  public:
    reader(const unsigned char *in, std::size_t len) : at_(in), left_(len) {}
    bool u8(unsigned *out) {
        if (left_ < 1)
            return false;
        *out = at_[0];
        skip(1);
        return true;
    }
    bool u16(unsigned *out) {
        if (left_ < 2)
            return false;
        *out = (static_cast<unsigned>(at_[0]) << 8) | at_[1];
        skip(2);
        return true;
    }
    // |n| bytes in place.
    bool take(std::size_t n, const unsigned char **out) {
        if (left_ < n)
            return false;
        *out = at_;
        skip(n);
        return true;
    }
    std::size_t left() const {
        return left_;
    }

  private:
    void skip(std::size_t n) {
        at_ += n;
        left_ -= n;
    }
    const unsigned char *at_;
    std::size_t left_;
};

// Writes big-endian fields into a buffer sized beforehand.
class writer {
  public:
    explicit writer(unsigned char *out) : at_(out) {}
    void u8(unsigned v) {
        *at_++ = static_cast<unsigned char>(v);
    }
    void u16(unsigned v) {
        *at_++ = static_cast<unsigned char>(v >> 8);
        *at_++ = static_cast<unsigned char>(v);
    }
    void put(const unsigned char *data, std::size_t n);

  private:
    unsigned char *at_;
};

// What a role keeps of its key: the mode, the token key encoding and its id.
struct key_info {
    int mode = 0;
    unsigned char der[max_key_der] = {};
    std::size_t der_len = 0;
    unsigned char id[PRIVACYPASS_NID] = {};

    unsigned char truncated_id() const {
        return id[PRIVACYPASS_NID - 1];
    }
};

// The token key encoding of the RSA public key inside the SubjectPublicKeyInfo
// |spki| (of either algorithm) with |salt_len| in its parameters, into |out|
// (max_key_der bytes). Returns its length, PRIVACYPASS_ERR_KEY (not an RSA
// SubjectPublicKeyInfo, or too wide) or TESSERA_ERR_NOMEM.
int encode_token_key(const unsigned char *spki, std::size_t spki_len, int salt_len,
                     unsigned char *out);

// The base64url alphabet's text length of |len| bytes with padding.
inline std::size_t base64url_len(std::size_t len) {
    return (len + 2) / 3 * 4;
}

// Writes base64url of |len| bytes with padding at |out| (base64url_len(len)
// bytes).
void base64url_encode(const unsigned char *data, std::size_t len, unsigned char *out);

// Decodes the |len| characters at |text|, base64url with or without padding,
// to |out|, which holds at least len * 3 / 4 bytes and may be |text| itself;
// *out_len gets the bytes written. Returns TESSERA_OK or
// PRIVACYPASS_ERR_BASE64 (a character outside the alphabet, padding where
// none belongs, a cut group or non-zero spare bits). |out| may hold bytes on
// a refusal.
int base64url_decode(const char *text, std::size_t len, unsigned char *out, std::size_t *out_len);

// Values the test seam fixes in place of fresh draws; any of them NULL draws.
struct fixed_draws {
    const unsigned char *nonce; // PRIVACYPASS_NONCE_LEN bytes
    const unsigned char *salt;  // the mode's salt length
    const BIGNUM *r;            // the blinding factor, below n
};

// The test seam: |draws| (NULL for none) replaces the client's random draws
// until changed; the caller keeps it alive meanwhile. Not exported.
void set_fixed_draws(privacypass_client *client, const fixed_draws *draws);

// Checks the extensions that go with a request or token of |token_type|:
// there exactly under 0xDA7A, and one Extensions list. Returns TESSERA_OK,
// PRIVACYPASS_ERR_EXTENSIONS or the codes of privacypass_extensions_parse.
int check_extensions(int token_type, const unsigned char *extensions, std::size_t len);

// Maps blindrsa's refusals of a message's size and range to this module's.
int blinded_code(int rc);

// The bytes of |token| from its type to its key id: the token input.
int token_input_of(const privacypass_token &token, unsigned char *out);

} // namespace privacypass_internal

struct privacypass_key {
    tessera::pkey_ptr pkey;
    bool has_private = false;
    privacypass_internal::key_info info;
};

struct privacypass_client {
    int token_type = 0;
    privacypass_internal::key_info info;
    blindrsa_ctx *ctx = nullptr;
    const privacypass_internal::fixed_draws *draws = nullptr;
    blindrsa_internal::fixed_draws blindrsa_draws{};
};

struct privacypass_client_state {
    int token_type = 0;
    blindrsa_state *state = nullptr;
};

namespace privacypass_internal {

// One key an issuer holds.
struct issuer_key {
    blindrsa_ctx *ctx = nullptr;
    key_info info;
};

} // namespace privacypass_internal

struct privacypass_issuer {
    int token_type = 0;
    // Indexed by truncated key id; empty slots have no context.
    privacypass_internal::issuer_key *keys[PRIVACYPASS_ISSUER_MAX_KEYS] = {};
};

struct privacypass_origin {
    int token_type = 0;
    privacypass_internal::key_info info;
    blindrsa_ctx *ctx = nullptr;
};

namespace privacypass_internal {

// One PrivateToken entry of a parsed header: offsets into the header's
// arena, a length of 0 with |present| false for an absent parameter. A value
// is at most PRIVACYPASS_HEADER_MAX_LEN bytes, so 32 bits hold them, and a
// small entry is cheap to clear.
struct header_span {
    std::uint32_t at = 0, len = 0;
    bool present = false;
};
static_assert(PRIVACYPASS_HEADER_MAX_LEN <= UINT32_MAX);
struct header_entry {
    header_span challenge, token_key, token, extensions;
    long max_age = -1;
    bool has_max_age = false;
};

} // namespace privacypass_internal

struct privacypass_header {
    // A value mostly holds one PrivateToken entry; more move to an array of
    // their own.
    static constexpr std::size_t inline_entries = 1;

    int kind = 0;
    unsigned char *arena = nullptr; // the decoded values; after the struct
    std::size_t used = 0;
    privacypass_internal::header_entry first[inline_entries];
    privacypass_internal::header_entry *entries = first;
    std::size_t count = 0, capacity = inline_entries;
};

#endif
