// SPDX-License-Identifier: Apache-2.0
// Reading issuer keys from files and from a directory document.
#include "issuer_keys.hpp"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "common/base64url.hpp"
#include "common/key_file.hpp"

namespace chaum_origin {

namespace {

namespace pp = chaum::privacypass;
namespace svc = chaum_service;
using json = nlohmann::json;

// Why a public key of 0x0001 or 0x0005 is no --issuer-private-key.
constexpr std::string_view public_key_refusal =
    "a public key: tokens of 0x0001 and 0x0005 verify only with the issuer's private key (its key "
    "file)";

// The most keys a directory may list.
constexpr std::size_t max_entries = 256;

// Turns one object of token-keys into an accepted key, or sets why and gives nullopt.
// parse_directory calls it only for objects that served_type let through, so a missing or
// non-numeric token-type is reported here and an unserved one never arrives.
std::optional<accepted_key> entry_key(const json &entry, pp::mode mode, std::string &why) {
    const auto type = entry.find("token-type");
    const auto key = entry.find("token-key");
    if (type == entry.end() || !type->is_number_unsigned() || key == entry.end() ||
        !key->is_string()) {
        why = "an entry without token-type or token-key";
        return std::nullopt;
    }
    // An entry without not-before keeps 0, which challenging counts as already passed at any
    // present time.
    std::int64_t not_before = 0;
    const auto nb = entry.find("not-before");
    if (nb != entry.end()) {
        // Only a non-negative JSON integer passes: -5, 1.5 and "100" as a string are each refused,
        // and the entry with them, rather than read as 0.
        if (!nb->is_number_unsigned()) {
            why = "a not-before that is no Unix time";
            return std::nullopt;
        }
        not_before = nb->get<std::int64_t>();
    }
    // get_ref throws on a value of another type, so it relies on the is_string check above.
    const std::optional<std::vector<unsigned char>> der =
        svc::base64url_decode(key->get_ref<const std::string &>());
    if (!der) {
        why = "a token-key that is not base64url";
        return std::nullopt;
    }
    // Narrowing the type to 16 bits loses nothing, because served_type has compared the full
    // number with the two served types before this call.
    return key_of(*der, type->get<std::uint16_t>(), mode, not_before, why);
}

// An issuer's private key belongs on the issuer alone; an origin that is
// handed one refuses it rather than keep a copy.
bool holds_private_key(const svc::key_file &file) {
    // A file that does not read gives false here, so read_key_files goes on to key_of, which reads
    // it again and puts the actual error in why.
    const chaum::result<pp::key> key = pp::key::read(file.pem, file.mode);
    return key && key.value().has_private();
}

// Decides whether a directory entry is passed over silently (false) or handed to entry_key (true).
// The entry must be a JSON object.
bool served_type(const json &entry) {
    const auto type = entry.find("token-type");
    if (type == entry.end() || !type->is_number_unsigned())
        return true; // read, and refused there
    // Compared at 64 bits, before any narrowing: 65538 (0x10002) would become 0x0002 in 16 bits
    // and pass for a served type, but here it is unequal to both.
    const auto value = type->get<std::uint64_t>();
    return value == PRIVACYPASS_TOKEN_TYPE_BLIND_RSA ||
           value == PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA;
}

// The accepted key of |key|, of |type|, |mode| and |not_before|.
std::optional<accepted_key> accepted_of(const pp::key &key, std::uint16_t type, pp::mode mode,
                                        std::int64_t not_before, std::string &why) {
    // Shared by key_of and private_key_of, so both kinds of key get their encoding and id the same
    // way. private_scalar and counts stay empty: private_key_of fills the first, the key book the
    // second.
    chaum::result<chaum::bytes> encoded = key.token_key();
    if (!encoded) {
        why = encoded.error().message;
        return std::nullopt;
    }
    accepted_key out;
    out.type = type;
    out.mode = mode;
    out.not_before = not_before;
    out.token_key = std::move(encoded).value();
    // The raw id is what find compares; the hex form below labels the metric series and the log
    // line.
    out.id = key.id();
    out.id_hex = svc::to_hex(out.id);
    return out;
}

// Why a key file of a publicly verifiable type is no --issuer-private-key:
// an RSA key, or a VOPRF key whose file names no type of its own.
std::string public_type_refusal(const svc::key_file &file) {
    // Reached only for a file whose type is not a private one. If its key reads as a VOPRF key all
    // the same, the type line is what is wrong, so the message names the line to add; otherwise
    // the file is taken at its word and the other flag is named.
    for (const pp::token_type t : {pp::token_type::voprf_p384, pp::token_type::voprf_ristretto255})
        if (pp::key::read_voprf(t, file.pem))
            return "a key of token type " + svc::token_type_label(static_cast<std::uint16_t>(t)) +
                   " in a file of token type " + svc::token_type_label(file.token_type) +
                   " (the default without a token-type line): add the line token-type: " +
                   svc::token_type_label(static_cast<std::uint16_t>(t));
    return "a key of token type " + svc::token_type_label(file.token_type) +
           ", whose tokens verify with the issuer's public key: give that with --issuer-key";
}

// The accepted key of a --issuer-private-key file: the issuer's private key
// of 0x0001 or 0x0005, since only it verifies their tokens.
std::optional<accepted_key> private_key_of(const svc::key_file &file, std::string &why) {
    // The type is checked before the key is read, so a key given with the wrong flag gets a
    // message about the flag and not a parse error.
    if (!svc::is_private_type(file.token_type)) {
        why = public_type_refusal(file);
        return std::nullopt;
    }
    const chaum::result<pp::key> key = svc::token_key_of(file);
    if (!key) {
        why = key.error().message;
        return std::nullopt;
    }
    // A public key of these types can read without error, so the private half is asked for
    // explicitly; without it no token could be verified.
    if (!key.value().has_private()) {
        why = public_key_refusal;
        return std::nullopt;
    }
    chaum::result<chaum::secret_bytes> scalar = key.value().private_scalar();
    if (!scalar) {
        why = scalar.error().message;
        return std::nullopt;
    }
    // The scalar is attached only once the public part is complete, so a failure in accepted_of
    // gives nullopt with its why and never a half-filled key.
    std::optional<accepted_key> out =
        accepted_of(key.value(), file.token_type, file.mode, file.not_before, why);
    if (out)
        out->private_scalar = std::move(scalar).value();
    return out;
}

// A public key others may read is refused as a private key file; |why|
// then says what it is instead of how it may be read. The file is read
// again only for those words: nothing of it is used.
void refused_public_key(const std::string &path, std::string &why) {
    // The caller's why already holds the reason the private read failed. This second read writes
    // its own error elsewhere, so that the first reason survives unless a better one is found
    // below.
    std::string ignored;
    const std::optional<svc::key_file> file =
        svc::read_key_file(path, svc::key_kind::public_key, ignored);
    // why is replaced only when the file reads as a public key file, is of 0x0001 or 0x0005, and
    // its key has no private half. In every other case the first reason stands.
    if (!file || !svc::is_private_type(file->token_type))
        return;
    const chaum::result<pp::key> key = svc::token_key_of(*file);
    if (key && !key.value().has_private())
        why = path + ": " + std::string(public_key_refusal);
}

} // namespace

// id must point to at least as many bytes as a key id has, since memcmp reads that many without a
// length check. If two keys share an id, the earlier in the list is given.
const accepted_key *issuer_keys::find(const unsigned char *id) const {
    for (const accepted_key &k : keys)
        if (std::memcmp(k.id.data(), id, k.id.size()) == 0)
            return &k;
    return nullptr;
}

// One pass keeps two candidates. With not-before 100, 200 and 300, now = 250 gives the key of 200;
// now = 50 gives the key of 100, since none has passed and the earliest stands in. The pointer is
// into keys, so it holds only while this set lives and keys is not changed.
const accepted_key *issuer_keys::challenging(std::uint16_t type, std::int64_t now) const {
    const accepted_key *latest_valid = nullptr;
    const accepted_key *earliest = nullptr;
    for (const accepted_key &k : keys) {
        if (k.type != type)
            continue;
        // A not-before equal to now counts as passed. The comparisons are strict, so of two keys
        // with the same not-before the one listed first is kept.
        if (k.not_before <= now &&
            (latest_valid == nullptr || k.not_before > latest_valid->not_before))
            latest_valid = &k;
        if (earliest == nullptr || k.not_before < earliest->not_before)
            earliest = &k;
    }
    return latest_valid != nullptr ? latest_valid : earliest;
}

std::vector<std::uint16_t> issuer_keys::types() const {
    std::vector<std::uint16_t> out;
    for (const accepted_key &k : keys)
        if (std::find(out.begin(), out.end(), k.type) == out.end())
            out.push_back(k.type);
    // Sorted by number, so the result does not depend on the order in which files or directory
    // entries listed the keys.
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<accepted_key> key_of(chaum::byte_view in, std::uint16_t type, pp::mode mode,
                                   std::int64_t not_before, std::string &why) {
    // Types are refused before the bytes are read: this path holds publicly verifiable keys alone,
    // and 0x0001 and 0x0005 come in through private_key_of.
    if (type != PRIVACYPASS_TOKEN_TYPE_BLIND_RSA &&
        type != PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA) {
        why = "a token type not served";
        return std::nullopt;
    }
    const chaum::result<pp::key> key = pp::key::read(in, mode);
    if (!key) {
        why = key.error().message;
        return std::nullopt;
    }
    return accepted_of(key.value(), type, mode, not_before, why);
}

// All or nothing: the first bad file ends the reading and drops the keys read before it, so the
// caller never takes over part of a set. No paths give an empty list, which is a success.
std::optional<std::vector<accepted_key>> read_key_files(const std::vector<std::string> &paths,
                                                        std::string &why) {
    std::vector<accepted_key> out;
    for (const std::string &path : paths) {
        const std::optional<svc::key_file> file =
            svc::read_key_file(path, svc::key_kind::public_key, why);
        if (!file)
            return std::nullopt;
        // The checks run from the general to the particular: wrong type for this flag, then a
        // private key where a public one belongs, then the reading itself. key stays empty on the
        // first two, and why says which it was.
        std::optional<accepted_key> key;
        if (svc::is_private_type(file->token_type))
            why = "a key of token type " + svc::token_type_label(file->token_type) +
                  ", whose tokens verify only with the issuer's private key: give that with "
                  "--issuer-private-key";
        else if (holds_private_key(*file))
            why = "a private key: an origin needs only the public one (chaum-token public-key)";
        else
            key = key_of(file->pem, file->token_type, file->mode, file->not_before, why);
        if (!key) {
            why = path + ": " + why;
            return std::nullopt;
        }
        out.push_back(std::move(*key));
    }
    return out;
}

std::optional<std::vector<accepted_key>>
read_private_key_files(const std::vector<std::string> &paths, std::string &why) {
    std::vector<accepted_key> out;
    // Works as read_key_files does, stopping at the first bad file, but asks for the private key
    // kind. An empty list of paths is a success here too, which load_files relies on when only
    // public files are given.
    for (const std::string &path : paths) {
        const std::optional<svc::key_file> file =
            svc::read_key_file(path, svc::key_kind::private_key, why);
        if (!file) {
            // The read has failed either way; this only gives why better words where the file
            // turns out to hold a public key.
            refused_public_key(path, why);
            return std::nullopt;
        }
        std::optional<accepted_key> key = private_key_of(*file, why);
        if (!key) {
            why = path + ": " + why;
            return std::nullopt;
        }
        out.push_back(std::move(*key));
    }
    return out;
}

std::optional<std::vector<accepted_key>> parse_directory(std::string_view document, pp::mode mode,
                                                         std::vector<std::string> &skipped,
                                                         std::string &why) {
    // With exceptions turned off, malformed text comes back as a discarded value, which the next
    // line tests, instead of throwing out of this function.
    const json parsed = json::parse(document, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        why = "not a JSON object";
        return std::nullopt;
    }
    const auto list = parsed.find("token-keys");
    // The size is checked before any key is decoded, which bounds the work one document can cause.
    // 256 entries pass; 257 refuse the whole document, not just the surplus.
    if (list == parsed.end() || !list->is_array() || list->size() > max_entries) {
        why = "no token-keys list, or one of more than 256 keys";
        return std::nullopt;
    }
    std::vector<accepted_key> out;
    for (const json &entry : *list) {
        // Entries that are no object or of another type are left out without a word in skipped, so
        // that list names only keys that were meant to be used and could not be.
        if (!entry.is_object() || !served_type(entry))
            continue;
        // Kept apart from why: a bad entry costs only itself, and why is set only when the whole
        // document fails.
        std::string problem;
        std::optional<accepted_key> key = entry_key(entry, mode, problem);
        if (key)
            out.push_back(std::move(*key));
        else
            skipped.push_back(problem);
    }
    // An empty result is an error, so a caller never receives a success that would replace its
    // keys with none.
    if (out.empty()) {
        why = "no key of token type 0x0002 or 0xDA7A that reads";
        return std::nullopt;
    }
    return out;
}

} // namespace chaum_origin
