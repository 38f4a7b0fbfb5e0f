// SPDX-License-Identifier: Apache-2.0
// privacypass_header_parse on any text, as a WWW-Authenticate and as an
// Authorization value: what parses, written again by our writers, parses to
// the same entries; a refusal is one of the parser's codes and leaves the
// slot empty.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "privacypass_fixture.hpp"

using privacypass_fuzz::bytes;

namespace {

// The codes parse() accepts when the result is not positive; a code the parser gains must be added
// here, or the first input that meets it fails the check.
bool header_refusal(int rc) {
    return rc == PRIVACYPASS_ERR_HEADER || rc == PRIVACYPASS_ERR_MISSING ||
           rc == PRIVACYPASS_ERR_DUPLICATE || rc == PRIVACYPASS_ERR_BASE64 ||
           rc == PRIVACYPASS_ERR_CUT || rc == PRIVACYPASS_ERR_EXTENDED ||
           rc == PRIVACYPASS_ERR_FIELD || rc == TESSERA_ERR_TOO_LARGE || rc == TESSERA_ERR_NULL;
}

// Both the fuzzed text and the rewritten text come through here, so a re-parse is held to the same
// rules as a first parse. A positive *rc is the number of entries; otherwise the returned pointer
// is empty.
privacypass_test::header_ptr parse(int kind, const char *text, size_t size, int *rc) {
    privacypass_header *raw = nullptr;
    *rc = privacypass_header_parse(&raw, kind, text, size);
    privacypass_fuzz::check_site(*rc);
    FUZZ_CHECK(*rc > 0 || raw == nullptr);
    FUZZ_CHECK(*rc > 0 || header_refusal(*rc));
    return privacypass_test::header_ptr(raw);
}

// Copies the bytes so that == compares contents, not addresses. A null pointer becomes an empty
// vector, so null and zero length compare equal.
bytes span(const unsigned char *data, size_t len) {
    return data != nullptr ? bytes(data, data + len) : bytes{};
}

void www(const char *text, size_t size) {
    int rc = 0;
    const privacypass_test::header_ptr h =
        parse(PRIVACYPASS_HEADER_WWW_AUTHENTICATE, text, size, &rc);
    // Past this point rc is at least 1, which makes the cast to size_t below sound.
    if (rc <= 0)
        return;
    std::vector<privacypass_www_challenge> list(static_cast<size_t>(rc));
    for (size_t i = 0; i < list.size(); i++)
        FUZZ_CHECK(privacypass_header_challenge(h.get(), i, &list[i]) == 1);
    bytes written;
    // The whole list goes into one header value, so the re-parse must give the same count in the
    // same order.
    FUZZ_CHECK(privacypass_fuzz::run_output(
                   [&](unsigned char **buf, int *len) {
                       return privacypass_www_authenticate_write(list.data(), list.size(), buf,
                                                                 len);
                   },
                   &written) > 0);
    int again = 0;
    const privacypass_test::header_ptr back =
        parse(PRIVACYPASS_HEADER_WWW_AUTHENTICATE, reinterpret_cast<const char *>(written.data()),
              written.size(), &again);
    // Too large is the one refusal allowed for the rewritten text; the again > 0 condition then
    // keeps the loop from reading entries out of an empty handle.
    FUZZ_CHECK(again == rc || again == TESSERA_ERR_TOO_LARGE);
    for (size_t i = 0; again > 0 && i < list.size(); i++) {
        privacypass_www_challenge w{};
        FUZZ_CHECK(privacypass_header_challenge(back.get(), i, &w) == 1);
        FUZZ_CHECK(span(w.challenge, w.challenge_len) ==
                   span(list[i].challenge, list[i].challenge_len));
        FUZZ_CHECK(span(w.token_key, w.token_key_len) ==
                   span(list[i].token_key, list[i].token_key_len));
        FUZZ_CHECK(w.max_age == list[i].max_age);
    }
}

void authorization(const char *text, size_t size) {
    int rc = 0;
    const privacypass_test::header_ptr h = parse(PRIVACYPASS_HEADER_AUTHORIZATION, text, size, &rc);
    // A refusal leaves rc at or below zero, so the loop body never runs and no early return is
    // needed.
    for (int i = 0; i < rc; i++) {
        privacypass_credential c{};
        FUZZ_CHECK(privacypass_header_credential(h.get(), static_cast<size_t>(i), &c) == 1);
        bytes written;
        // Each credential is written alone, so the re-parse expects 1 whatever rc was: an input
        // with three credentials makes three separate round trips, each read back at index 0.
        FUZZ_CHECK(privacypass_fuzz::run_output(
                       [&](unsigned char **buf, int *len) {
                           return privacypass_authorization_write(
                               c.token, c.token_len, c.extensions, c.extensions_len, buf, len);
                       },
                       &written) > 0);
        int again = 0;
        const privacypass_test::header_ptr back =
            parse(PRIVACYPASS_HEADER_AUTHORIZATION, reinterpret_cast<const char *>(written.data()),
                  written.size(), &again);
        FUZZ_CHECK(again == 1 || again == TESSERA_ERR_TOO_LARGE);
        privacypass_credential d{};
        if (again == 1) {
            FUZZ_CHECK(privacypass_header_credential(back.get(), 0, &d) == 1);
            FUZZ_CHECK(span(d.token, d.token_len) == span(c.token, c.token_len));
            FUZZ_CHECK(span(d.extensions, d.extensions_len) ==
                       span(c.extensions, c.extensions_len));
            // span() turns null into empty, so only this line tells absent extensions from present
            // but empty ones.
            FUZZ_CHECK((d.extensions == nullptr) == (c.extensions == nullptr));
        }
    }
}

} // namespace

// Each input is tried as both header kinds, whether or not the first parse succeeds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    www(text, size);
    authorization(text, size);
    tessera_clear_thread_error();
    return 0;
}
