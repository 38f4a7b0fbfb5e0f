// SPDX-License-Identifier: Apache-2.0
// Parsing WWW-Authenticate and Authorization values (RFC 9110 sections 11.6.1
// and 11.6.2, RFC 9577 sections 2.1.1 and 2.2.1) into their PrivateToken
// entries, decoded. A value is a list of challenges or credentials, each a
// scheme name and then either a token68 or parameters (name "=" value, the
// value a token or a quoted string). Other schemes are read for their
// syntax and skipped; so are unknown parameters.
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include <openssl/crypto.h>

#include "privacypass_impl.hpp"
#include "tessera_impl.hpp"

namespace {

using privacypass_internal::header_entry;
using privacypass_internal::header_span;

constexpr long max_age_limit = INT_MAX;
// check_entry's answer for a challenge that is skipped, not refused.
constexpr int ignored = 2;
constexpr int decimal = 10;

// Character classes of RFC 9110: tchar, the characters of a token68 beyond
// ALPHA and DIGIT, those an unquoted value takes here (tchar and the '=' of
// base64 padding), and those outside a quoted string's qdtext.
enum char_class : unsigned char { tchar = 1, token68 = 2, value_char = 4, not_qdtext = 8 };

struct class_table {
    unsigned char of[256];
    constexpr class_table() : of() {
        for (unsigned c = 0; c < 256; c++) {
            const bool alnum =
                (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            const bool qdtext = c == '\t' || c == ' ' || c == 0x21 || (c >= 0x23 && c <= 0x5B) ||
                                (c >= 0x5D && c <= 0x7E) || c >= 0x80;
            of[c] = static_cast<unsigned char>((alnum ? tchar | token68 | value_char : 0) |
                                               (qdtext ? 0 : not_qdtext));
        }
        for (char c : std::string_view("!#$%&'*+-.^_`|~="))
            of[static_cast<unsigned char>(c)] |= c == '=' ? value_char : tchar | value_char;
        for (char c : std::string_view("-._~+/"))
            of[static_cast<unsigned char>(c)] |= token68;
    }
};
constexpr class_table classes;

bool is_tchar(unsigned char c) {
    return (classes.of[c] & tchar) != 0;
}

bool is_token68_char(unsigned char c) {
    return (classes.of[c] & token68) != 0;
}

bool is_ows(char c) {
    return c == ' ' || c == '\t';
}

// The second byte of a quoted-pair.
bool is_quoted_pair_char(unsigned char c) {
    return c == '\t' || c == ' ' || (c >= 0x21 && c <= 0x7E) || c >= 0x80;
}

bool same_name(const char *text, std::size_t len, const char *name) {
    const std::size_t n = std::strlen(name);
    if (len != n)
        return false;
    for (std::size_t i = 0; i < n; i++) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i])
            return false;
    }
    return true;
}

// Which parameter of a PrivateToken entry a name is.
enum class param { unknown, challenge, token_key, max_age, token, extensions };

param param_named(int kind, const char *name, std::size_t len) {
    if (kind == PRIVACYPASS_HEADER_WWW_AUTHENTICATE) {
        if (same_name(name, len, "challenge"))
            return param::challenge;
        if (same_name(name, len, "token-key"))
            return param::token_key;
        if (same_name(name, len, "max-age"))
            return param::max_age;
        return param::unknown;
    }
    if (same_name(name, len, "token"))
        return param::token;
    if (same_name(name, len, "extensions"))
        return param::extensions;
    return param::unknown;
}

// A parameter's value as it stands in the text.
struct raw_value {
    const char *text;
    std::size_t len;
    bool escaped; // a quoted string with quoted-pairs, to be unescaped
};

// The parser's walk over one value.
class walk {
  public:
    walk(privacypass_header *h, const char *value, std::size_t len) : h_(h), s_(value), len_(len) {}
    int run();

  private:
    std::size_t skip_ows(std::size_t i) const {
        while (i < len_ && is_ows(s_[i]))
            i++;
        return i;
    }
    std::size_t skip_separators(std::size_t i) const {
        while (i < len_ && (is_ows(s_[i]) || s_[i] == ','))
            i++;
        return i;
    }
    std::size_t scan_token(std::size_t i) const {
        while (i < len_ && is_tchar(static_cast<unsigned char>(s_[i])))
            i++;
        return i;
    }
    bool token68_at(std::size_t i, std::size_t *end) const;
    std::size_t quoted_end(std::size_t start, bool check, bool *escaped) const;
    int read_value(std::size_t *i, bool check, raw_value *out) const;
    int challenge(std::size_t *i);
    int params(std::size_t *i, header_entry *e);
    int store(header_entry *e, param which, const raw_value &v);
    int decode_into(const raw_value &v, header_span *span);
    int check_entry(const header_entry &e) const;
    int append(const header_entry &e);

