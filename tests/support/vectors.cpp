// SPDX-License-Identifier: Apache-2.0
#include "support/vectors.hpp"

#include <cstdio>

#include "support/keys.hpp"
#include "support/require.hpp"

namespace test_support {

json read_json(const std::string &relative) {
    const bytes text = read_data_file(relative);
    // The last argument turns exceptions off, so a syntax error yields a discarded value that the
    // check below ends the run on, after naming the file.
    json document = json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded()) {
        std::fprintf(stderr, "%s is no valid JSON\n", relative.c_str());
        set_up_failed("reading a vector file");
    }
    return document;
}

bytes hex_field(const json &object, const char *name) {
    const auto found = object.find(name);
    // find also returns end() on a value that is no object, so an array ends here too.
    if (found == object.end() || !found->is_string()) {
        std::fprintf(stderr, "no string field \"%s\"\n", name);
        set_up_failed("reading a vector field");
    }
    return hex(found->get<std::string>());
}

} // namespace test_support
