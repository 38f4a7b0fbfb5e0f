// SPDX-License-Identifier: Apache-2.0
// The attester of a request: its credential header, or the certificate the
// proxy verified.
#include "attestation.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "credential.hpp"
#include "text_codes.hpp"

namespace chaum_issuer {

namespace {

namespace svc = chaum_service;

// How the server names a Unix-socket peer (request::client_address).
constexpr std::string_view unix_peer = "unix";
// What nginx's $ssl_client_verify holds for a certificate it verified.
constexpr std::string_view verified = "SUCCESS";
// Counts bytes of PEM. The escaped text may be three times as long, 49152 bytes, since
// percent-encoding writes one byte as at most three characters.
constexpr std::size_t max_certificate_bytes = 16 * 1024;

struct bio_free {
    void operator()(BIO *b) const {
        BIO_free(b);
    }
};
struct x509_free {
    void operator()(X509 *x) const {
        X509_free(x);
    }
};

// Leaves who at nullptr and client empty, so a caller tells a refusal by who alone and reads
// failure for the reason.
attestation refused(attestation_failure failure) {
    attestation out;
    out.failure = failure;
    return out;
}

// The attester comes back through out.who, which check_credential fills. Each refusal returns a
// fresh attestation from refused(), so nothing written to out before the verdict leaks into it.
attestation by_credential(std::string_view value, const attester_set &trusted,
                          std::string_view client, std::string_view body, std::int64_t now) {
    const std::optional<credential> c = parse_credential(value);
    if (!c)
        return refused(attestation_failure::malformed_credential);
    attestation out;
    switch (check_credential(*c, trusted, client, body, now, out.who)) {
    case credential_verdict::valid:
        out.client = std::string(client);
        return out;
    case credential_verdict::unknown_attester:
        return refused(attestation_failure::unknown_attester);
    case credential_verdict::expired:
        return refused(attestation_failure::expired_credential);
    // Leaves the switch for the refusal below it, which also catches a verdict that no case names:
    // whatever is not plainly valid is refused.
    case credential_verdict::mismatch:
        break;
    }
    return refused(attestation_failure::credential_mismatch);
}

attestation by_certificate(const attestation_input &in, const attester_set &trusted,
                           std::string_view client) {
    // Tested before the certificate headers are looked at, so on TCP no certificate is decoded or
    // parsed, whatever the headers hold.
    if (!in.unix_socket)
        return refused(attestation_failure::certificate_over_tcp);
    // The verify header must come exactly once and match to the letter; absent, repeated, empty or
    // "success" in lower case all end here.
    if (in.verify.count != svc::header_count::one || in.verify.value != verified)
        return refused(attestation_failure::certificate_unverified);
    // Text that yields no digest and a digest that no attester has get the same failure,
    // unknown_certificate.
    const std::optional<certificate_digest> digest = certificate_sha256(in.certificate.value);
    const attester *who = digest ? trusted.of_certificate(*digest) : nullptr;
    if (who == nullptr)
        return refused(attestation_failure::unknown_certificate);
    attestation out;
    out.who = who;
    out.client = std::string(client);
    return out;
}

} // namespace

std::optional<certificate_digest> certificate_sha256(std::string_view escaped) {
    // Bounds the work before anything is decoded, and keeps the decoded size well within the int
    // that BIO_new_mem_buf takes.
    if (escaped.empty() || escaped.size() > 3 * max_certificate_bytes)
        return std::nullopt;
    const std::optional<std::string> pem = percent_decode(escaped);
    if (!pem)
        return std::nullopt;
    // The BIO reads the string's memory without copying it, so pem must outlive it. Locals are
    // destroyed in reverse order, which frees the BIO first.
    const std::unique_ptr<BIO, bio_free> in(
        BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
    if (!in)
        return std::nullopt;
    // Reads the first certificate in the text; anything after it is ignored.
    const std::unique_ptr<X509, x509_free> cert(
        PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    certificate_digest out{};
    unsigned int len = 0;
    // X509_digest hashes the DER encoding, so line breaks or other differences in the PEM text do
    // not change the digest. The null test has to come first, as a failed parse leaves cert empty.
    if (!cert || X509_digest(cert.get(), EVP_sha256(), out.data(), &len) != 1 || len != out.size())
        return std::nullopt;
    return out;
}

// The order of the checks decides which failure a request with several faults reports: the client
// key first, then the credential, then the certificate. Once a credential header is present its
// verdict is final, and a certificate is not tried after a bad credential.
attestation attest(const attestation_input &in, const attester_set &trusted, std::int64_t now) {
    using svc::header_count;
    // A missing client header is accepted here; only a repeated one or a value that
    // valid_client_key rejects is refused.
    if (in.client.count == header_count::many ||
        (in.client.count == header_count::one && !valid_client_key(in.client.value)))
        return refused(attestation_failure::malformed_client);
    if (in.credential.count == header_count::many)
        return refused(attestation_failure::malformed_credential);
    if (in.credential.count == header_count::one)
        return by_credential(in.credential.value, trusted, in.client.value, in.body, now);
    if (in.certificate.count == header_count::many)
        return refused(attestation_failure::certificate_unverified);
    // An empty certificate header counts as absent, because the proxy sets it to "" when the
    // client showed no certificate. Such a request is answered as no_credential, not as a bad
    // certificate.
    if (in.certificate.count == header_count::one && !in.certificate.value.empty())
        return by_certificate(in, trusted, in.client.value);
    return refused(attestation_failure::no_credential);
}

attestation_input attestation_input_of(const svc::request &r) {
    attestation_input in;
    in.credential = r.header(credential_header);
    in.client = r.header(client_header);
    in.certificate = r.header(certificate_header);
    in.verify = r.header(certificate_verify_header);
    // The peer's name decides whether certificate headers count at all, so it must stay equal to
    // what the server reports for a Unix-socket peer.
    in.unix_socket = r.client_address() == unix_peer;
    in.body = r.body();
    return in;
}

svc::response unattested(attestation_failure failure) {
    struct answer {
        attestation_failure failure;
        const char *reason;
    };
    // A new attestation_failure needs a row here, or its answer carries the default reason.
    // malformed_client has no row because it is answered with 400 before the table is searched.
    static constexpr answer reasons[] = {
        {attestation_failure::no_credential, "unattested"},
        {attestation_failure::malformed_credential, "attester_credential_malformed"},
        {attestation_failure::unknown_attester, "attester_unknown"},
        {attestation_failure::expired_credential, "attester_credential_expired"},
        {attestation_failure::credential_mismatch, "attester_credential_mismatch"},
        {attestation_failure::certificate_over_tcp, "attester_certificate_over_tcp"},
        {attestation_failure::certificate_unverified, "attester_certificate_unverified"},
        {attestation_failure::unknown_certificate, "attester_certificate_unknown"},
    };
    if (failure == attestation_failure::malformed_client)
        return svc::response::refuse(svc::status::bad_request, "malformed Chaum-Client header",
                                     "malformed_client_key");
    const char *reason = "unattested";
    for (const answer &a : reasons)
        if (a.failure == failure)
            reason = a.reason;
    return svc::response::refuse(svc::status::unauthorized,
                                 "no trusted attester vouches for this request", reason)
        .with_header("WWW-Authenticate", "Chaum-Attester");
}

} // namespace chaum_issuer
