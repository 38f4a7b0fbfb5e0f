// SPDX-License-Identifier: Apache-2.0
// A check the issuer's JSON configuration files share: an object holds no
// member but those it knows, so that a misspelt one is refused, not ignored.
#ifndef CHAUM_ISSUER_JSON_MEMBERS_HPP
#define CHAUM_ISSUER_JSON_MEMBERS_HPP

#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

namespace chaum_issuer {

// only_members tells whether every member of |object| is one of |known|;
// false with |why| naming the first that is not.
inline bool only_members(const nlohmann::json &object,
                         std::initializer_list<std::string_view> known, std::string &why) {
    for (const auto &[key, value] : object.items())
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            why = "unknown member \"" + key + "\"";
            return false;
        }
    return true;
}

} // namespace chaum_issuer

#endif
