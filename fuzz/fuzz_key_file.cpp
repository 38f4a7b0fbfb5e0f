// SPDX-License-Identifier: Apache-2.0
// The services' key-file reader on any text: a file that reads has a PEM
// block where its attributes end and a token type a key file may name, and
// written back with its attributes named reads as the same key file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/key_file.hpp"
#include "common/request.hpp"
#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    namespace svc = chaum_service;
    namespace pp = chaum::privacypass;
    if (size > svc::max_key_file_bytes)
        return 0;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string why;
    const std::optional<svc::key_file> read = svc::parse_key_file(text, 0, why);
    if (!read) {
        FUZZ_CHECK(!why.empty());
        return 0;
    }
    const std::string_view pem(reinterpret_cast<const char *>(read->pem.data()), read->pem.size());
    FUZZ_CHECK(svc::trim_whitespace(pem).starts_with("-----BEGIN"));
    FUZZ_CHECK(svc::parse_key_token_type(svc::token_type_label(read->token_type)) ==
               read->token_type);
    FUZZ_CHECK(read->not_before >= 0);
    const std::string again = "token-type: " + svc::token_type_label(read->token_type) +
                              "\nmode: " + (read->mode == pp::mode::pss ? "pss" : "psszero") +
                              "\nnot-before: " + std::to_string(read->not_before) + "\n" +
                              std::string(pem);
    const std::optional<svc::key_file> reread = svc::parse_key_file(again, 1, why);
    FUZZ_CHECK(reread && reread->token_type == read->token_type && reread->mode == read->mode &&
               reread->not_before == read->not_before && reread->pem == read->pem);
    return 0;
}
