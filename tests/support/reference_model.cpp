// SPDX-License-Identifier: Apache-2.0
#include "support/reference_model.hpp"

#include <algorithm>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "chaum.h"
#include "support/numbers.hpp"
#include "support/require.hpp"

namespace test_support {
namespace {

constexpr std::size_t count_bytes = 2;
constexpr std::size_t length_bytes = 4;
constexpr std::size_t digest_bytes = 20;
constexpr std::size_t shortest_serial = 20;
// The lead byte, the separator and the digest.
constexpr std::size_t pad_overhead = 1 + 1 + digest_bytes;
constexpr unsigned char lead = 0x01;
constexpr unsigned char fill = 0xFF;
constexpr unsigned char separator = 0x00;
// Leaves room for the length field itself: a blob with its 4 bytes then still counts within a
// positive 32-bit int.
constexpr std::uint32_t longest_blob = 0x7FFFFFFFu - length_bytes;

// Big-endian, for widths up to 4 bytes; 0x01 0x02 gives 258. The caller checks that the bytes are
// there.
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
        // Compared by subtraction from what is left, so a large count cannot overflow a sum. On
        // either refusal the cursor stays where it was.
        if (left() - count_bytes < l)
            return std::nullopt;
        bytes mag = canonical(bytes(in + at + count_bytes, in + at + count_bytes + l));
        // Advances by the encoded count, not by the size of the canonical form, which may differ.
        at += count_bytes + l;
        return mag;
    }
};

} // namespace

bytes number(const BIGNUM *x) {
    return number_of(magnitude(x));
}

bytes number_of(const bytes &mag) {
    return cat({be16(static_cast<unsigned>(mag.size())), mag});
}

bytes blob(const bytes &data) {
    return cat({be32(static_cast<std::uint32_t>(data.size())), data});
}

bytes sha1(const bytes &data) {
    bytes digest(digest_bytes);
    unsigned int len = 0;
    require(EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_sha1(), nullptr) == 1 &&
                len == digest_bytes,
            "SHA-1");
    return digest;
}

bytes padded_message(int k, const bytes &serial) {
    // The fill run may be empty but not negative. With k = 43 and a 20-byte serial the run is 43 -
    // 20 - 22 = 1 byte.
    require(k >= 0 && static_cast<std::size_t>(k) >= serial.size() + pad_overhead,
            "a serial that fits the padded message");
    const std::size_t run = static_cast<std::size_t>(k) - serial.size() - pad_overhead;
    return cat({{lead}, repeat(fill, run), {separator}, serial, sha1(serial)});
}

bytes filled(int k, const bytes &prefix, const bytes &suffix) {
    // The prefix and suffix must fit in k bytes together; the run takes what remains, possibly
    // nothing.
    const std::size_t run = static_cast<std::size_t>(k) - prefix.size() - suffix.size();
    return cat({prefix, repeat(fill, run), suffix});
}

int classify_message(const bytes &m, bytes *serial) {
    const std::size_t k = m.size();
    if (k == 0 || m[0] != lead)
        return TESSERA_ERR_BAD_PADDING;
    // The run ends at the first byte that is not 0xFF, and that byte must be the separator. An
    // empty run is accepted, and 0xFF bytes inside the serial cause no confusion.
    std::size_t i = 1;
    while (i < k && m[i] == fill)
        i++;
    if (i == k || m[i] != separator)
        return TESSERA_ERR_BAD_PADDING;
    const std::size_t from = i + 1;
    // At least 40 bytes must follow the separator. With k = 43, one fill byte leaves exactly 40
    // and a 20-byte serial; two leave 39 and are refused.
    if (k - from < digest_bytes + shortest_serial)
        return TESSERA_ERR_SERIAL_TOO_SMALL;
    const std::size_t serial_len = k - from - digest_bytes;
    *serial = bytes(m.begin() + static_cast<long>(from),
                    m.begin() + static_cast<long>(from + serial_len));
    const bytes digest = sha1(*serial);
    const bool match = std::equal(digest.begin(), digest.end(), m.end() - digest_bytes);
    return match ? TESSERA_OK : 0;
}

int model_verify(const BIGNUM *t, const RSA *key, const std::optional<bytes> &held, int read,
                 bytes *adopted) {
    const BIGNUM *n = RSA_get0_n(key);
    // BN_ucmp ignores the sign, hence the separate test for negatives. Without the range check t +
    // n would pass wherever t does, since both give the same q.
    if (BN_is_negative(t) || BN_ucmp(t, n) >= 0)
        return TESSERA_ERR_BAD_PADDING;
    const bn_ptr q = mod_exp(t, RSA_get0_e(key), n);
    bytes m(static_cast<std::size_t>(BN_num_bytes(n)));
    // Padded to the full modulus width, so that a q with leading zero bytes fails on its first
    // byte instead of being read as a shorter message.
    BN_bn2binpad(q.get(), m.data(), static_cast<int>(m.size()));
    bytes serial;
    const int rc = classify_message(m, &serial);
    if (rc <= 0)
        return rc;
    // Compared only after the padding and digest pass, so their results come before a mismatch.
    // *adopted is left alone on every refusal.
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
    // A serial of length 0 becomes an empty value, not nullopt; model_load() and model_save()
    // treat the two differently.
    if (ctx->serial != nullptr)
        image.serial = bytes(ctx->serial, ctx->serial + ctx->serial_len);
    return image;
}

load_outcome model_load(const object_image &before, const unsigned char *in, std::size_t len) {
    // Starts as a refusal with the object unchanged. Each field is then stored as soon as it is
    // read, so an early return shows the partly loaded object: a valid state byte with a cut-off
    // number gives the new state and the old value.
    load_outcome out{TESSERA_ERR_CORRUPT, before};
    if (len < 1)
        return out;
    // Stored before it is checked, so even a refused state byte shows in the result.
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
        // A zero flag ends the input successfully and leaves the serial held before in place. Any
        // other value, not just 1, announces a serial.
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
    // A serial already held limits the size of the new one: over 20 bytes, 20 load and 21 are
    // refused. By then the state and numbers have already been replaced.
    if (before.serial && n > before.serial->size()) {
        out.result = TESSERA_ERR_TOO_SMALL;
        return out;
    }
    const unsigned char *from = in + r.at + length_bytes;
    out.after.serial = bytes(from, from + n);
    // Counts only the bytes consumed, so trailing input is not an error and the result can be less
    // than len.
    out.result = static_cast<int>(r.at + length_bytes + n);
    return out;
}

std::optional<bytes> model_save(const object_image &image) {
    if (image.state != CHAUM_REQUESTED && image.state != CHAUM_HOLDS_CREDENTIAL)
        return std::nullopt;
    bytes out{static_cast<unsigned char>(image.state)};
    // A missing number is encoded from an empty magnitude and does not refuse the save, unlike a
    // missing serial in the requested state below.
    const bytes value = number_of(canonical(image.value.value_or(bytes{})));
    out.insert(out.end(), value.begin(), value.end());
    if (image.state == CHAUM_REQUESTED) {
        if (!image.serial)
            return std::nullopt;
        const bytes unblinder = number_of(canonical(image.unblinder.value_or(bytes{})));
        out.insert(out.end(), unblinder.begin(), unblinder.end());
    } else {
        out.push_back(image.serial ? 1 : 0);
        if (!image.serial)
            return out;
    }
    return cat({out, blob(*image.serial)});
}

} // namespace test_support