    privacypass_header *h_;
    const char *s_;
    std::size_t len_;
};

int walk::run() {
    std::size_t i = 0;
    for (;;) {
        i = skip_separators(i);
        if (i == len_)
            break;
        const int rc = challenge(&i);
        if (rc <= 0)
            return rc;
    }
    if (h_->count == 0)
        return TESSERA_FAIL(PRIVACYPASS_ERR_MISSING);
    return TESSERA_OK;
}

// A token68 from |i| that ends its element: its characters, padding, then
// the end or a comma.
bool walk::token68_at(std::size_t i, std::size_t *end) const {
    const std::size_t start = i;
    while (i < len_ && is_token68_char(static_cast<unsigned char>(s_[i])))
        i++;
    if (i == start)
        return false;
    while (i < len_ && s_[i] == '=')
        i++;
    const std::size_t after = skip_ows(i);
    if (after != len_ && s_[after] != ',')
        return false;
    *end = i;
    return true;
}

int walk::challenge(std::size_t *i) {
    const std::size_t start = *i;
    const std::size_t scheme_end = scan_token(start);
    if (scheme_end == start)
        return TESSERA_FAIL(PRIVACYPASS_ERR_HEADER);
    const bool mine = same_name(s_ + start, scheme_end - start, "privatetoken");
    header_entry e;
    std::size_t at = scheme_end;
    if (at < len_ && s_[at] == ' ') {
        while (at < len_ && s_[at] == ' ')
            at++;
        std::size_t end = 0;
        if (token68_at(at, &end)) {
            // Privacy Pass sends parameters, never a token68.
            if (mine)
                return TESSERA_FAIL(PRIVACYPASS_ERR_HEADER);
            at = end;
        } else {
            const int rc = params(&at, mine ? &e : nullptr);
            if (rc <= 0)
                return rc;
        }
    } else if (at < len_ && s_[at] != ',' && !is_ows(s_[at])) {
        return TESSERA_FAIL(PRIVACYPASS_ERR_HEADER);
    }
    *i = at;
    if (!mine)
        return TESSERA_OK;
    const int rc = check_entry(e);
    if (rc == ignored)
        return TESSERA_OK;
    if (rc <= 0)
        return rc;
    return append(e);
}

// The value of a parameter at *i: a quoted string or a token. Peers send
// base64 padding unquoted too, so '=' counts among a token's characters.
// The end of a quoted string whose text starts at |start|: the closing
// quote's place, or len_ when there is none or (with |check|) a character
// that belongs in none. Values are long base64 runs, so the common case (no
// quoted-pair) is a search and a pass over a table, or none for a value the
// base64 decoder checks anyway, whose alphabet is all qdtext.
std::size_t walk::quoted_end(std::size_t start, bool check, bool *escaped) const {
    const char *quote = static_cast<const char *>(std::memchr(s_ + start, '"', len_ - start));
    const std::size_t end = quote != nullptr ? static_cast<std::size_t>(quote - s_) : len_;
    if (std::memchr(s_ + start, '\\', end - start) == nullptr) {
        unsigned bad = 0;
        for (std::size_t at = start; check && at < end; at++)
            bad |= classes.of[static_cast<unsigned char>(s_[at])] & not_qdtext;
        *escaped = false;
        return bad == 0 ? end : len_;
    }
    std::size_t at = start;
    while (at < len_ && s_[at] != '"') {
        const auto c = static_cast<unsigned char>(s_[at]);
        if (c == '\\') {
            if (at + 1 == len_ || !is_quoted_pair_char(static_cast<unsigned char>(s_[at + 1])))
                return len_;
            at += 2;
            continue;
        }
        if ((classes.of[c] & not_qdtext) != 0)
            return len_;
        at++;
    }
    *escaped = true;
    return at;
}

// The value of a parameter at *i: a quoted string or a token. Peers send
// base64 padding unquoted too, so '=' counts among a token's characters.
int walk::read_value(std::size_t *i, bool check, raw_value *out) const {
    std::size_t at = *i;
    if (at < len_ && s_[at] == '"') {
        const std::size_t start = at + 1;
        bool escaped = false;
        const std::size_t end = quoted_end(start, check, &escaped);
        if (end == len_)
            return TESSERA_FAIL(PRIVACYPASS_ERR_HEADER);
        *out = {s_ + start, end - start, escaped};
        *i = end + 1;
        return TESSERA_OK;
    }
    const std::size_t start = at;
    while (at < len_ && (classes.of[static_cast<unsigned char>(s_[at])] & value_char) != 0)
        at++;
    if (at == start)
        return TESSERA_FAIL(PRIVACYPASS_ERR_HEADER);
    *out = {s_ + start, at - start, false};
    *i = at;
    return TESSERA_OK;
}

