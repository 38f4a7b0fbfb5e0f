// SPDX-License-Identifier: Apache-2.0
// What the token types and modes fix, and the pieces every format shares.
#include <climits>
#include <cstring>

#include "privacypass_impl.hpp"
#include "tessera_impl.hpp"

namespace privacypass_internal {

// Keeps what a token type or mode determines, with the small helpers the formats are built from.
// Sizes come from one constant table through sizes_of, and a null result there is how the other
// functions recognise an unknown type. The output guard is used in order: prepare, fill through
// data, then keep; if keep is not reached, its destructor clears and frees a buffer that prepare
// allocated. salt_of answers -1 for an unknown mode because 0 is a real salt length, that of
// PSSZERO.
int salt_of(int mode) {
    switch (mode) {
    case PRIVACYPASS_MODE_PSS:
        return BLINDRSA_SALT_LEN;
    case PRIVACYPASS_MODE_PSSZERO:
        return 0;
    default:
        return -1;
    }
}

namespace {

constexpr std::size_t p384_proof = 2 * PRIVACYPASS_VOPRF_P384_NS;
constexpr std::size_t ristretto255_proof = 2 * PRIVACYPASS_VOPRF_RISTRETTO255_NS;

// The values go by position: after the type and a flag that is 1 for the RSA types come nk, then
// the lengths of the blinded message, response, token, element and proof. The last two are zero
// under the RSA types, and the response code tests proof_len to tell the families apart.
constexpr privacypass_type_sizes type_table[] = {
    {PRIVACYPASS_TOKEN_TYPE_VOPRF_P384, 0, PRIVACYPASS_VOPRF_P384_NK, PRIVACYPASS_VOPRF_P384_NE,
     PRIVACYPASS_VOPRF_P384_NE + p384_proof, PRIVACYPASS_VOPRF_P384_TOKEN_LEN,
     PRIVACYPASS_VOPRF_P384_NE, p384_proof},
    {PRIVACYPASS_TOKEN_TYPE_BLIND_RSA, 1, PRIVACYPASS_NK, PRIVACYPASS_NK, PRIVACYPASS_NK,
     PRIVACYPASS_TOKEN_LEN, 0, 0},
    {PRIVACYPASS_TOKEN_TYPE_VOPRF_RISTRETTO255, 0, PRIVACYPASS_VOPRF_RISTRETTO255_NK,
     PRIVACYPASS_VOPRF_RISTRETTO255_NE, PRIVACYPASS_VOPRF_RISTRETTO255_NE + ristretto255_proof,
     PRIVACYPASS_VOPRF_RISTRETTO255_TOKEN_LEN, PRIVACYPASS_VOPRF_RISTRETTO255_NE,
     ristretto255_proof},
    {PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA, 1, PRIVACYPASS_NK, PRIVACYPASS_NK, PRIVACYPASS_NK,
     PRIVACYPASS_TOKEN_LEN, 0, 0},
};

// The token writer sizes its buffer from the table but fills it with the token input and nk bytes;
// these asserts keep the two equal.
static_assert(PRIVACYPASS_VOPRF_P384_TOKEN_LEN ==
              PRIVACYPASS_TOKEN_INPUT_LEN + PRIVACYPASS_VOPRF_P384_NK);
static_assert(PRIVACYPASS_VOPRF_RISTRETTO255_TOKEN_LEN ==
              PRIVACYPASS_TOKEN_INPUT_LEN + PRIVACYPASS_VOPRF_RISTRETTO255_NK);

} // namespace

// The pointer leads into the constant table, so it stays valid for the life of the program and
// must not be freed.
const privacypass_type_sizes *sizes_of(unsigned token_type) {
    for (const privacypass_type_sizes &t : type_table)
        if (t.token_type == token_type)
            return &t;
    return nullptr;
}

bool known_type(unsigned token_type) {
    return sizes_of(token_type) != nullptr;
}

// 0 stands for a type without a VOPRF suite, and new_oprf_ctx turns it into an error.
int suite_of_type(unsigned token_type) {
    switch (token_type) {
    case PRIVACYPASS_TOKEN_TYPE_VOPRF_P384:
        return VOPRF_SUITE_P384_SHA384;
    case PRIVACYPASS_TOKEN_TYPE_VOPRF_RISTRETTO255:
        return VOPRF_SUITE_RISTRETTO255_SHA512;
    default:
        return 0;
    }
}

int check_key_type(const privacypass_key *key, int token_type) {
    if (token_type < 0 || !known_type(static_cast<unsigned>(token_type)))
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    const bool oprf_type = private_type(static_cast<unsigned>(token_type));
    // The key must belong to the type's family, and a VOPRF key is also tied to the one type it
    // was made for. An RSA key is not compared by type, so it can serve both RSA types. key itself
    // must not be null.
    if (oprf_type != (key->oprf != nullptr) || (oprf_type && key->token_type != token_type))
        return TESSERA_FAIL(PRIVACYPASS_ERR_KEY_TYPE);
    // For an RSA type, variant_of gives 0 when the key's mode is neither PSS nor PSSZERO.
    if (!oprf_type && variant_of(token_type, key->info.mode) == 0)
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    return TESSERA_OK;
}

// On success the caller owns the context and releases it with voprf_free.
int new_oprf_ctx(unsigned token_type, voprf_ctx **ctx) {
    const int suite = suite_of_type(token_type);
    if (suite == 0)
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    const int rc = voprf_new(ctx, suite, VOPRF_MODE_VOPRF);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

// Copies by writing the key out and reading it back under ctx, so the new key is a separate
// object. With with_private false, just the public element is carried over.
int copy_oprf_key(voprf_ctx *ctx, const voprf_key *key, bool with_private, voprf_key **out) {
    unsigned char bytes[VOPRF_MAX_ELEMENT_LEN];
    unsigned char *slot = bytes;
    int len = sizeof bytes;
    int rc = with_private ? voprf_key_write_private(key, &slot, &len)
                          : voprf_key_write_public(key, &slot, &len);
    // A positive rc is the number of bytes written, and it is passed on as the length to read.
    if (rc > 0)
        rc = with_private ? voprf_key_read_private(ctx, bytes, static_cast<std::size_t>(rc), out)
                          : voprf_key_read_public(ctx, bytes, static_cast<std::size_t>(rc), out);
    // Runs before rc is tested, so the private scalar is wiped from the stack on failure too.
    OPENSSL_cleanse(bytes, sizeof bytes);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

int write_out(const unsigned char *data, std::size_t n, unsigned char **buf, int *len) {
    if (n > INT_MAX)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    int spare = 0;
    const int rc = tessera_buffer_prepare(buf, &len, &spare, static_cast<int>(n));
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // data may be null when n is 0, and memcpy must not be given a null pointer even for zero
    // bytes.
    if (n > 0)
        std::memcpy(*buf, data, n);
    return static_cast<int>(n);
}

output::~output() {
    // A buffer the caller supplied is left to the caller; one from prepare is freed unless it was
    // kept. It is cleared because it may hold part of a private key, and the pointer is reset so
    // that the caller is not left with a dangling one.
    if (kept_ || !allocated_)
        return;
    OPENSSL_clear_free(*buf_, size_);
    *buf_ = nullptr;
}

int output::prepare(std::size_t n) {
    if (n > INT_MAX)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    // Has to be noted before the call, which replaces a null *buf_ with a new buffer; afterwards
    // the two cases look alike.
    const bool empty = buf_ != nullptr && *buf_ == nullptr;
    // The helper takes the address of the length pointer, so it gets a local copy and len_ stays
    // as it was.
    int *len = len_;
    const int rc = tessera_buffer_prepare(buf_, &len, &spare_, static_cast<int>(n));
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    allocated_ = empty;
    size_ = n;
    return TESSERA_OK;
}

int check_batch_count(std::size_t count) {
    if (count == 0)
        return TESSERA_FAIL(PRIVACYPASS_ERR_FIELD);
    if (count > PRIVACYPASS_MAX_BATCH)
        return TESSERA_FAIL(PRIVACYPASS_ERR_BATCH_LIMIT);
    return TESSERA_OK;
}

// Picks out failures of memory, randomness or computation, so that a caller can tell them from a
// refusal of the input. Any other code gives false, success included.
bool resource_failure(int rc) {
    return rc == TESSERA_ERR_NOMEM || rc == TESSERA_ERR_RNG || rc == TESSERA_ERR_MATH ||
           rc == BLINDRSA_ERR_SIGNING_FAILURE || rc == TESSERA_ERR_UNKNOWN;
}

int variant_of(int token_type, int mode) {
    const bool pss = mode == PRIVACYPASS_MODE_PSS;
    // With other modes gone, a false pss below can only mean PSSZERO. A result of 0 means that the
    // type and mode have no variant.
    if (mode != PRIVACYPASS_MODE_PSS && mode != PRIVACYPASS_MODE_PSSZERO)
        return 0;
    switch (token_type) {
    case PRIVACYPASS_TOKEN_TYPE_BLIND_RSA:
        return pss ? BLINDRSA_RSABSSA_SHA384_PSS_DETERMINISTIC
                   : BLINDRSA_RSABSSA_SHA384_PSSZERO_DETERMINISTIC;
    case PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA:
        return pss ? BLINDRSA_RSAPBSSA_SHA384_PSS_DETERMINISTIC
                   : BLINDRSA_RSAPBSSA_SHA384_PSSZERO_DETERMINISTIC;
    default:
        return 0;
    }
}

// Advances without a bounds check: whoever creates the writer must have sized the buffer for
// everything put into it.
void writer::put(const unsigned char *data, std::size_t n) {
    if (n > 0)
        std::memcpy(at_, data, n);
    at_ += n;
}

int check_extensions(int token_type, const unsigned char *extensions, std::size_t len) {
    const bool wanted = token_type == PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA;
    // Works in both directions: a missing list is an error under the partially blind type, and a
    // list that is present is an error under the others, even with length zero.
    if (wanted != (extensions != nullptr))
        return TESSERA_FAIL(PRIVACYPASS_ERR_EXTENSIONS);
    if (!wanted)
        return TESSERA_OK;
    std::size_t count = 0;
    const int rc = privacypass_extensions_parse(extensions, len, nullptr, 0, &count);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

// Renames two of the RSA layer's codes as this module's own; other values, success among them,
// pass through unchanged.
int blinded_code(int rc) {
    if (rc == BLINDRSA_ERR_UNEXPECTED_SIZE)
        return PRIVACYPASS_ERR_BLINDED_SIZE;
    if (rc == BLINDRSA_ERR_OUT_OF_RANGE)
        return PRIVACYPASS_ERR_BLINDED_RANGE;
    return rc;
}

} // namespace privacypass_internal

extern "C" int privacypass_token_type_sizes(int token_type, privacypass_type_sizes *out) {
    if (out == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    const privacypass_type_sizes *t =
        token_type < 0 ? nullptr
                       : privacypass_internal::sizes_of(static_cast<unsigned>(token_type));
    if (t == nullptr)
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    *out = *t;
    return TESSERA_OK;
}
