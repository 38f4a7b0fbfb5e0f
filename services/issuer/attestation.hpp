// SPDX-License-Identifier: Apache-2.0
// Which trusted attester vouches for a token request, and for which client:
//
//   - an HMAC credential (credential.hpp) in Chaum-Attester, on any
//     listener; or
//   - a TLS client certificate that the proxy in front verified and
//     forwards, trusted only on a Unix-socket listener, where nothing but
//     the proxy can connect (on TCP anyone could write the headers):
//
//       proxy_set_header Chaum-Attester-Certificate $ssl_client_escaped_cert;
//       proxy_set_header Chaum-Attester-Verify $ssl_client_verify;
//
//     The certificate (PEM, percent-encoded) is named by SHA-256 of its DER
//     bytes; nginx's $ssl_client_fingerprint is SHA-1, so the issuer
//     computes the digest itself. Every proxy location that reaches the
//     socket must set both headers, to the verified values or to "".
//
// The client key is the Chaum-Client header, in both cases: whatever the
// attester names its client by (a keyed hash of an account, say), never
// logged, never a metric label.
#ifndef CHAUM_ISSUER_ATTESTATION_HPP
#define CHAUM_ISSUER_ATTESTATION_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "attesters.hpp"
#include "common/request.hpp"
#include "common/response.hpp"

namespace chaum_issuer {

inline constexpr std::string_view certificate_header = "Chaum-Attester-Certificate";
inline constexpr std::string_view certificate_verify_header = "Chaum-Attester-Verify";

enum class attestation_failure {
    none,
    no_credential,
    malformed_credential,
    unknown_attester,
    expired_credential,
    credential_mismatch,
    certificate_over_tcp,
    certificate_unverified,
    unknown_certificate,
    malformed_client,
};

// What attest reads of a request: its headers of attestation, how it
// arrived and its body.
struct attestation_input {
    chaum_service::header_lookup credential;  // Chaum-Attester
    chaum_service::header_lookup client;      // Chaum-Client
    chaum_service::header_lookup certificate; // Chaum-Attester-Certificate
    chaum_service::header_lookup verify;      // Chaum-Attester-Verify
    bool unix_socket = false;                 // arrived on a Unix-socket listener
    std::string_view body;
};

struct attestation {
    const attester *who = nullptr; // nullptr: refused, for |failure|
    std::string client;            // the Chaum-Client value, "" when none
    attestation_failure failure = attestation_failure::none;
};

// attest finds the attester of |in| among |trusted| at |now| (Unix
// seconds). A Chaum-Attester header is checked when present, whatever else
// the request carries; a header sent twice is malformed.
attestation attest(const attestation_input &in, const attester_set &trusted, std::int64_t now);

// attestation_input_of gives what attest reads of |r|, which must outlive it.
attestation_input attestation_input_of(const chaum_service::request &r);

// certificate_sha256 gives SHA-256 of the DER bytes of the certificate in
// |escaped| (PEM, percent-encoded as nginx's $ssl_client_escaped_cert);
// nullopt when it holds no certificate.
std::optional<certificate_digest> certificate_sha256(std::string_view escaped);

// unattested gives the answer to a request refused for |failure|: 401 with
// WWW-Authenticate, or 400 for a malformed Chaum-Client; nothing signed.
chaum_service::response unattested(attestation_failure failure);

} // namespace chaum_issuer

#endif
