// SPDX-License-Identifier: Apache-2.0
// chaum-origin's gate before any signature, on any bytes: the redemption
// context from the proxy's header and the token of the Authorization header,
// with its length (its type's), type and key id, against four keys (one per
// type, the privately verifiable ones included). Input:
// one byte (bit 0: a context header is configured; bit 1: it came twice),
// the context header's value up to a line feed, then the Authorization value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "gate_claim.hpp"
#include "harness.hpp"

namespace {

namespace svc = chaum_service;
using namespace chaum_origin;

// Keys of made-up ids: the claim reads only a key's id and type.
issuer_keys make_keys() {
    issuer_keys keys;
    for (const auto &[type, fill] : {std::pair{PRIVACYPASS_TOKEN_TYPE_BLIND_RSA, 0x11},
                                     std::pair{PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA, 0x22},
                                     std::pair{PRIVACYPASS_TOKEN_TYPE_VOPRF_P384, 0x33},
                                     std::pair{PRIVACYPASS_TOKEN_TYPE_VOPRF_RISTRETTO255, 0x44}}) {
        accepted_key k;
        k.type = static_cast<std::uint16_t>(type);
        k.id.fill(static_cast<unsigned char>(fill));
        keys.keys.push_back(k);
    }
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const issuer_keys keys = make_keys();
    static const std::vector<std::uint16_t> types = {
        PRIVACYPASS_TOKEN_TYPE_BLIND_RSA, PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA,
        PRIVACYPASS_TOKEN_TYPE_VOPRF_P384, PRIVACYPASS_TOKEN_TYPE_VOPRF_RISTRETTO255};
    if (size == 0)
        return 0;
    const bool configured = (data[0] & 1) != 0;
    const bool twice = (data[0] & 2) != 0;
    const std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::size_t end = rest.find('\n');
    const std::string_view context_value = rest.substr(0, end);
    const std::string_view authorization =
        end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);

    const svc::header_lookup context_header{twice ? svc::header_count::many
                                                  : svc::header_count::one,
                                            twice ? std::string_view() : context_value};
    const std::optional<chaum::bytes> context = redemption_context(configured, context_header);
    if (!configured)
        FUZZ_CHECK(context && context->empty());
    else if (twice)
        FUZZ_CHECK(!context);
    else
        FUZZ_CHECK(context && context->size() == PRIVACYPASS_REDEMPTION_CONTEXT_LEN &&
                   *context == *redemption_context(true, context_header));

    const token_claim claim = claim_of({svc::header_count::one, authorization}, types, keys);
    if (claim.refusal != claim_refusal::none) {
        FUZZ_CHECK(claim.key == nullptr);
        if (claim.refusal == claim_refusal::unknown_key) {
            const unsigned char *id = claim.credential.token.data() + key_id_offset;
            for (const accepted_key &k : keys.keys)
                FUZZ_CHECK(k.type != claim.type || std::memcmp(k.id.data(), id, k.id.size()) != 0);
        }
        return 0;
    }
    const chaum::bytes &token = claim.credential.token;
    FUZZ_CHECK(claim.type == (token[0] << 8 | token[1]));
    const auto sizes =
        chaum::privacypass::sizes_of(static_cast<chaum::privacypass::token_type>(claim.type));
    FUZZ_CHECK(sizes && token.size() == sizes->token_len);
    FUZZ_CHECK(claim.key != nullptr && claim.key->type == claim.type);
    FUZZ_CHECK(
        std::memcmp(claim.key->id.data(), token.data() + key_id_offset, claim.key->id.size()) == 0);
    // No header and two headers are refused whatever the value.
    FUZZ_CHECK(claim_of({svc::header_count::none, authorization}, types, keys).refusal ==
               claim_refusal::no_token);
    FUZZ_CHECK(claim_of({svc::header_count::many, {}}, types, keys).refusal ==
               claim_refusal::two_authorizations);
    return 0;
}
