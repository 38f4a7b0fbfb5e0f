// SPDX-License-Identifier: Apache-2.0
// The metadata policy: its file, and its decision on one Extensions list.
#include "metadata_policy.hpp"

#include <chaum/privacypass.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "config_file.hpp"
#include "json_members.hpp"
#include "text_codes.hpp"

namespace chaum_issuer {

namespace {

using json = nlohmann::json;

constexpr std::int64_t seconds_per_day = 24 * 3600;
// The largest value a 16-bit extension type holds; read_rule tests against it before narrowing.
constexpr std::uint64_t max_extension_type = 0xFFFF;
constexpr int bits_per_byte = 8;

// A value that is not a string and a string that hex_decode refuses both come back as nullopt, so
// callers need one test.
std::optional<chaum::bytes> hex_member(const json &value) {
    return value.is_string() ? hex_decode(value.get_ref<const std::string &>()) : std::nullopt;
}

bool read_lists(const json &value, std::vector<chaum::bytes> &out, std::string &why) {
    if (!value.is_array()) {
        why = "lists must be a list of hex strings";
        return false;
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        std::optional<chaum::bytes> list = hex_member(value[i]);
        // Each list must also parse as Extensions here, so that a mistake stops the load and is
        // reported by position, counted from 1, instead of leaving an entry that decide could
        // never match.
        if (!list || !chaum::privacypass::parse_extensions(*list)) {
            why = "list " + std::to_string(i + 1) + " is not the hex of an Extensions list";
            return false;
        }
        out.push_back(std::move(*list));
    }
    return true;
}

bool read_values(const json &value, extension_rule &out, std::string &why) {
    // An empty list is refused because meets takes a rule without values for an expiry rule.
    if (!value.is_array() || value.empty()) {
        why = "values must be a list of at least one hex string";
        return false;
    }
    for (const json &one : value) {
        std::optional<chaum::bytes> data = hex_member(one);
        if (!data) {
            why = "values must be hex strings";
            return false;
        }
        out.values.push_back(std::move(*data));
    }
    return true;
}

// Reads one rule into |out|. |why| must be empty on entry, as the fallback message below depends
// on it.
bool read_rule(const json &entry, extension_rule &out, std::string &why) {
    if (!entry.is_object() ||
        !only_members(entry, {"type", "values", "expiry-within-days", "required"}, why)) {
        // only_members has already named an unknown member; for an entry that is no object it was
        // not called and |why| is still empty.
        why = why.empty() ? "not an object" : why;
        return false;
    }
    const auto type = entry.find("type");
    // A negative number or one written as 1.0 is not stored as unsigned and is refused. The range
    // is tested on 64 bits, as 65537 would otherwise narrow to 1.
    if (type == entry.end() || !type->is_number_unsigned() ||
        type->get<std::uint64_t>() > max_extension_type) {
        why = "type must be a whole number from 0 to 65535";
        return false;
    }
    out.type = static_cast<std::uint16_t>(type->get<std::uint64_t>());
    const auto values = entry.find("values");
    const auto expiry = entry.find("expiry-within-days");
    // The two sides are equal when both members are missing or both are present; either way the
    // kind of rule would be undecided.
    if ((values == entry.end()) == (expiry == entry.end())) {
        why = "needs exactly one of values and expiry-within-days";
        return false;
    }
    if (values != entry.end() && !read_values(*values, out, why))
        return false;
    if (expiry != entry.end()) {
        // The upper bound also keeps the multiplication by seconds in meets small: 3660 days are
        // 316224000 seconds.
        if (!expiry->is_number_unsigned() || expiry->get<std::uint64_t>() < 1 ||
            expiry->get<std::uint64_t>() > max_expiry_days) {
            why = "expiry-within-days must be a whole number from 1 to " +
                  std::to_string(max_expiry_days);
            return false;
        }
        out.expiry_within_days = static_cast<std::uint32_t>(expiry->get<std::uint64_t>());
    }
    const auto required = entry.find("required");
    if (required != entry.end() && !required->is_boolean()) {
        why = "required must be true or false";
        return false;
    }
    // A rule that leaves the member out is optional.
    out.required = required != entry.end() && required->get<bool>();
    return true;
}

bool read_rules(const json &value, std::vector<extension_rule> &out, std::string &why) {
    if (!value.is_array()) {
        why = "extensions must be a list of rules";
        return false;
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        extension_rule rule;
        if (!read_rule(value[i], rule, why)) {
            why = "extension rule " + std::to_string(i + 1) + ": " + why;
            return false;
        }
        // One rule per type at most, because decide uses the first rule it finds for a type and a
        // second would have no effect.
        for (const extension_rule &other : out)
            if (other.type == rule.type) {
                why = "extension rule " + std::to_string(i + 1) + ": type " +
                      std::to_string(rule.type) + " has a rule already";
                return false;
            }
        out.push_back(std::move(rule));
    }
    return true;
}

// Reads a big-endian time. Exactly 8 bytes are required, which fill the 64-bit value without
// shifting anything out; bytes 00 00 00 00 00 00 01 02 give 1 * 256 + 2 = 258.
std::optional<std::uint64_t> expiry_of(chaum::byte_view data) {
    if (data.size() != expiry_bytes)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const unsigned char b : data)
        value = value << bits_per_byte | b;
    return value;
}

policy_verdict meets(const extension_rule &rule, chaum::byte_view data, std::int64_t now) {
    // An empty |values| marks an expiry rule; read_values and read_rule see to it that no other
    // rule looks like this.
    if (rule.values.empty()) {
        const std::optional<std::uint64_t> expiry = expiry_of(data);
        const auto latest =
            static_cast<std::uint64_t>(now + rule.expiry_within_days * seconds_per_day);
        // Both ends are allowed. With now = 1000 and 7 days, latest is 1000 + 604800 = 605800, so
        // 1000 and 605800 pass while 999 and 605801 do not. Data of the wrong length gets the same
        // verdict.
        if (!expiry || *expiry < static_cast<std::uint64_t>(now) || *expiry > latest)
            return policy_verdict::expiry_out_of_range;
        return policy_verdict::allowed;
    }
    // The four-iterator form also compares lengths, so a value that is merely a prefix of the data
    // does not match.
    for (const chaum::bytes &value : rule.values)
        if (std::equal(value.begin(), value.end(), data.begin(), data.end()))
            return policy_verdict::allowed;
    return policy_verdict::value_not_allowed;
}

} // namespace

