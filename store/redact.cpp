// SPDX-License-Identifier: Apache-2.0
// What of a location may be printed: a URL with every secret that libpq
// would read in it hidden, whichever way it is spelt.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "store_impl.hpp"

namespace chaum_store_impl {
namespace {

constexpr std::string_view hidden = "***";
constexpr std::string_view store_options[] = {"durability", "timeout"};
// Secrets shorter than this are too likely to occur in any text by chance
// for a search of the shown text to mean anything.
constexpr std::size_t searchable_secret_len = 4;

bool listed(const std::vector<std::string> &names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_store_option(std::string_view name) {
    return std::find(std::begin(store_options), std::end(store_options), name) !=
           std::end(store_options);
}

// The URL as libpq is given it: without the store's own options.
std::string without_store_options(std::string_view url) {
    const std::size_t query = query_start(url);
    if (query == std::string_view::npos)
        return std::string(url);
    std::string out(url.substr(0, query));
    std::string_view rest = url.substr(query + 1);
    char separator = '?';
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view item = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (is_store_option(item.substr(0, item.find('='))))
            continue;
        out += separator;
        out += item;
        separator = '&';
    }
    return out;
}

// Hides the password of the user information: from its first ':' to the
// last '@' that libpq, or a reader who took a '/' in the password for part
// of it, could see as its end.
void redact_user_info(std::string &url) {
    const std::size_t authority = url.find("://") + 3;
    const std::size_t libpq_end = user_info_end(url);
    const std::size_t query = query_start(url);
    const std::size_t last_at =
        url.rfind('@', query == std::string::npos ? std::string::npos : query - 1);
    std::size_t at = libpq_end;
    if (last_at != std::string::npos && last_at >= authority &&
        (at == std::string::npos || last_at > at))
        at = last_at;
    if (at == std::string::npos)
        return;
    const std::size_t colon = url.find(':', authority);
    if (colon == std::string::npos || colon > at)
        return;
    url.replace(colon + 1, at - colon - 1, hidden);
}

// Hides the value of every parameter that holds a secret, that libpq does
// not know, or whose name cannot be decoded (libpq would refuse the URL, and
// it may be a mistyped secret).
void redact_parameters(std::string &url, const url_secrets &secrets) {
    const std::size_t query = query_start(url);
    if (query == std::string::npos)
        return;
    std::string shown = url.substr(0, query + 1);
    std::string name;
    for (std::size_t at = query + 1; at <= url.size();) {
        const std::size_t end = std::min(url.find('&', at), url.size());
        const std::string_view item = std::string_view(url).substr(at, end - at);
        const std::size_t equals = item.find('=');
        const bool decoded = percent_decode(item.substr(0, equals), name);
        const bool secret =
            !item.empty() &&
            (!decoded || listed(secrets.secret, name) ||
             (!secrets.known.empty() && !listed(secrets.known, name) && !is_store_option(name)));
        if (!secret)
            shown += item;
        else if (equals != std::string_view::npos)
            shown.append(item.substr(0, equals + 1)).append(hidden);
        else
            shown += hidden;
        if (end < url.size())
            shown += '&';
        at = end + 1;
    }
    url = shown;
}

// Whether a secret that libpq read is still to be seen in |shown|.
bool shows_a_secret(const std::string &shown, const url_secrets &secrets) {
    std::string decoded;
    if (!percent_decode(shown, decoded))
        decoded = shown;
    for (const std::string &value : secrets.values) {
        if (value.size() < searchable_secret_len)
            continue;
        if (shown.find(value) != std::string::npos || decoded.find(value) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

std::string redact_location(std::string_view text) {
    if (!is_url(text))
        return std::string(text);
    const url_secrets secrets = read_url_secrets(without_store_options(text));
    std::string shown(text);
    redact_user_info(shown);
    redact_parameters(shown, secrets);
    if (shows_a_secret(shown, secrets))
        return std::string(text.substr(0, text.find("://") + 3)) + std::string(hidden);
    return shown;
}

} // namespace chaum_store_impl
