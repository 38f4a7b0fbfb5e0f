// SPDX-License-Identifier: Apache-2.0
// Store locations: which back end, its target, the store's own options; and
// the names of tables, as the store's statements spell them.
#include <charconv>
#include <string>
#include <string_view>

#include "store_impl.hpp"

namespace chaum_store_impl {
namespace {

// Splits a store location into back end, target and options, and spells key ids and names for use
// in SQL. parse_location chooses the back end by URL scheme, cuts the text at its query and lets
// take_options claim the store's own options. What is left over goes back onto a PostgreSQL
// target, while SQLite refuses it. Failures set the detail and return a code that callers test
// with <= 0.
constexpr std::string_view url_schemes[] = {"postgresql://", "postgres://"};
constexpr std::string_view durability_option = "durability=";
constexpr std::string_view timeout_option = "timeout=";
constexpr std::string_view table_prefix = "spent_";
constexpr char base32_alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
constexpr int base32_bits = 5;
constexpr unsigned base32_mask = 0x1f;
constexpr int hex_base = 16;

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int read_durability(std::string_view value, int &out) {
    if (value == "full") {
        out = CHAUM_STORE_DURABILITY_FULL;
        return 1;
    }
    if (value == "normal") {
        out = CHAUM_STORE_DURABILITY_NORMAL;
        return 1;
    }
    set_detail("durability must be full or normal");
    return CHAUM_STORE_ERR_LOCATION;
}

int read_timeout(std::string_view value, int &out) {
    int seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // from_chars stops at the first character that is no digit, so the end check refuses "5s"; a
    // number too large for an int sets error.
    if (error != std::errc() || end != value.data() + value.size() || value.empty() ||
        value.front() == '-' || seconds < 1 || seconds > CHAUM_STORE_MAX_TIMEOUT_S) {
        set_detailf("timeout must be a whole number of seconds from 1 to %d",
                    CHAUM_STORE_MAX_TIMEOUT_S);
        return CHAUM_STORE_ERR_LOCATION;
    }
    out = seconds;
    return 1;
}

// Takes the store's own options out of the query |query| (without its '?')
// and returns what is left for the back end.
int take_options(std::string_view query, location &out, std::string &left) {
    left.clear();
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        // The last item is handled apart because npos + 1 wraps to 0, which would read the same
        // item forever.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (item.starts_with(durability_option)) {
            if (read_durability(item.substr(durability_option.size()), out.durability) <= 0)
                return CHAUM_STORE_ERR_LOCATION;
            continue;
        }
        // A repeated option overrides the earlier one: "timeout=5&timeout=9" leaves 9.
        if (item.starts_with(timeout_option)) {
            if (read_timeout(item.substr(timeout_option.size()), out.timeout_s) <= 0)
                return CHAUM_STORE_ERR_LOCATION;
            continue;
        }
        if (out.kind == store_kind::sqlite) {
            set_detail("an SQLite store takes only the durability and timeout options");
            return CHAUM_STORE_ERR_LOCATION;
        }
        if (!left.empty())
            left += '&';
        left += item;
    }
    return 1;
}

} // namespace

bool is_url(std::string_view text) {
    for (std::string_view scheme : url_schemes)
        if (text.starts_with(scheme))
            return true;
    return false;
}

std::size_t user_info_end(std::string_view url) {
    const std::size_t authority = url.find("://") + 3;
    const std::size_t stop = url.find_first_of("@/", authority);
    return stop != std::string_view::npos && url[stop] == '@' ? stop : std::string_view::npos;
}

std::size_t query_start(std::string_view text) {
    if (!is_url(text))
        return text.find('?');
    const std::size_t at = user_info_end(text);
    return text.find('?', at == std::string_view::npos ? 0 : at);
}

int parse_location(std::string_view text, location &out) {
    out = location();
    out.kind = is_url(text) ? store_kind::postgresql : store_kind::sqlite;
    const std::size_t query = query_start(text);
    const std::string_view target = text.substr(0, query);
    if (target.empty()) {
        set_detail("the location names no file or server");
        return CHAUM_STORE_ERR_LOCATION;
    }
    std::string left;
    if (query != std::string_view::npos && take_options(text.substr(query + 1), out, left) <= 0)
        return CHAUM_STORE_ERR_LOCATION;
    out.target = target;
    if (!left.empty())
        out.target += '?' + left;
    return 1;
}

bool percent_decode(std::string_view text, std::string &out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); i++) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A missing digit counts as a bad one, so "%4" at the end fails; out then holds what was
        // decoded before it. "%41" gives 4 * 16 + 1 = 65, an 'A'.
        const int high = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * hex_base + low);
        i += 2;
    }
    return true;
}

// A quote inside the name is doubled, so it cannot end the identifier early: a"b becomes "a""b".
std::string quoted_identifier(std::string_view name) {
    std::string out(1, '"');
    for (char c : name) {
        out += c;
        if (c == '"')
            out += '"';
    }
    out += '"';
    return out;
}

// Writes the id in base32 without padding, high bits first. A 32-byte id has 256 bits and takes 52
// characters, 58 with the prefix, which fits PostgreSQL's usual limit of 63 bytes.
std::string table_name(id_view key_id) {
    std::string name(table_prefix);
    unsigned buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < key_id.len; i++) {
        // Used bits are never cleared: the mask ignores them and the unsigned shift drops them in
        // the end. At most 4 bits wait here, so at most 12 are pending.
        buffer = (buffer << 8) | key_id.data[i];
        bits += 8;
        while (bits >= base32_bits) {
            bits -= base32_bits;
            name += base32_alphabet[(buffer >> bits) & base32_mask];
        }
    }
    // The last bits are filled up with zeros on the right. The single byte 0xff gives '7' for its
    // first five bits, then 111 becomes 11100, or 28, which is '4': "spent_74".
    if (bits > 0)
        name += base32_alphabet[(buffer << (base32_bits - bits)) & base32_mask];
    return name;
}

} // namespace chaum_store_impl
