// SPDX-License-Identifier: Apache-2.0
// The attester file: JSON read member by member, every value checked, the
// secrets wiped from the parsed document before it is released.
#include "attesters.hpp"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include <algorithm>

#include "common/base64url.hpp"
#include "config_file.hpp"
#include "json_members.hpp"
#include "text_codes.hpp"

namespace chaum_issuer {

namespace {

using json = nlohmann::json;

// Wipes the text of every hmac-secret in |document| before it goes.
struct secret_wiper {
    // Must not outlive the document it refers to, so it is declared after it and destroyed before
    // it.
    json &document;
    ~secret_wiper() {
        // find gives end() on a value that is not an object, so this also copes with a document
        // that failed to parse. The destructor checks each type itself because it runs on error
        // returns too, when the contents may have any shape.
        const auto list = document.find("attesters");
        if (list == document.end() || !list->is_array())
            return;
        for (json &entry : *list) {
            if (!entry.is_object())
                continue;
            const auto secret = entry.find("hmac-secret");
            if (secret != entry.end() && secret->is_string()) {
                // A reference to the string stored in the document, not a copy, so that the
                // cleansing overwrites the text where it lies.
                std::string &text = secret->get_ref<std::string &>();
                OPENSSL_cleanse(text.data(), text.size());
            }
        }
    }
};

// A whole number of |object|'s member |key| from 1 to |max|; |out| keeps its
// value when the member is absent.
template <typename Number>
bool read_count(const json &object, const char *key, std::uint64_t max, Number &out,
                std::string &why) {
    // The caller's max must fit in Number, since the value is cast to it after the range check.
    const auto at = object.find(key);
    if (at == object.end())
        return true;
    // The type is tested before the value is read. -1, 1.5, 1.0 and "5" are not unsigned numbers
    // to the parser, so they are refused, as is 0; a count that reads as 0 later was therefore
    // never given.
    if (!at->is_number_unsigned() || at->get<std::uint64_t>() < 1 ||
        at->get<std::uint64_t>() > max) {
        why = std::string(key) + " must be a whole number from 1 to " + std::to_string(max);
        return false;
    }
    out = static_cast<Number>(at->get<std::uint64_t>());
    return true;
}

bool read_quota(const json &value, quota_rule &out, std::string &why) {
    constexpr std::uint64_t max_tokens = std::uint64_t{1} << 53;
    if (!value.is_object()) {
        why = "quota must be an object";
        return false;
    }
    // An unknown member is an error, so a misspelt limit is reported instead of being silently
    // left out.
    if (!only_members(value, {"window-seconds", "tokens", "tokens-per-client", "clients"}, why))
        return false;
    if (!read_count(value, "window-seconds", max_quota_window_seconds, out.window_seconds, why) ||
        !read_count(value, "tokens", max_tokens, out.tokens, why) ||
        !read_count(value, "tokens-per-client", max_tokens, out.tokens_per_client, why) ||
        !read_count(value, "clients", max_quota_clients, out.clients, why))
        return false;
    // read_count refuses 0, so 0 here means the member is absent: {"tokens": 100} alone fails at
    // this point.
    if (out.window_seconds == 0) {
        why = "a quota needs window-seconds";
        return false;
    }
    // One limit is enough, and the other stays 0. clients does not count as a limit, so a window
    // with clients alone is refused.
    if (out.tokens == 0 && out.tokens_per_client == 0) {
        why = "a quota needs tokens, tokens-per-client or both";
        return false;
    }
    return true;
}

// Fills the proof kind together with its digest or secret. On failure out may be partly filled,
// and the caller must drop it.
bool read_proof(const json &entry, attester &out, std::string &why) {
    const auto certificate = entry.find("certificate-sha256");
    const auto secret = entry.find("hmac-secret");
    // The two sides are equal when both members are absent or both are present, so one comparison
    // refuses both cases.
    if ((certificate == entry.end()) == (secret == entry.end())) {
        why = "needs exactly one of certificate-sha256 and hmac-secret";
        return false;
    }
    if (certificate != entry.end()) {
        const std::optional<certificate_digest> digest =
            certificate->is_string() ? parse_hex_digest(certificate->get_ref<const std::string &>())
                                     : std::nullopt;
        if (!digest) {
            why = "certificate-sha256 must be 64 hex digits (colons allowed)";
            return false;
        }
        out.proof = attester_proof::certificate;
        out.certificate_sha256 = *digest;
        return true;
    }
    std::optional<std::vector<unsigned char>> key;
    if (secret->is_string())
        key = chaum_service::base64url_decode(secret->get_ref<const std::string &>());
    // Stays false for a secret that is not a string, does not decode or has a length out of range;
    // all three get the same message, which does not quote the secret.
    const bool fits =
        key && key->size() >= min_hmac_secret_bytes && key->size() <= max_hmac_secret_bytes;
    if (key)
        out.hmac_secret.assign(key->begin(), key->end());
    // Wipes the decoded copy before fits is acted on, so the accepting and the refusing path both
    // leave it overwritten. The empty case is skipped as there is nothing to wipe.
    if (key && !key->empty())
        OPENSSL_cleanse(key->data(), key->size());
    if (!fits) {
        why = "hmac-secret must be base64url of " + std::to_string(min_hmac_secret_bytes) + " to " +
              std::to_string(max_hmac_secret_bytes) + " bytes";
        return false;
    }
    out.proof = attester_proof::hmac;
    return true;
}

// Messages set here do not say which attester is meant; parse_attesters puts its number in front.
bool read_attester(const json &entry, attester &out, std::string &why) {
    if (!entry.is_object()) {
        why = "not an object";
        return false;
    }
    if (!only_members(entry, {"name", "certificate-sha256", "hmac-secret", "quota"}, why))
        return false;
    const auto name = entry.find("name");
    if (name == entry.end() || !name->is_string() ||
        !valid_attester_name(name->get_ref<const std::string &>())) {
        why = "name must be 1 to " + std::to_string(max_attester_name_bytes) +
              " characters of a-z, 0-9, _ and -";
        return false;
    }
    out.name = name->get<std::string>();
    if (!read_proof(entry, out, why))
        return false;
    const auto quota = entry.find("quota");
    // The quota is optional: without one, out.quota keeps its initial value and the attester is
    // accepted.
    return quota == entry.end() || read_quota(*quota, out.quota, why);
}

} // namespace

// Upper case, spaces and dots are refused. The name also becomes a metric label in
// attester_metrics.
bool valid_attester_name(std::string_view name) {
    return !name.empty() && name.size() <= max_attester_name_bytes &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-") ==
               std::string_view::npos;
}

// The pointer leads into the attesters vector, so it holds only while the set lives and the vector
// is not changed.
const attester *attester_set::named(std::string_view name) const {
    for (const attester &a : attesters)
        if (a.name == name)
            return &a;
    return nullptr;
}

const attester *attester_set::of_certificate(const certificate_digest &digest) const {
    // The proof kind is compared too, because read_proof does not fill certificate_sha256 for an
    // HMAC attester, and that unset digest must not match.
    for (const attester &a : attesters)
        if (a.proof == attester_proof::certificate && a.certificate_sha256 == digest)
            return &a;
    return nullptr;
}

std::optional<certificate_digest> parse_hex_digest(std::string_view text) {
    certificate_digest out{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // One colon may stand before each byte but the first, so "ab:cd" and "abcd" start the same
        // way. A leading or doubled colon is left in place and fails as a hex digit.
        if (i > 0 && at < text.size() && text[at] == ':')
            ++at;
        if (at + 2 > text.size())
            return std::nullopt;
        const int high = hex_digit(text[at]);
        const int low = hex_digit(text[at + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // The first digit is the high half: "ab" gives 10 << 4 | 11 = 171.
        out[i] = static_cast<unsigned char>(high << 4 | low);
        at += 2;
    }
    // Text left over after the last byte, even a single colon, makes the whole digest invalid.
    if (at != text.size())
        return std::nullopt;
    return out;
}

std::optional<attester_set> parse_attesters(std::string_view text, std::string &why) {
    // The last argument turns exceptions off: bad JSON gives a discarded value, which is tested
    // below.
    json document = json::parse(text.begin(), text.end(), nullptr, false);
    // Declared right after the document so that it runs before the document is freed, on every
    // return from here on.
    const secret_wiper wipe{document};
    if (document.is_discarded() || !document.is_object()) {
        why = "not a JSON object";
        return std::nullopt;
    }
    if (!only_members(document, {"attesters"}, why))
        return std::nullopt;
    const auto list = document.find("attesters");
    if (list == document.end() || !list->is_array() || list->empty()) {
        why = "attesters must be a list of at least one attester";
        return std::nullopt;
    }
    attester_set out;
    // One bad entry refuses the whole file; no partial set is returned. Entries are numbered from
    // 1 in messages, so the entry at index 0 is "attester 1".
    for (std::size_t i = 0; i < list->size(); ++i) {
        attester one;
        if (!read_attester((*list)[i], one, why)) {
            why = "attester " + std::to_string(i + 1) + ": " + why;
            return std::nullopt;
        }
        // Compares with the entries accepted so far, so the later of two equal names is the one
        // reported.
        if (out.named(one.name) != nullptr) {
            why = "attester " + std::to_string(i + 1) + ": the name " + one.name + " is taken";
            return std::nullopt;
        }
        // Two attesters with one certificate would be ambiguous, since of_certificate returns the
        // first match.
        if (one.proof == attester_proof::certificate &&
            out.of_certificate(one.certificate_sha256)) {
            why = "attester " + std::to_string(i + 1) + ": the certificate of another attester";
            return std::nullopt;
        }
        out.attesters.push_back(std::move(one));
    }
    return out;
}

std::shared_ptr<const attester_set> load_attesters(const std::string &path, std::string &why) {
    const std::optional<chaum::secret_string> text =
        read_config_file(path, file_secrecy::secret, why);
    if (!text)
        return nullptr;
    std::optional<attester_set> set = parse_attesters(*text, why);
    if (!set) {
        // Puts the path in front of the message, as in "<path>: attester 2: not an object".
        why = path + ": " + why;
        return nullptr;
    }
    // The set is const from here on, so threads can share it without a lock, and a reload builds a
    // new set instead of changing this one.
    return std::make_shared<const attester_set>(std::move(*set));
}

} // namespace chaum_issuer
