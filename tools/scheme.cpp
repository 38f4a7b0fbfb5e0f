#include "scheme.hpp"

namespace chaum_token {
namespace {

std::vector<const scheme *> all_schemes() {
    return {&chaum_scheme()};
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
