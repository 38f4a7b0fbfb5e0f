// SPDX-License-Identifier: Apache-2.0
// chaum-issuer's reader of the Chaum-Attester header on any bytes: a value
// that reads writes back, in the attester's own form, to a value that reads
// the same; and no value vouches for a request unless it carries the mac of
// the attester's secret, which the fuzzer does not know.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/base64url.hpp"
#include "credential.hpp"
#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    namespace ci = chaum_issuer;
    const std::string_view value(reinterpret_cast<const char *>(data), size);
    const std::optional<ci::credential> c = ci::parse_credential(value);
    if (!c)
        return 0;
    FUZZ_CHECK(ci::valid_attester_name(c->name));
    FUZZ_CHECK(c->time >= 0);
    std::string mac = chaum_service::base64url_encode(c->mac);
    mac.erase(mac.find_last_not_of('=') + 1);
    const std::string again =
        "name=" + c->name + "; time=" + std::to_string(c->time) + "; mac=" + mac;
    const std::optional<ci::credential> reread = ci::parse_credential(again);
    FUZZ_CHECK(reread && reread->name == c->name && reread->time == c->time &&
               reread->mac == c->mac);

    ci::attester_set trusted;
    ci::attester one;
    one.name = c->name;
    one.hmac_secret.assign(ci::min_hmac_secret_bytes, 0x5A);
    trusted.attesters.push_back(std::move(one));
    const ci::attester *who = nullptr;
    const ci::credential_verdict verdict =
        ci::check_credential(*c, trusted, "client", "body", c->time, who);
    FUZZ_CHECK(verdict == ci::credential_verdict::mismatch && who == nullptr);
    return 0;
}
