// SPDX-License-Identifier: Apache-2.0
// chaum-token fetch's reader of the issuer directory, a server's answer, on
// any bytes: a directory that reads gives a request URI and keys without
// padding, and reads the same when written back as JSON.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "harness.hpp"
#include "issuer_directory.hpp"
#include "tool_reports.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return fuzz::quiet_tool_reports();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace chaum_token;
    issuer_directory read;
    if (parse_directory("fuzz", bytes(data, data + size), read) != status::ok)
        return 0;
    FUZZ_CHECK(!read.request_uri.empty());
    nlohmann::json keys = nlohmann::json::array();
    for (const directory_key &k : read.keys) {
        FUZZ_CHECK(k.token_key.empty() || k.token_key.back() != '=');
        nlohmann::json key = {{"token-type", k.token_type}, {"token-key", k.token_key}};
        if (k.not_before)
            key["not-before"] = *k.not_before;
        keys.push_back(std::move(key));
    }
    const std::string text =
        nlohmann::json{{"issuer-request-uri", read.request_uri}, {"token-keys", keys}}.dump();
    issuer_directory again;
    FUZZ_CHECK(parse_directory("fuzz", bytes(text.begin(), text.end()), again) == status::ok);
    FUZZ_CHECK(again.request_uri == read.request_uri && again.keys.size() == read.keys.size());
    for (std::size_t i = 0; i < read.keys.size(); i++)
        FUZZ_CHECK(again.keys[i].token_type == read.keys[i].token_type &&
                   again.keys[i].token_key == read.keys[i].token_key &&
                   again.keys[i].not_before == read.keys[i].not_before);
    return 0;
}
