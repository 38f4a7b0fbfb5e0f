// SPDX-License-Identifier: Apache-2.0
// Token keys of the VOPRF types: the issuer's private scalar and its public
// element, whose serialization SerializeElement(pkI) is the token key (its
// SHA-256 the token key id), in their bytes and in their text form, a block
// whose label names the type's group and the part.
#include <climits>
#include <new>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "privacypass_impl.hpp"
#include "tessera_impl.hpp"

namespace {

// Makes, reads and writes the token keys of the VOPRF types. Generation and reading both end in
// wrap_key, which takes over the voprf_key and stores the public element's bytes and their SHA-256
// beside it. The text form is unpacked by read_text_block first, and its label then decides
// whether the bytes are read as a private scalar or a public element. write_oprf_key serves the
// public forms from the stored bytes and goes back to the voprf_key for the private ones. A
// voprf_ctx lives just long enough to make one key.
struct type_labels {
    unsigned token_type;
    std::string_view private_label, public_label;
};

// labels_of picks rows by index, so their order matters.
constexpr type_labels labels[] = {
    {PRIVACYPASS_TOKEN_TYPE_VOPRF_P384, "PRIVACYPASS VOPRF P384 PRIVATE KEY",
     "PRIVACYPASS VOPRF P384 PUBLIC KEY"},
    {PRIVACYPASS_TOKEN_TYPE_VOPRF_RISTRETTO255, "PRIVACYPASS VOPRF RISTRETTO255 PRIVATE KEY",
     "PRIVACYPASS VOPRF RISTRETTO255 PUBLIC KEY"},
};

// Any type other than P384 gets the second row, so the type must have been checked before; the
// entry points below do so through private_type.
const type_labels &labels_of(unsigned token_type) {
    return token_type == PRIVACYPASS_TOKEN_TYPE_VOPRF_P384 ? labels[0] : labels[1];
}

// The new key of |token_type| that takes |made|, with its token key
// encoding and id.
int wrap_key(unsigned token_type, voprf_key *made, privacypass_key **out) {
    void *memory = OPENSSL_malloc(sizeof(privacypass_key));
    if (memory == nullptr) {
        // made belongs to this function from the call on, so it is freed here too; callers do not
        // release it after a failure.
        voprf_key_free(made);
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    auto *key = new (memory) privacypass_key;
    key->token_type = static_cast<int>(token_type);
    // From here made is held by key, and the failure path below releases key alone.
    key->oprf = made;
    key->has_private = voprf_key_has_private(made) == 1;
    unsigned char *slot = key->info.der;
    int len = sizeof key->info.der;
    int rc = voprf_key_write_public(made, &slot, &len);
    unsigned int id_len = 0;
    if (rc > 0) {
        // The positive rc is the length of the public element; the id is computed over exactly
        // these bytes.
        key->info.der_len = static_cast<std::size_t>(rc);
        if (EVP_Digest(key->info.der, key->info.der_len, key->info.id, &id_len, EVP_sha256(),
                       nullptr) != 1 ||
            id_len != PRIVACYPASS_NID)
            rc = TESSERA_ERR_NOMEM;
    }
    if (rc <= 0) {
        privacypass_key_free(key);
        return TESSERA_FAIL(rc);
    }
    *out = key;
    return TESSERA_OK;
}

// Which part of which type a text block holds.
int block_kind(unsigned token_type, std::string_view label, bool *is_private) {
    const type_labels &own = labels_of(token_type);
    // The requested type's labels are tried first, so a match in the loop below can only be with
    // another type. That gives a known label of the wrong type its own error, apart from a label
    // that is not known at all.
    if (label == own.private_label || label == own.public_label) {
        *is_private = label == own.private_label;
        return TESSERA_OK;
    }
    for (const type_labels &other : labels)
        if (label == other.private_label || label == other.public_label)
            return TESSERA_FAIL(PRIVACYPASS_ERR_KEY_TYPE);
    return TESSERA_FAIL(PRIVACYPASS_ERR_KEY);
}

// The key of |token_type| in the |len| bytes at |in|, private or public.
int read_bytes(unsigned token_type, bool is_private, const unsigned char *in, std::size_t len,
               privacypass_key **key) {
    voprf_ctx *ctx = nullptr;
    int rc = privacypass_internal::new_oprf_ctx(token_type, &ctx);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    voprf_key *made = nullptr;
    rc = is_private ? voprf_key_read_private(ctx, in, len, &made)
                    : voprf_key_read_public(ctx, in, len, &made);
    // Freed before rc is tested, so that both outcomes release it; made goes on being used without
    // it.
    voprf_free(ctx);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return wrap_key(token_type, made, key);
}

int read_text(unsigned token_type, const unsigned char *in, std::size_t len,
              privacypass_key **key) {
    privacypass_internal::text_block block;
    // Asking for no label in particular takes the first block whatever it is called, so that
    // block_kind can report a key of another type instead of finding nothing.
    int rc = privacypass_internal::read_text_block(in, len, {}, &block);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // read_text_block returns TESSERA_OK when the input has no block, and the unset bytes are the
    // sign of it.
    if (!block.bytes)
        return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
    bool is_private = false;
    if ((rc = block_kind(token_type, block.label, &is_private)) <= 0)
        return TESSERA_FAIL(rc);
    // block owns the decoded bytes and releases them on return, after the key has been made from
    // them.
    return read_bytes(token_type, is_private, block.bytes.get(), block.len, key);
}

} // namespace

namespace privacypass_internal {

int write_oprf_key(const privacypass_key *key, int form, unsigned char **buf, int *len) {
    const type_labels &names = labels_of(static_cast<unsigned>(key->token_type));
    switch (form) {
    case PRIVACYPASS_KEY_TOKEN_KEY:
        return write_out(key->info.der, key->info.der_len, buf, len);
    case PRIVACYPASS_KEY_PUBLIC_PEM:
        return write_text_block(names.public_label, key->info.der, key->info.der_len, buf, len);
    // The private forms leave the switch and share the check below that there is a private part to
    // write.
    case PRIVACYPASS_KEY_PRIVATE_SCALAR:
    case PRIVACYPASS_KEY_PRIVATE_PEM:
        break;
    default:
        return TESSERA_FAIL(TESSERA_ERR_INCONSISTENT);
    }
    if (!key->has_private)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (form == PRIVACYPASS_KEY_PRIVATE_SCALAR) {
        const int rc = voprf_key_write_private(key->oprf, buf, len);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        return rc;
    }
    // The scalar passes through the stack on its way to text. A scalar of 48 bytes fills one line
    // of 64 characters; one of 32 bytes takes 44.
    unsigned char scalar[VOPRF_MAX_SCALAR_LEN];
    unsigned char *slot = scalar;
    int scalar_len = sizeof scalar;
    int rc = voprf_key_write_private(key->oprf, &slot, &scalar_len);
    if (rc > 0)
        rc = write_text_block(names.private_label, scalar, static_cast<std::size_t>(rc), buf, len);
    // Wiped before rc is tested, so that no path returns with the scalar still on the stack. rc is
    // by now the length of the text, or an error.
    OPENSSL_cleanse(scalar, sizeof scalar);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return rc;
}

} // namespace privacypass_internal

extern "C" {

int privacypass_voprf_key_generate(privacypass_key **key, int token_type) {
    if (key == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    // The sign is tested first because the cast would turn a negative type into a large unsigned
    // one. The RSA types are refused here as well.
    if (token_type < 0 || !privacypass_internal::private_type(static_cast<unsigned>(token_type)))
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    voprf_ctx *ctx = nullptr;
    int rc = privacypass_internal::new_oprf_ctx(static_cast<unsigned>(token_type), &ctx);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    voprf_key *made = nullptr;
    rc = voprf_key_generate(ctx, &made);
    voprf_free(ctx);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return wrap_key(static_cast<unsigned>(token_type), made, key);
}

int privacypass_voprf_key_read(privacypass_key **key, int token_type, int form,
                               const unsigned char *in, size_t len) {
    if (key == nullptr || in == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (len > INT_MAX)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    if (token_type < 0 || !privacypass_internal::private_type(static_cast<unsigned>(token_type)))
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    const auto type = static_cast<unsigned>(token_type);
    // The two byte forms say which part they hold, while the text form covers both, as its label
    // tells them apart.
    switch (form) {
    case PRIVACYPASS_KEY_TOKEN_KEY:
        return read_bytes(type, false, in, len, key);
    case PRIVACYPASS_KEY_PRIVATE_SCALAR:
        return read_bytes(type, true, in, len, key);
    case PRIVACYPASS_KEY_TEXT:
        return read_text(type, in, len, key);
    default:
        return TESSERA_FAIL(TESSERA_ERR_INCONSISTENT);
    }
}

int privacypass_key_token_type(const privacypass_key *key) {
    if (key == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    // For the keys made here this is the type wrap_key stored, which check_key_type later compares
    // with the type asked for.
    return key->token_type;
}

} // extern "C"
