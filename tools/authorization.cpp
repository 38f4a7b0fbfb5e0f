// SPDX-License-Identifier: Apache-2.0
#include "authorization.hpp"

#include <string_view>

#include <chaum/privacypass.hpp>

#include "ascii.hpp"

namespace chaum_token {
namespace {

namespace pp = chaum::privacypass;

// Both names must stay in lower case: starts_with_lower folds only the text it is given, not the
// name.
constexpr std::string_view scheme_name = "privatetoken";
constexpr std::string_view field_name = "authorization:";

// The value of |line|, without the field name a copied header line has.
std::string_view value_of(std::string_view line) {
    line = trim(line);
    // The second trim removes the space after the colon: "Authorization: PrivateToken x" becomes
    // "PrivateToken x".
    if (starts_with_lower(line, field_name))
        line = trim(line.substr(field_name.size()));
    return line;
}

// A view, not a copy: it is good only as long as the bytes behind |data| live.
std::string_view text_of(byte_view data) {
    return {reinterpret_cast<const char *>(data.data()), data.size()};
}

std::string line_name(std::size_t number) {
    return "line " + std::to_string(number);
}

} // namespace

bool is_authorization_text(byte_view data) {
    // Without a line end, find gives npos and substr takes the whole text. Only the first line
    // counts, so a file that opens with a blank line is not taken for this format.
    const std::string_view first = value_of(text_of(data).substr(0, text_of(data).find('\n')));
    // The name must end there or be followed by a space or tab, so "PrivateTokens" does not match.
    return starts_with_lower(first, scheme_name) &&
           (first.size() == scheme_name.size() || is_space(first[scheme_name.size()]));
}

status parse_authorization_text(const std::string &where, byte_view data, credentials &out) {
    std::string_view text = text_of(data);
    std::size_t number = 0;
    bool first = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = value_of(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Counted before blank lines are skipped, so the number in a message is the line's place
        // in the file.
        number++;
        if (line.empty())
            continue;
        chaum::result<std::vector<pp::credential>> parsed = pp::parse_authorization(line);
        if (!parsed)
            return report(status::data, where, line_name(number) + ": not an Authorization value",
                          parsed.error().message);
        for (pp::credential &c : parsed.value()) {
            // The first token sets the list for the rest. Having none counts as a value too, which
            // is why |first| is needed: a token without extensions followed by one with them is
            // refused.
            if (!first && c.extensions != out.extensions)
                return report(status::data, where,
                              line_name(number) + ": tokens under different extension lists",
                              "redeem them apart");
            first = false;
            out.extensions = std::move(c.extensions);
            out.tokens.push_back(std::move(c.token));
        }
    }
    if (out.tokens.empty())
        return report(status::data, where, "holds no records");
    return status::ok;
}

std::string authorization_text(const std::vector<bytes> &tokens,
                               const std::optional<bytes> &extensions, std::string &why) {
    std::string text;
    for (const bytes &token : tokens) {
        chaum::result<std::string> value = pp::write_authorization(token, extensions);
        // One failure drops the lines already made, so the caller never gets part of the list. No
        // tokens at all also gives an empty text, but leaves |why| as it was.
        if (!value) {
            why = value.error().message;
            return {};
        }
        text += value.value();
        text += '\n';
    }
    return text;
}

} // namespace chaum_token