// The parameters of one challenge from *i, up to the end or the next
// challenge. |e| is NULL for another scheme's.
int walk::params(std::size_t *i, header_entry *e) {
    std::size_t at = *i;
    bool first = true;
    for (;;) {
        if (at == len_)
            break;
        const std::size_t name_start = at;
        const std::size_t name_end = scan_token(at);
        const std::size_t eq = skip_ows(name_end);
        if (name_end == name_start || eq == len_ || s_[eq] != '=') {
            // Not a parameter: the next challenge begins here.
            if (first)
                return TESSERA_FAIL(PRIVACYPASS_ERR_HEADER);
            at = name_start;
            break;
        }
        std::size_t value_at = skip_ows(eq + 1);
        const param which = e != nullptr
                                ? param_named(h_->kind, s_ + name_start, name_end - name_start)
                                : param::unknown;
        raw_value v{};
        const bool decoded = which != param::unknown && which != param::max_age;
        int rc = read_value(&value_at, !decoded, &v);
        if (rc <= 0)
            return rc;
        if (e != nullptr) {
            rc = store(e, which, v);
            if (rc <= 0)
                return rc;
        }
        at = skip_ows(value_at);
        if (at == len_)
            break;
        if (s_[at] != ',')
            return TESSERA_FAIL(PRIVACYPASS_ERR_HEADER);
        at = skip_separators(at);
        first = false;
    }
    *i = at;
    return TESSERA_OK;
}

