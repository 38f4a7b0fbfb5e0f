/*
 * Finds schemes by exact name and lists their names, both from one list that is built anew on each
 * call: the Chaum scheme, then the blind RSA ones.
 */
#include "scheme.hpp"

namespace chaum_token {
namespace {

std::vector<const scheme *> all_schemes() {
    // The first entry is the default that scheme_names() promises.
    std::vector<const scheme *> schemes{&chaum_scheme()};
    const std::vector<const scheme *> rfc = blindrsa_schemes();
    schemes.insert(schemes.end(), rfc.begin(), rfc.end());
    return schemes;
}

} // namespace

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

} // namespace chaum_token
