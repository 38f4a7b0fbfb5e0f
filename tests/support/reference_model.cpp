#include "reference_model.hpp"

#include <algorithm>
#include <cstdlib>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "chaum.h"

namespace chaum_reference {
namespace {

constexpr std::size_t count_bytes = 2;
constexpr std::size_t length_bytes = 4;
constexpr std::size_t digest_bytes = 20;
constexpr std::size_t shortest_serial = 20;
constexpr unsigned char lead = 0x01;
constexpr unsigned char fill = 0xFF;
constexpr unsigned char separator = 0x00;
constexpr std::uint32_t longest_blob = 0x7FFFFFFFu - 4;

bytes sha1_of(const unsigned char *p, std::size_t len) {
    bytes out(digest_bytes);
    unsigned int out_len = 0;
    if (EVP_Digest(p, len, out.data(), &out_len, EVP_sha1(), nullptr) != 1)
        std::abort();
    return out;
}

void put_be(bytes &out, std::uint32_t v, std::size_t width) {
    for (std::size_t i = width; i-- > 0;)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

std::uint32_t get_be(const unsigned char *p, std::size_t width) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < width; i++)
        v = (v << 8) | p[i];
    return v;
}

// A cursor over the input that refuses to step past its end.
struct reader {
    const unsigned char *in;
    std::size_t len;
    std::size_t at = 0;

    std::size_t left() const {
        return len - at;
    }
    std::optional<bytes> number() {
        if (left() < count_bytes)
            return std::nullopt;
        const std::size_t l = get_be(in + at, count_bytes);
        if (left() - count_bytes < l)
            return std::nullopt;
        bytes mag = canonical_magnitude(in + at + count_bytes, l);
        at += count_bytes + l;
        return mag;
    }
};

void append(bytes &out, const bytes &more) {
    out.insert(out.end(), more.begin(), more.end());
}

} // namespace

bytes magnitude(const BIGNUM *x) {
    bytes out(static_cast<std::size_t>(BN_num_bytes(x)));
    BN_bn2bin(x, out.data());
    return out;
}

bytes canonical_magnitude(const unsigned char *p, std::size_t len) {
    std::size_t skip = 0;
    while (skip < len && p[skip] == 0)
        skip++;
    return bytes(p + skip, p + len);
}

bytes encode_number(const bytes &mag) {
    const bytes canon = canonical_magnitude(mag.data(), mag.size());
    bytes out;
    out.reserve(count_bytes + canon.size());
    put_be(out, static_cast<std::uint32_t>(canon.size()), count_bytes);
    append(out, canon);
    return out;
}

bytes encode_blob(const bytes &data) {
    bytes out;
    out.reserve(length_bytes + data.size());
    put_be(out, static_cast<std::uint32_t>(data.size()), length_bytes);
    append(out, data);
    return out;
}

bytes padded_message(const bytes &serial, int k) {
    bytes m;
    m.reserve(static_cast<std::size_t>(k));
    m.push_back(lead);
    m.insert(m.end(), static_cast<std::size_t>(k) - serial.size() - 22, fill);
    m.push_back(separator);
    append(m, serial);
    append(m, sha1_of(serial.data(), serial.size()));
    return m;
}

int classify_message(const bytes &m, bytes *serial) {
    const std::size_t k = m.size();
    if (k == 0 || m[0] != lead)
        return TESSERA_ERR_BAD_PADDING;
    std::size_t i = 1;
    while (i < k && m[i] == fill)
        i++;
    if (i == k || m[i] != separator)
        return TESSERA_ERR_BAD_PADDING;
    const std::size_t from = i + 1;
    if (k - from < digest_bytes + shortest_serial)
        return TESSERA_ERR_SERIAL_TOO_SMALL;
    const std::size_t serial_len = k - from - digest_bytes;
    *serial = bytes(m.begin() + static_cast<long>(from),
                    m.begin() + static_cast<long>(from + serial_len));
    const bytes digest = sha1_of(serial->data(), serial->size());
    const bool match = std::equal(digest.begin(), digest.end(), m.end() - digest_bytes);
    return match ? TESSERA_OK : 0;
}

int model_verify(const BIGNUM *t, const RSA *key, const std::optional<bytes> &held, int read,
                 bytes *adopted) {
    const BIGNUM *n = RSA_get0_n(key);
    if (BN_is_negative(t) || BN_ucmp(t, n) >= 0)
        return TESSERA_ERR_BAD_PADDING;
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *q = BN_new();
    if (ctx == nullptr || q == nullptr || BN_mod_exp(q, t, RSA_get0_e(key), n, ctx) != 1)
        std::abort();
    bytes m(static_cast<std::size_t>(BN_num_bytes(n)));
    BN_bn2binpad(q, m.data(), static_cast<int>(m.size()));
    BN_free(q);
    BN_CTX_free(ctx);
    bytes serial;
    const int rc = classify_message(m, &serial);
    if (rc <= 0)
        return rc;
    if (held && *held != serial)
        return TESSERA_ERR_SERIAL_MISMATCH;
    *adopted = serial;
    return read;
}

object_image image_of(const chaum_ctx *ctx) {
    object_image image;
    image.state = ctx->state;
    if (ctx->value != nullptr)
        image.value = magnitude(ctx->value);
    if (ctx->unblinder != nullptr)
        image.unblinder = magnitude(ctx->unblinder);
    if (ctx->serial != nullptr)
        image.serial = bytes(ctx->serial, ctx->serial + ctx->serial_len);
    return image;
}

load_outcome model_load(const object_image &before, const unsigned char *in, std::size_t len) {
    load_outcome out{TESSERA_ERR_CORRUPT, before};
    if (len < 1)
        return out;
    out.after.state = in[0];
    if (in[0] != CHAUM_REQUESTED && in[0] != CHAUM_HOLDS_CREDENTIAL)
        return out;
    reader r{in, len, 1};
    const std::optional<bytes> value = r.number();
    if (!value)
        return out;
    out.after.value = value;
    if (in[0] == CHAUM_REQUESTED) {
        const std::optional<bytes> unblinder = r.number();
        if (!unblinder)
            return out;
        out.after.unblinder = unblinder;
    } else {
        if (r.left() < 1)
            return out;
        if (in[r.at++] == 0) {
            out.result = static_cast<int>(r.at);
            return out;
        }
    }
    if (r.left() < length_bytes)
        return out;
    const std::uint32_t n = get_be(in + r.at, length_bytes);
    if (n > longest_blob || r.left() - length_bytes < n)
        return out;
    if (before.serial && n > before.serial->size()) {
        out.result = TESSERA_ERR_TOO_SMALL;
        return out;
    }
    const unsigned char *from = in + r.at + length_bytes;
    out.after.serial = bytes(from, from + n);
    out.result = static_cast<int>(r.at + length_bytes + n);
    return out;
}

std::optional<bytes> model_save(const object_image &image) {
    if (image.state != CHAUM_REQUESTED && image.state != CHAUM_HOLDS_CREDENTIAL)
        return std::nullopt;
    bytes out{static_cast<unsigned char>(image.state)};
    append(out, encode_number(image.value.value_or(bytes{})));
    if (image.state == CHAUM_REQUESTED) {
        if (!image.serial)
            return std::nullopt;
        append(out, encode_number(image.unblinder.value_or(bytes{})));
    } else {
        out.push_back(image.serial ? 1 : 0);
        if (!image.serial)
            return out;
    }
    append(out, encode_blob(*image.serial));
    return out;
}

} // namespace chaum_reference
