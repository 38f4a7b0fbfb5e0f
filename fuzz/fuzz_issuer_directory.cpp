// SPDX-License-Identifier: Apache-2.0
// chaum-origin's reader of an issuer directory on any bytes: it refuses or
// gives keys of the two token types, each named by SHA-256 of its token key
// encoding, which reads again as the same key.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <openssl/evp.h>

#include "harness.hpp"
#include "issuer_keys.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    namespace pp = chaum::privacypass;
    const std::string_view document(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> skipped;
    std::string why;
    const auto keys = chaum_origin::parse_directory(document, pp::mode::pss, skipped, why);
    if (!keys) {
        FUZZ_CHECK(!why.empty());
        return 0;
    }
    FUZZ_CHECK(!keys->empty());
    for (const chaum_origin::accepted_key &k : *keys) {
        FUZZ_CHECK(k.type == PRIVACYPASS_TOKEN_TYPE_BLIND_RSA ||
                   k.type == PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA);
        unsigned char id[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        FUZZ_CHECK(EVP_Digest(k.token_key.data(), k.token_key.size(), id, &len, EVP_sha256(),
                              nullptr) == 1);
        FUZZ_CHECK(len == k.id.size() && std::equal(k.id.begin(), k.id.end(), id));
        const auto again = pp::key::read(k.token_key, k.mode);
        FUZZ_CHECK(again && again.value().id() == k.id);
    }
    return 0;
}