std::optional<metadata_policy> parse_metadata_policy(std::string_view text, std::string &why) {
    // The last argument turns exceptions off: text that is not JSON gives a discarded value,
    // tested next.
    const json document = json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        why = "not a JSON object";
        return std::nullopt;
    }
    if (!only_members(document, {"lists", "extensions"}, why))
        return std::nullopt;
    const auto lists = document.find("lists");
    const auto rules = document.find("extensions");
    // A file with neither member, such as {}, is refused; signing nothing has to be written out as
    // an empty "lists".
    if (lists == document.end() && rules == document.end()) {
        why = "needs lists, extensions or both";
        return std::nullopt;
    }
    metadata_policy out;
    if (lists != document.end() && !read_lists(*lists, out.lists, why))
        return std::nullopt;
    if (rules != document.end() && !read_rules(*rules, out.rules, why))
        return std::nullopt;
    // Lets decide tell a missing "extensions" from an empty one, since |rules| is empty in both
    // cases.
    if (rules == document.end())
        out.rules_apply = false;
    return out;
}

std::shared_ptr<const metadata_policy> load_metadata_policy(const std::string &path,
                                                            std::string &why) {
    const std::optional<chaum::secret_string> text =
        read_config_file(path, file_secrecy::public_text, why);
    if (!text)
        return nullptr;
    // The parser knows no path, so it is put before the message here; read_config_file's message
    // is passed on as it is.
    std::optional<metadata_policy> policy = parse_metadata_policy(*text, why);
    if (!policy) {
        why = path + ": " + why;
        return nullptr;
    }
    return std::make_shared<const metadata_policy>(std::move(*policy));
}

policy_verdict decide(const metadata_policy &policy, chaum::byte_view extensions,
                      std::int64_t now) {
    const chaum::result<std::vector<chaum::privacypass::extension>> list =
        chaum::privacypass::parse_extensions(extensions);
    if (!list)
        return policy_verdict::malformed;
    // Whole lists come first and settle the matter alone: a list named here is signed even if it
    // repeats a type or lacks one that a rule requires.
    for (const chaum::bytes &allowed : policy.lists)
        if (std::equal(allowed.begin(), allowed.end(), extensions.begin(), extensions.end()))
            return policy_verdict::allowed;
    // Without rules even an empty Extensions list stops here, whereas an empty rule set lets it
    // through the loop below.
    if (!policy.rules_apply)
        return policy_verdict::type_not_allowed;
    std::vector<std::uint16_t> seen;
    for (const chaum::privacypass::extension &e : list.value()) {
        // Tested before the rule, so a second extension of a type is refused even where its data
        // would meet the rule.
        if (std::find(seen.begin(), seen.end(), e.type) != seen.end())
            return policy_verdict::type_repeated;
        seen.push_back(e.type);
        const auto rule = std::find_if(policy.rules.begin(), policy.rules.end(),
                                       [&](const extension_rule &r) { return r.type == e.type; });
        if (rule == policy.rules.end())
            return policy_verdict::type_not_allowed;
        if (const policy_verdict v = meets(*rule, e.data, now); v != policy_verdict::allowed)
            return v;
    }
    // Can only be judged once the loop has collected every type in |seen|.
    for (const extension_rule &rule : policy.rules)
        if (rule.required && std::find(seen.begin(), seen.end(), rule.type) == seen.end())
            return policy_verdict::required_missing;
    return policy_verdict::allowed;
}

} // namespace chaum_issuer
