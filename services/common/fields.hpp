// SPDX-License-Identifier: Apache-2.0
// Header fields as the server and the daemons read them: names compared
// without case, values trimmed, a header looked up once or many times, and
// the values that handlers compare (a media type, a list of entity tags).
// Pure functions on plain values, so that a fuzz harness can call them.
#ifndef CHAUM_SERVICE_FIELDS_HPP
#define CHAUM_SERVICE_FIELDS_HPP

#include <string>
#include <string_view>
#include <vector>

namespace chaum_service {

struct field {
    std::string name;
    std::string value;
};

// How often a header appears in a request.
enum class header_count { none, one, many };

struct header_lookup {
    header_count count = header_count::none;
    std::string_view value; // the value when count is one, else empty
};

// Whether |a| and |b| are equal ignoring ASCII case, as header names are.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// trim_whitespace gives |text| without the spaces, tabs, carriage returns
// and line feeds at either end, as header values and list elements are
// compared.
std::string_view trim_whitespace(std::string_view text);

// find_header looks up |name| in |fields| case-insensitively: none, one
// (with its value, a view into |fields|) or many (without a value).
header_lookup find_header(const std::vector<field> &fields, std::string_view name);

// find_header_values gives every value of |name| in |fields|, in order, as
// views into |fields|.
std::vector<std::string_view> find_header_values(const std::vector<field> &fields,
                                                 std::string_view name);

// media_type_is tells whether a Content-Type value names |type|, parameters
// and case aside.
bool media_type_is(std::string_view value, std::string_view type);

// etag_matches tells whether an If-None-Match value names |etag|: "*", or a
// list of entity tags compared weakly (W/ ignored), as RFC 9110 has it.
bool etag_matches(std::string_view if_none_match, std::string_view etag);

} // namespace chaum_service

#endif
