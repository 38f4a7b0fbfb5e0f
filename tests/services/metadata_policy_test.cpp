// SPDX-License-Identifier: Apache-2.0
// The metadata policy: a table of policy files read or refused, and a table
// of extension lists with the decision on each.
#include <gtest/gtest.h>

#include <chaum/privacypass.hpp>

#include <fstream>
#include <sys/stat.h>

#include "daemon_process.hpp"
#include "metadata_policy.hpp"

namespace chaum_issuer {

namespace {

namespace pp = chaum::privacypass;

// The time passed to decide() in the tests below, fixed so that the expiry verdicts do not depend
// on when the tests run.
constexpr std::int64_t now = 1767225600;
constexpr std::int64_t day = 86400;

// One policy text and the outcome of parsing it. For a refusal, |why| holds a piece of the
// expected message, so a case can name the faulty rule or member without fixing the full wording.
struct policy_file_case {
    const char *name;
    const char *text;
    const char *why; // nullptr: read
};

// The accepted texts come first. The refused ones each break one thing, so that the message can be
// tied to its cause.
TEST(MetadataPolicyFile, ReadsAndRefuses) {
    const policy_file_case cases[] = {
        {"lists", R"({"lists": ["000700010003010203"]})", nullptr},
        {"rules", R"({"extensions": [{"type": 1, "values": ["00"]}]})", nullptr},
        {"both",
         R"({"lists": [], "extensions": [{"type": 2, "expiry-within-days": 7, "required": true}]})",
         nullptr},
        {"empty_list_allowed", R"({"lists": ["0000"]})", nullptr},
        {"nothing", "{}", "needs lists, extensions or both"},
        {"not_json", "lists", "not a JSON object"},
        {"misspelt", R"({"list": []})", "unknown member \"list\""},
        {"list_not_hex", R"({"lists": ["zz"]})", "list 1 is not the hex of an Extensions list"},
        {"list_cut", R"({"lists": ["0007000100030102"]})", "list 1 is not"},
        {"list_unsorted", R"({"lists": ["000a00020001000001000100"]})", "list 1 is not"},
        {"rule_without_type", R"({"extensions": [{"values": ["00"]}]})",
         "extension rule 1: type must be"},
        {"type_too_large", R"({"extensions": [{"type": 65536, "values": ["00"]}]})",
         "type must be"},
        {"rule_of_nothing", R"({"extensions": [{"type": 1}]})",
         "needs exactly one of values and expiry-within-days"},
        {"rule_of_both",
         R"({"extensions": [{"type": 1, "values": ["00"], "expiry-within-days": 1}]})",
         "needs exactly one of"},
        {"no_values", R"({"extensions": [{"type": 1, "values": []}]})",
         "values must be a list of at least one"},
        {"value_not_hex", R"({"extensions": [{"type": 1, "values": ["0"]}]})",
         "values must be hex strings"},
        {"expiry_zero", R"({"extensions": [{"type": 1, "expiry-within-days": 0}]})",
         "expiry-within-days must be a whole number from 1"},
        {"required_not_boolean",
         R"({"extensions": [{"type": 1, "values": ["00"], "required": 1}]})",
         "required must be true or false"},
        {"type_twice",
         R"({"extensions": [{"type": 1, "values": ["00"]}, {"type": 1, "values": ["01"]}]})",
         "extension rule 2: type 1 has a rule already"},
        {"unknown_rule_member", R"({"extensions": [{"type": 1, "value": ["00"]}]})",
         "unknown member \"value\""},
    };
    for (const policy_file_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        const std::optional<metadata_policy> policy = parse_metadata_policy(c.text, why);
        // On an unexpected refusal, the parser's own message is printed with the failure.
        EXPECT_EQ(policy.has_value(), c.why == nullptr) << why;
        // The guard is needed: std::string::find must not be given the null |why| of an accepted
        // case.
        if (c.why != nullptr) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
}

// The same path and content are loaded twice with only the mode changed, so the differing results
// come from the permissions alone.
TEST(MetadataPolicyFile, IsRefusedWhenOthersMayChangeIt) {
    const chaum_test::temp_folder folder;
    const std::string path = folder.path() + "/policy.json";
    // The temporary stream is destroyed at the end of this statement, which writes the text out
    // and closes the file before it is loaded.
    std::ofstream(path) << R"({"lists": ["0000"]})";
    std::string why;
    // The mode is set explicitly because the one given at creation depends on the umask.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_NE(load_metadata_policy(path, why), nullptr) << why;
    // 0664 adds only the group's write bit to 0644, and that bit is enough for a refusal.
    ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
    EXPECT_EQ(load_metadata_policy(path, why), nullptr);
    EXPECT_EQ(why, path + ": mode 0664 lets other users change it (chmod go-w)");
}

// The Extensions list of |list|, written by the library.
chaum::bytes list_of(std::vector<pp::extension> list) {
    return pp::encode_extensions(list).value();
}

// Eight bytes, most significant first: the loop fills from index 7 down, taking the low byte and
// shifting it away. 86400 (0x15180) gives 00 00 00 00 00 01 51 80.
chaum::bytes epoch(std::int64_t t) {
    chaum::bytes out(8);
    for (int i = 7; i >= 0; --i, t >>= 8)
        out[static_cast<std::size_t>(i)] = static_cast<unsigned char>(t & 0xFF);
    return out;
}

// |extensions| holds encoded bytes rather than a parsed list, so a case can also carry bytes that
// are no list at all.
struct decision_case {
    const char *name;
    chaum::bytes extensions;
    policy_verdict verdict;
};

TEST(MetadataPolicy, DecidesEachList) {
    std::string why;
    // Type 10 has no rule and passes only as the exact list named here; changing its last byte to
    // 4 gives type_not_allowed. Type 1 may be left out, type 2 may not.
    const std::optional<metadata_policy> policy = parse_metadata_policy(
        R"({"lists": ["0007000a0003010203"],
            "extensions": [{"type": 1, "values": ["00", "0101"]},
                           {"type": 2, "expiry-within-days": 7, "required": true}]})",
        why);
    ASSERT_TRUE(policy) << why;
    using v = policy_verdict;
    // Both ends of the expiry range are allowed: now itself and now + 604800, while one second
    // outside either is refused. The four-byte expiry would read as about five hours after now,
    // within range, so its length is what refuses it. Values match whole: 01 is not accepted for
    // 0101.
    const decision_case cases[] = {
        {"a_whole_list", list_of({{10, {1, 2, 3}}}), v::allowed},
        {"by_the_rules", list_of({{1, {0x00}}, {2, epoch(now + day)}}), v::allowed},
        {"the_other_value", list_of({{1, {0x01, 0x01}}, {2, epoch(now + 7 * day)}}), v::allowed},
        {"required_alone", list_of({{2, epoch(now)}}), v::allowed},
        {"whole_list_changed", list_of({{10, {1, 2, 4}}}), v::type_not_allowed},
        {"value_not_allowed", list_of({{1, {0x02}}, {2, epoch(now + day)}}), v::value_not_allowed},
        {"value_a_prefix", list_of({{1, {0x01}}, {2, epoch(now + day)}}), v::value_not_allowed},
        {"expiry_too_late", list_of({{2, epoch(now + 7 * day + 1)}}), v::expiry_out_of_range},
        {"expiry_past", list_of({{2, epoch(now - 1)}}), v::expiry_out_of_range},
        {"expiry_of_four_bytes", list_of({{2, {0x69, 0x56, 0x00, 0x00}}}), v::expiry_out_of_range},
        {"required_missing", list_of({{1, {0x00}}}), v::required_missing},
        {"empty", list_of({}), v::required_missing},
        {"type_without_rule", list_of({{2, epoch(now)}, {3, {}}}), v::type_not_allowed},
        {"type_twice", list_of({{1, {0x00}}, {1, {0x00}}, {2, epoch(now)}}), v::type_repeated},
        {"not_a_list", {0x00, 0x05, 0x00}, v::malformed},
    };
    for (const decision_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decide(*policy, c.extensions, now), c.verdict);
    }
}

// The empty list is allowed here because it is listed, though the policy above answers
// required_missing for it. With no rules at all, an unlisted extension fails on its type before
// its value could matter.
TEST(MetadataPolicy, WithListsAloneSignsThoseAlone) {
    std::string why;
    const std::optional<metadata_policy> policy =
        parse_metadata_policy(R"({"lists": ["0000"]})", why);
    ASSERT_TRUE(policy) << why;
    EXPECT_EQ(decide(*policy, list_of({}), now), policy_verdict::allowed);
    EXPECT_EQ(decide(*policy, list_of({{1, {0x00}}}), now), policy_verdict::type_not_allowed);
}

} // namespace

} // namespace chaum_issuer
