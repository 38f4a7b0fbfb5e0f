// SPDX-License-Identifier: Apache-2.0
// Which public metadata the issuer signs under token type 0xDA7A
// (--metadata-policy FILE): the client proposes the Extensions list, the
// issuer decides. The file lists whole lists and rules per extension type:
//
//   {"lists": ["000700010003010203"],
//    "extensions": [
//      {"type": 1, "values": ["00", "01"]},
//      {"type": 2, "expiry-within-days": 7, "required": true}]}
//
// A list is signed when it is, byte for byte, one of "lists" (hex of the
// serialized list, its 2-byte length first), or when every extension in it
// has a rule of its type that it meets, no type appears twice, and every
// type marked required is there. "values" gives the data allowed (hex);
// "expiry-within-days" takes an 8-byte big-endian Unix time from now to N
// days ahead. Either member may be left out ({"lists": []} signs nothing,
// {"extensions": []} only the empty list); any other member is refused, so
// that a misspelt one is not ignored.
#ifndef CHAUM_ISSUER_METADATA_POLICY_HPP
#define CHAUM_ISSUER_METADATA_POLICY_HPP

#include <chaum/tessera.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chaum_issuer {

inline constexpr std::uint32_t max_expiry_days = 3660;
inline constexpr std::size_t expiry_bytes = 8;

struct extension_rule {
    std::uint16_t type = 0;
    std::vector<chaum::bytes> values; // empty: an expiry rule
    std::uint32_t expiry_within_days = 0;
    bool required = false;
};

struct metadata_policy {
    std::vector<chaum::bytes> lists;
    std::vector<extension_rule> rules;
    // Whether the file has "extensions": without it, only the lists sign.
    bool rules_apply = true;
};

enum class policy_verdict {
    allowed,
    malformed,         // not an Extensions list
    type_not_allowed,  // an extension of a type no rule has
    value_not_allowed, // data none of the rule's values
    expiry_out_of_range,
    type_repeated,
    required_missing,
};

// parse_metadata_policy reads the policy file's text (above). nullopt with
// |why| naming the entry and the problem.
std::optional<metadata_policy> parse_metadata_policy(std::string_view text, std::string &why);

// load_metadata_policy reads the policy file at |path|, refused when other
// users may change it (config_file.hpp). nullptr with |why| naming the path.
std::shared_ptr<const metadata_policy> load_metadata_policy(const std::string &path,
                                                            std::string &why);

// decide tells whether |policy| signs the serialized Extensions list
// |extensions| at |now| (Unix seconds).
policy_verdict decide(const metadata_policy &policy, chaum::byte_view extensions, std::int64_t now);

} // namespace chaum_issuer

#endif
