// SPDX-License-Identifier: Apache-2.0
// The text form of keys (RFC 7468): base64 of the key's bytes between a
// BEGIN and an END line of one label, read here, as the forms this module
// reads hold nothing but base64 in them, and written in lines of 64
// characters.
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "privacypass_impl.hpp"
#include "tessera_impl.hpp"

namespace privacypass_internal {

namespace {

// Turns a key's bytes into a labelled text block and back. read_text_block finds a BEGIN line,
// looks for the END line of the same label, drops the white space between them and decodes the
// rest. When there is no BEGIN line it returns TESSERA_OK and leaves out alone, so a caller has to
// test out->bytes as well as the return code. write_text_block works out the exact length first,
// prepares the buffer through an output guard, and fills it front to back.
constexpr std::string_view dashes = "-----";
constexpr std::string_view begin_word = "-----BEGIN ";
constexpr std::string_view end_word = "-----END ";
// RFC 7468's lines: 64 characters, the base64 of 48 bytes.
constexpr std::size_t line_bytes = 48;
constexpr std::size_t line_chars = 64;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

int read_text_block(const unsigned char *in, std::size_t len, std::string_view wanted,
                    text_block *out) {
    const std::string_view text(reinterpret_cast<const char *>(in), len);
    std::size_t begin = 0;
    std::string_view label;
    for (;;) {
        begin = text.find(begin_word, begin);
        if (begin == std::string_view::npos)
            return TESSERA_OK;
        const std::size_t label_at = begin + begin_word.size();
        const std::size_t label_end = text.find(dashes, label_at);
        if (label_end == std::string_view::npos)
            return TESSERA_OK;
        // While the loop runs, label is a view into the input; body and the END comparison below
        // both depend on its exact length.
        label = text.substr(label_at, label_end - label_at);
        if (wanted.empty() || label == wanted)
            break;
        // Resumes at the dashes that close the skipped label, as they may also open the next
        // BEGIN.
        begin = label_end;
    }
    const std::size_t body = begin + begin_word.size() + label.size() + dashes.size();
    std::size_t end = body;
    for (;;) {
        end = text.find(end_word, end);
        if (end == std::string_view::npos)
            return TESSERA_ERR_CORRUPT;
        // The label must be followed at once by dashes, so an END line for "KEY 2" does not close
        // a block labelled "KEY".
        const std::string_view rest = text.substr(end + end_word.size());
        if (rest.substr(0, label.size()) == label &&
            rest.substr(label.size(), dashes.size()) == dashes)
            break;
        end += end_word.size();
    }
    // The extra byte keeps the allocation above zero when the body is empty. Decoding shrinks the
    // text, so one size serves both buffers: 64 characters and 2 newlines give room 67, n 64 and
    // 48 decoded bytes.
    const std::size_t room = end - body + 1;
    tessera::secret_bytes_ptr chars(static_cast<unsigned char *>(OPENSSL_malloc(room)), {room});
    tessera::secret_bytes_ptr bytes(static_cast<unsigned char *>(OPENSSL_malloc(room)), {room});
    if (!chars || !bytes)
        return TESSERA_ERR_NOMEM;
    std::size_t n = 0;
    for (std::size_t i = body; i < end; i++) {
        // A '-' or '_' in the input becomes '!', which is in neither alphabet, so URL-safe text is
        // not taken for the standard form.
        char c = text[i];
        if (is_space(c))
            continue;
        // The standard alphabet's two characters in the URL-safe one's places.
        c = c == '+' ? '-' : c == '/' ? '_' : c == '-' || c == '_' ? '!' : c;
        chars.get()[n++] = static_cast<unsigned char>(c);
    }
    std::size_t decoded = 0;
    if (base64url_decode(reinterpret_cast<const char *>(chars.get()), n, bytes.get(), &decoded) <=
        0)
        return TESSERA_ERR_CORRUPT;
    // Nothing in out changes before this point, so a failed read leaves it as it was.
    out->label = label;
    out->bytes = std::move(bytes);
    out->len = decoded;
    return TESSERA_OK;
}

int write_text_block(std::string_view label, const unsigned char *data, std::size_t n,
                     unsigned char **buf, int *len) {
    const std::size_t lines = (n + line_bytes - 1) / line_bytes;
    const std::size_t begin_len = begin_word.size() + label.size() + dashes.size() + 1;
    const std::size_t end_len = end_word.size() + label.size() + dashes.size() + 1;
    // Padded base64 plus one newline a line: 49 bytes give 17 * 4 = 68 characters and 2 newlines,
    // 70 in all.
    const std::size_t body_len = (n + 2) / 3 * 4 + lines;
    output out(buf, len);
    const int rc = out.prepare(begin_len + body_len + end_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    unsigned char *at = out.data();
    const auto put = [&at](std::string_view s) {
        std::memcpy(at, s.data(), s.size());
        at += s.size();
    };
    put(begin_word);
    put(label);
    put(dashes);
    put("\n");
    // 48 is a multiple of 3, so padding can appear on the last line alone.
    for (std::size_t i = 0; i < n; i += line_bytes) {
        const std::size_t take = n - i < line_bytes ? n - i : line_bytes;
        // EVP_EncodeBlock also writes a terminating NUL that its result does not count; the
        // newline then overwrites it.
        at += EVP_EncodeBlock(at, data + i, static_cast<int>(take));
        *at++ = '\n';
    }
    put(end_word);
    put(label);
    put(dashes);
    put("\n");
    static_assert(line_chars == line_bytes / 3 * 4);
    // Without keep, the guard's destructor would free a buffer it had allocated.
    return out.keep();
}

} // namespace privacypass_internal
