// SPDX-License-Identifier: Apache-2.0
// The module's objects and the pieces its files share; private to the
// library and its tests, never installed.
#ifndef PRIVACYPASS_IMPL_HPP
#define PRIVACYPASS_IMPL_HPP

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <openssl/types.h>

#include "blindrsa.h"
#include "blindrsa_impl.hpp"
#include "owners.hpp"
#include "privacypass.h"
#include "voprf.h"
#include "voprf_impl.hpp"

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

// The voprf suite of a privately verifiable |token_type| (0x0001, 0x0005),
// 0 for any other type.
int suite_of_type(unsigned token_type);

// Whether |token_type| is privately verifiable: a VOPRF type.
inline bool private_type(unsigned token_type) {
    return suite_of_type(token_type) != 0;
}

// What |token_type| fixes; NULL for a type not served.
const privacypass_type_sizes *sizes_of(unsigned token_type);

// A new voprf context in mode VOPRF for the suite of |token_type| in *ctx.
// TESSERA_OK, PRIVACYPASS_ERR_TOKEN_TYPE or the codes of voprf_new.
int new_oprf_ctx(unsigned token_type, voprf_ctx **ctx);

// A copy of |key| on |ctx| in *out: with its private scalar when
// |with_private|, else its public element only. TESSERA_OK or the codes of
// the voprf key calls.
int copy_oprf_key(voprf_ctx *ctx, const voprf_key *key, bool with_private, voprf_key **out);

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
    // The next byte without reading it; false at the end.
    bool peek(unsigned *out) const {
        if (left_ < 1)
            return false;
        *out = at_[0];
        return true;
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
    // A variable-length integer in its shortest encoding.
    void varint(std::uint64_t v);
    // Past |n| bytes written in place by another writer.
    void skip(std::size_t n) {
        at_ += n;
    }
    unsigned char *at() const {
        return at_;
    }

  private:
    unsigned char *at_;
};

// The largest value a variable-length integer carries: 2^62 - 1.
inline constexpr std::uint64_t varint_max = (std::uint64_t{1} << 62) - 1;

// The bytes of |v|'s shortest variable-length encoding (1, 2, 4 or 8); |v|
// at most varint_max.
std::size_t varint_len(std::uint64_t v);

// Reads a variable-length integer (RFC 9000 section 16), which must be in
// its shortest encoding. TESSERA_OK, PRIVACYPASS_ERR_CUT or
// PRIVACYPASS_ERR_VARINT.
int read_varint(reader &r, std::uint64_t *out);

// Reads a vector<V> of the batches: its length, which must fit the bytes
// left (else PRIVACYPASS_ERR_CUT), and its bytes in place.
int read_vector(reader &r, const unsigned char **data, std::size_t *len);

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

// privacypass_key_write of a key of a VOPRF type.
int write_oprf_key(const privacypass_key *key, int form, unsigned char **buf, int *len);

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

// One text block of a key (RFC 7468): its label, a view into the text, and
// its decoded bytes, wiped when released.
struct text_block {
    std::string_view label;
    tessera::secret_bytes_ptr bytes{nullptr, {0}};
    std::size_t len = 0;
};

// Reads the first block of the |len| bytes of text at |in| labelled |wanted|
// (of any label when empty) into *out. Returns TESSERA_OK, with an empty
// label when there is no such block, TESSERA_ERR_CORRUPT (no END line of
// its label, or not base64) or TESSERA_ERR_NOMEM.
int read_text_block(const unsigned char *in, std::size_t len, std::string_view wanted,
                    text_block *out);

// Writes the |n| bytes at |data| as a text block labelled |label| under the
// output-buffer convention; returns its length or a code.
int write_text_block(std::string_view label, const unsigned char *data, std::size_t n,
                     unsigned char **buf, int *len);

// Values the test seam fixes in place of fresh draws; any of them NULL draws.
struct fixed_draws {
    const unsigned char *nonce; // PRIVACYPASS_NONCE_LEN bytes each
    const unsigned char *salt;  // the mode's salt length
    const BIGNUM *r;            // the blinding factor, below n
    // The nonces of a batch, |nonce_count| at |nonce| back to back; a
    // request draws them in order from the first, and the last again past
    // them. 0 counts as 1.
    std::size_t nonce_count;
    // The blinds of the VOPRF types, taken in order from the first by each
    // request.
    const voprf_internal::fixed_draws *oprf;
};

// The test seam: |draws| (NULL for none) replaces the client's random draws
// until changed; the caller keeps it alive meanwhile. Not exported.
void set_fixed_draws(privacypass_client *client, const fixed_draws *draws);

// The issuer's seam: |draws| fixes the proofs' nonces of the keys it holds
// and of those it is given later. Not exported.
void set_fixed_draws(privacypass_issuer *issuer, const voprf_internal::fixed_draws *draws);

// Checks the extensions that go with a request or token of |token_type|:
// there exactly under 0xDA7A, and one Extensions list. Returns TESSERA_OK,
// PRIVACYPASS_ERR_EXTENSIONS or the codes of privacypass_extensions_parse.
int check_extensions(int token_type, const unsigned char *extensions, std::size_t len);

// Maps blindrsa's refusals of a message's size and range to this module's.
int blinded_code(int rc);

// The bytes of |token| from its type to its key id: the token input.
int token_input_of(const privacypass_token &token, unsigned char *out);

// Checks that |key| serves |token_type|: PRIVACYPASS_ERR_TOKEN_TYPE for a
// type not served (or an RSA key's mode unknown), PRIVACYPASS_ERR_KEY_TYPE
// for a key of another type.
int check_key_type(const privacypass_key *key, int token_type);

