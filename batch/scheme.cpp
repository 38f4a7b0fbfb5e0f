// SPDX-License-Identifier: Apache-2.0
#include "scheme.hpp"

namespace chaum_token {
namespace {

// The default first, then Privacy Pass, the legacy format last.
std::vector<const scheme *> all_schemes() {
    // The order carries meaning: scheme_names lists the schemes in it, and the first one is the
    // default.
    std::vector<const scheme *> schemes = blindrsa_schemes();
    for (const scheme *s : privacypass_schemes())
        schemes.push_back(s);
    schemes.push_back(&chaum_scheme());
    return schemes;
}

} // namespace

// Matches the whole name, case included.
const scheme *find_scheme(std::string_view name) {
    for (const scheme *s : all_schemes())
        if (s->name() == name)
            return s;
    return nullptr;
}

std::vector<std::string> scheme_names() {
    std::vector<std::string> names;
    for (const scheme *s : all_schemes())
        names.emplace_back(s->name());
    return names;
}

// Several schemes can share one token type, so the order of privacypass_schemes decides which is
// found. Schemes outside that list are never considered.
const scheme *scheme_of_token_type(std::uint16_t type) {
    for (const scheme *s : privacypass_schemes())
        if (s->token_type() == type)
            return s;
    return nullptr;
}

} // namespace chaum_token
