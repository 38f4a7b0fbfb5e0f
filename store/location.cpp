// Store locations: which back end, its target, the store's own options, the
// text that may be printed, and the table names of keys.
#include <string>
#include <string_view>

#include "store_impl.hpp"

namespace chaum_store_impl {
namespace {

constexpr std::string_view url_schemes[] = {"postgresql://", "postgres://"};
constexpr std::string_view durability_option = "durability=";
constexpr std::string_view password_option = "password=";
constexpr std::string_view hidden = "***";
constexpr std::string_view table_prefix = "spent_";
constexpr char base32_alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
constexpr int base32_bits = 5;
constexpr unsigned base32_mask = 0x1f;

bool starts_with_url_scheme(std::string_view text) {
    for (std::string_view scheme : url_schemes)
        if (text.starts_with(scheme))
            return true;
    return false;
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

// Takes the store's own options out of the query |query| (without its '?')
// and returns what is left for the back end.
int take_options(std::string_view query, location &out, std::string &left) {
    left.clear();
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (item.starts_with(durability_option)) {
            if (read_durability(item.substr(durability_option.size()), out.durability) <= 0)
                return CHAUM_STORE_ERR_LOCATION;
            continue;
        }
        if (out.kind == store_kind::sqlite) {
            set_detail("an SQLite store takes only the durability option");
            return CHAUM_STORE_ERR_LOCATION;
        }
        if (!left.empty())
            left += '&';
        left += item;
    }
    return 1;
}

// The URL's user information ends at the last '@' of its authority.
std::string redact_user_info(std::string_view url, std::size_t authority) {
    const std::size_t end = url.find_first_of("/?", authority);
    const std::string_view part = url.substr(authority, end - authority);
    const std::size_t at = part.rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    const std::size_t colon = part.find(':');
    if (colon == std::string_view::npos || colon > at)
        return std::string(url);
    std::string shown(url.substr(0, authority + colon + 1));
    shown += hidden;
    shown += url.substr(authority + at);
    return shown;
}

// Hides the value of every "password=" parameter of the query.
void redact_password_options(std::string &text) {
    std::size_t from = text.find('?');
    while (from != std::string::npos) {
        const std::size_t item = from + 1;
        const std::size_t next = text.find('&', item);
        if (std::string_view(text).substr(item).starts_with(password_option)) {
            const std::size_t value = item + password_option.size();
            const std::size_t value_end = next == std::string::npos ? text.size() : next;
            text.replace(value, value_end - value, hidden);
        }
        from = text.find('&', item);
    }
}

} // namespace

int parse_location(std::string_view text, location &out) {
    out = location();
    out.kind = starts_with_url_scheme(text) ? store_kind::postgresql : store_kind::sqlite;
    const std::size_t query = text.find('?');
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

std::string redact_location(std::string_view text) {
    if (!starts_with_url_scheme(text))
        return std::string(text);
    std::string shown = redact_user_info(text, text.find("://") + 3);
    redact_password_options(shown);
    return shown;
}

std::string table_name(id_view key_id) {
    std::string name(table_prefix);
    unsigned buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < key_id.len; i++) {
        buffer = (buffer << 8) | key_id.data[i];
        bits += 8;
        while (bits >= base32_bits) {
            bits -= base32_bits;
            name += base32_alphabet[(buffer >> bits) & base32_mask];
        }
    }
    if (bits > 0)
        name += base32_alphabet[(buffer << (base32_bits - bits)) & base32_mask];
    return name;
}

} // namespace chaum_store_impl