// The client's parts shared by its steps of both kinds (client.cpp).
//   The token input of the |index|th token of a request for the challenge
//   of |digest|, with a fresh nonce, into PRIVACYPASS_TOKEN_INPUT_LEN bytes.
int make_token_input(const privacypass_client *client, const unsigned char *digest,
                     std::size_t index, unsigned char *input);
//   Parses |challenge|, which must be of the client's type, and writes its
//   digest.
int check_challenge(const privacypass_client *client, const unsigned char *challenge,
                    std::size_t challenge_len, unsigned char *digest);
//   A new state that takes |inner| or |oprf| (both released on failure).
int new_client_state(int token_type, blindrsa_state *inner, voprf_state *oprf,
                     privacypass_client_state **out);

// The VOPRF types' client steps (client_voprf.cpp).
//   Gives |made| its voprf context and a copy of |key|'s public part.
int new_oprf_client(privacypass_client *made, const privacypass_key *key);
//   Checks that every token input of |state| is of the client's type and
//   key: PRIVACYPASS_ERR_STATE otherwise.
int check_oprf_inputs(const privacypass_client *client, const voprf_state *state);
//   The request of |count| tokens for the challenge of |digest|: a
//   TokenRequest, or with |batch| an AmortizedBatchTokenRequest.
int oprf_request(privacypass_client *client, const unsigned char *digest, std::size_t count,
                 bool batch, privacypass_client_state **state, unsigned char **buf, int *len);
//   The tokens of a TokenResponse, or with |batch| of an
//   AmortizedBatchTokenResponse.
int oprf_finalize(privacypass_client *client, const privacypass_client_state *state,
                  const unsigned char *response, std::size_t response_len, bool batch,
                  unsigned char **buf, int *len);

// Writes |n| bytes at |data| under the output-buffer convention; returns
// |n| or a code.
int write_out(const unsigned char *data, std::size_t n, unsigned char **buf, int *len);

// Whether |r| is |count| (1 to PRIVACYPASS_MAX_BATCH) evaluated messages of
// its type's size and the type's proof.
bool response_sizes_ok(const privacypass_type_sizes &sizes, const privacypass_token_response &r);

// The output of a call under the output-buffer convention, prepared once
// its size is known and written in place; a buffer it allocated is wiped
// and released again, and the slot emptied, unless kept.
class output {
  public:
    output(unsigned char **buf, int *len) : buf_(buf), len_(len) {}
    output(const output &) = delete;
    output &operator=(const output &) = delete;
    ~output();
    // A buffer of |n| bytes: TESSERA_OK or the codes of
    // tessera_buffer_prepare (TESSERA_ERR_TOO_LARGE above INT_MAX).
    int prepare(std::size_t n);
    unsigned char *data() const {
        return *buf_;
    }
    // The result of a call that keeps what it wrote.
    int keep() {
        kept_ = true;
        return static_cast<int>(size_);
    }

  private:
    unsigned char **buf_;
    int *len_;
    int spare_ = 0;
    std::size_t size_ = 0;
    bool allocated_ = false, kept_ = false;
};

// The number of tokens of a batch: PRIVACYPASS_ERR_FIELD for none,
// PRIVACYPASS_ERR_BATCH_LIMIT above PRIVACYPASS_MAX_BATCH, else TESSERA_OK.
int check_batch_count(std::size_t count);

// Whether |rc| is a failure of resources rather than a refusal of input:
// what a batch never turns into an absent entry.
bool resource_failure(int rc);

} // namespace privacypass_internal

// An RSA key (pkey), or a key of a VOPRF type (oprf, of |token_type|).
struct privacypass_key {
    tessera::pkey_ptr pkey;
    bool has_private = false;
    privacypass_internal::key_info info;
    int token_type = 0;
    voprf_key *oprf = nullptr;
    privacypass_key() = default;
    privacypass_key(const privacypass_key &) = delete;
    privacypass_key &operator=(const privacypass_key &) = delete;
    ~privacypass_key() {
        voprf_key_free(oprf);
    }
};

// A client of an RSA type holds a blindrsa context; of a VOPRF type a voprf
// context and the issuer's public key.
struct privacypass_client {
    int token_type = 0;
    privacypass_internal::key_info info;
    blindrsa_ctx *ctx = nullptr;
    voprf_ctx *oprf = nullptr;
    voprf_key *oprf_key = nullptr;
    const privacypass_internal::fixed_draws *draws = nullptr;
    blindrsa_internal::fixed_draws blindrsa_draws{};
};

// The inner state of either kind; under a VOPRF type, the token inputs are
// the voprf state's inputs.
struct privacypass_client_state {
    int token_type = 0;
    blindrsa_state *state = nullptr;
    voprf_state *oprf = nullptr;
};

namespace privacypass_internal {

// One key an issuer holds: a blindrsa context, or a voprf context and the
// private key.
struct issuer_key {
    blindrsa_ctx *ctx = nullptr;
    voprf_ctx *oprf = nullptr;
    voprf_key *oprf_key = nullptr;
    key_info info;
};

} // namespace privacypass_internal

struct privacypass_issuer {
    int token_type = 0;
    std::size_t max_batch = PRIVACYPASS_DEFAULT_MAX_BATCH;
    const voprf_internal::fixed_draws *draws = nullptr;
    // Indexed by truncated key id; empty slots have no context.
    privacypass_internal::issuer_key *keys[PRIVACYPASS_ISSUER_MAX_KEYS] = {};
};

struct privacypass_origin {
    int token_type = 0;
    privacypass_internal::key_info info;
    blindrsa_ctx *ctx = nullptr;
    voprf_ctx *oprf = nullptr;
    voprf_key *oprf_key = nullptr;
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