// A quoted string with quoted-pairs is unescaped where its bytes will be:
// its text is no shorter than the bytes it decodes to, and the arena holds
// the whole value's text.
int walk::decode_into(const raw_value &v, header_span *span) {
    const char *text = v.text;
    std::size_t len = v.len;
    unsigned char *at = h_->arena + h_->used;
    if (v.escaped) {
        std::size_t n = 0;
        for (std::size_t k = 0; k < v.len; k++) {
            if (v.text[k] == '\\')
                k++;
            at[n++] = static_cast<unsigned char>(v.text[k]);
        }
        text = reinterpret_cast<const char *>(at);
        len = n;
    }
    std::size_t out_len = 0;
    const int rc = privacypass_internal::base64url_decode(text, len, at, &out_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    *span = {static_cast<std::uint32_t>(h_->used), static_cast<std::uint32_t>(out_len), true};
    h_->used += out_len;
    return TESSERA_OK;
}

int read_max_age(const raw_value &v, long *out) {
    if (v.len == 0 || v.escaped)
        return TESSERA_FAIL(PRIVACYPASS_ERR_HEADER);
    long value = 0;
    for (std::size_t k = 0; k < v.len; k++) {
        const char c = v.text[k];
        if (c < '0' || c > '9' || value > (max_age_limit - (c - '0')) / decimal)
            return TESSERA_FAIL(PRIVACYPASS_ERR_HEADER);
        value = value * decimal + (c - '0');
    }
    *out = value;
    return TESSERA_OK;
}

int walk::store(header_entry *e, param which, const raw_value &v) {
    header_span *span = nullptr;
    switch (which) {
    case param::unknown:
        return TESSERA_OK;
    case param::max_age: {
        if (e->has_max_age)
            return TESSERA_FAIL(PRIVACYPASS_ERR_DUPLICATE);
        e->has_max_age = true;
        const int rc = read_max_age(v, &e->max_age);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        return TESSERA_OK;
    }
    case param::challenge:
        span = &e->challenge;
        break;
    case param::token_key:
        span = &e->token_key;
        break;
    case param::token:
        span = &e->token;
        break;
    case param::extensions:
        span = &e->extensions;
        break;
    }
    if (span->present)
        return TESSERA_FAIL(PRIVACYPASS_ERR_DUPLICATE);
    const int rc = decode_into(v, span);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

// Whether the TokenChallenge |c| of |len| bytes, which parses as a structure
// but not as a challenge, fails on its redemption context's length alone:
// RFC 9577 has clients ignore such a challenge and read on.
bool bad_context_length(const unsigned char *c, std::size_t len) {
    constexpr std::size_t name_at = 4;
    if (len < name_at)
        return false;
    const std::size_t name_len = static_cast<std::size_t>(c[2]) << 8 | c[3];
    return name_len != 0 && name_at + name_len < len &&
           c[name_at + name_len] != PRIVACYPASS_REDEMPTION_CONTEXT_LEN &&
           c[name_at + name_len] != 0;
}

int walk::check_entry(const header_entry &e) const {
    if (h_->kind == PRIVACYPASS_HEADER_AUTHORIZATION) {
        if (!e.token.present)
            return TESSERA_FAIL(PRIVACYPASS_ERR_MISSING);
        if (!e.extensions.present)
            return TESSERA_OK;
        std::size_t count = 0;
        const int rc = privacypass_extensions_parse(h_->arena + e.extensions.at, e.extensions.len,
                                                    nullptr, 0, &count);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        return TESSERA_OK;
    }
    // token-key may be left out where clients have the key from elsewhere
    // (RFC 9577 section 2.1.2).
    if (!e.challenge.present)
        return TESSERA_FAIL(PRIVACYPASS_ERR_MISSING);
    privacypass_challenge parsed{};
    const unsigned char *c = h_->arena + e.challenge.at;
    const bool had_site = tessera_thread_error(nullptr, nullptr) == 1;
    const int rc = privacypass_challenge_parse(&parsed, c, e.challenge.len);
    if (rc == PRIVACYPASS_ERR_FIELD && bad_context_length(c, e.challenge.len)) {
        // Skipped, not refused: the parse's failure site is no failure of
        // this call.
        if (!had_site)
            tessera_clear_thread_error();
        return ignored;
    }
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

int walk::append(const header_entry &e) {
    if (h_->count == h_->capacity) {
        const std::size_t capacity = 2 * h_->capacity;
        auto *grown = static_cast<header_entry *>(OPENSSL_malloc(capacity * sizeof(header_entry)));
        if (grown == nullptr)
            return TESSERA_FAIL(TESSERA_ERR_NOMEM);
        for (std::size_t i = 0; i < h_->count; i++)
            new (&grown[i]) header_entry(h_->entries[i]);
        if (h_->entries != h_->first)
            OPENSSL_free(h_->entries);
        h_->entries = grown;
        h_->capacity = capacity;
    }
    h_->entries[h_->count++] = e;
    return TESSERA_OK;
}

} // namespace

extern "C" {

int privacypass_header_parse(privacypass_header **out, int kind, const char *value, size_t len) {
    if (out == nullptr || value == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (kind != PRIVACYPASS_HEADER_WWW_AUTHENTICATE && kind != PRIVACYPASS_HEADER_AUTHORIZATION)
        return TESSERA_FAIL(TESSERA_ERR_INCONSISTENT);
    if (len > PRIVACYPASS_HEADER_MAX_LEN)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    // Decoded values are shorter than their text, so an arena of the value's
    // length holds them all. One allocation holds the parsed header and its
    // arena.
    void *memory = OPENSSL_malloc(sizeof(privacypass_header) + len);
    if (memory == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    auto *h = new (memory) privacypass_header;
    h->kind = kind;
    h->arena = static_cast<unsigned char *>(memory) + sizeof(privacypass_header);
    const int rc = walk(h, value, len).run();
    if (rc <= 0) {
        privacypass_header_free(h);
        return TESSERA_FAIL(rc);
    }
    *out = h;
    return static_cast<int>(h->count);
}

int privacypass_header_count(const privacypass_header *header) {
    if (header == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    return static_cast<int>(header->count);
}

int privacypass_header_challenge(const privacypass_header *header, size_t index,
                                 privacypass_www_challenge *out) {
    if (header == nullptr || out == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (header->kind != PRIVACYPASS_HEADER_WWW_AUTHENTICATE)
        return TESSERA_FAIL(TESSERA_ERR_INCONSISTENT);
    if (index >= header->count)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    const header_entry &e = header->entries[index];
    *out = {header->arena + e.challenge.at, e.challenge.len, header->arena + e.token_key.at,
            e.token_key.len, e.max_age};
    return TESSERA_OK;
}

int privacypass_header_credential(const privacypass_header *header, size_t index,
                                  privacypass_credential *out) {
    if (header == nullptr || out == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (header->kind != PRIVACYPASS_HEADER_AUTHORIZATION)
        return TESSERA_FAIL(TESSERA_ERR_INCONSISTENT);
    if (index >= header->count)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    const header_entry &e = header->entries[index];
    *out = {header->arena + e.token.at, e.token.len,
            e.extensions.present ? header->arena + e.extensions.at : nullptr, e.extensions.len};
    return TESSERA_OK;
}

void privacypass_header_free(privacypass_header *header) {
    if (header == nullptr)
        return;
    if (header->entries != header->first)
        OPENSSL_free(header->entries);
    header->~privacypass_header();
    OPENSSL_free(header);
}

} // extern "C"
