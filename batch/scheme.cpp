#include "scheme.hpp"

namespace chaum_token {
namespace {

// The default first, the legacy format last.
std::vector<const scheme *> all_schemes() {
    std::vector<const scheme *> schemes = blindrsa_schemes();
    schemes.push_back(&chaum_scheme());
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
