// SPDX-License-Identifier: Apache-2.0
// Test vector files, read with nlohmann-json from the test data folder.
#ifndef TEST_SUPPORT_VECTORS_HPP
#define TEST_SUPPORT_VECTORS_HPP

#include <string>

#include <nlohmann/json.hpp>

#include "support/bytes.hpp"

namespace test_support {

using json = nlohmann::json;

// The JSON document in |relative|, a path inside the test data folder
// ("rfc9474-vectors.json"); aborts when it is missing or no valid JSON.
json read_json(const std::string &relative);

// The bytes of the hexadecimal string field |name| of |object| (read with
// hex(), so "0x" and odd digit counts are fine); aborts when it is missing or
// no string.
bytes hex_field(const json &object, const char *name);

} // namespace test_support

#endif
