// SPDX-License-Identifier: Apache-2.0
// Reading the issuer's key files into one checked set.
#include "key_set.hpp"

#include <iterator>
#include <map>

#include "common/base64url.hpp"

namespace chaum_issuer {

namespace {

namespace pp = chaum::privacypass;
namespace svc = chaum_service;

// The key files of every source, the folders' files in name order after
// the files named one by one.
std::optional<std::vector<svc::key_file>> files_of(const key_sources &sources, std::string &why) {
    std::vector<svc::key_file> files;
    // The first file that fails ends the whole read, and what was read before it is dropped, so no
    // partial set comes out.
    for (const std::string &path : sources.files) {
        std::optional<svc::key_file> file =
            svc::read_key_file(path, svc::key_kind::private_key, why);
        if (!file)
            return std::nullopt;
        files.push_back(std::move(*file));
    }
    for (const std::string &folder : sources.folders) {
        std::optional<std::vector<svc::key_file>> found =
            svc::read_key_folder(folder, svc::key_kind::private_key, why);
        if (!found)
            return std::nullopt;
        std::move(found->begin(), found->end(), std::back_inserter(files));
    }
    // Reached when no source is named, and also when the folders named yield no files; without
    // this check the issuer would go on with an empty directory.
    if (files.empty()) {
        why = "no key files";
        return std::nullopt;
    }
    return files;
}

// Turns one key file into the entry the directory, the lookups and the counters use. It takes
// |file| by value because the entry ends up owning it.
std::optional<issuer_key> read_key(svc::key_file file, std::string &why) {
    const chaum::result<pp::key> key = svc::token_key_of(file);
    // Two failures share this branch: the text does not parse, which carries its own error
    // message, or it parses but holds no private half, which an issuer could not sign with.
    if (!key || !key.value().has_private()) {
        why = file.path + ": " + (key ? "not a private key" : key.error().message);
        return std::nullopt;
    }
    const chaum::result<chaum::bytes> token_key = key.value().token_key();
    if (!token_key) {
        why = file.path + ": " + token_key.error().message;
        return std::nullopt;
    }
    issuer_key out;
    out.id = key.value().id();
    out.id_hex = svc::to_hex(out.id);
    out.token_key = svc::base64url_encode(token_key.value());
    // Moved last, since the error messages above still need file.path.
    out.file = std::move(file);
    return out;
}

// Checks that an issuer of each type takes the set's keys of that type: no
// two share a truncated key id, and each makes a signing context.
bool check_issuable(const std::vector<issuer_key> &keys, std::string &why) {
    // One issuer per token type, made when the first key of that type comes up. They serve only as
    // a test of the set and are dropped on return.
    std::map<std::uint16_t, pp::issuer> issuers;
    for (const issuer_key &k : keys) {
        auto at = issuers.find(k.file.token_type);
        if (at == issuers.end()) {
            chaum::result<pp::issuer> made =
                pp::issuer::create(static_cast<pp::token_type>(k.file.token_type));
            if (!made) {
                why = made.error().message;
                return false;
            }
            at = issuers.emplace(k.file.token_type, std::move(made).value()).first;
        }
        // Parsed again from the file's text, because issuer_key keeps that text and not the parsed
        // key.
        const chaum::result<pp::key> key = svc::token_key_of(k.file);
        // A key that fails to parse takes its error into the same result type, so a single check
        // below handles both failures.
        const chaum::result<void> added =
            key ? at->second.add_key(key.value()) : chaum::result<void>(key.error());
        if (!added) {
            why = k.file.path + ": " + added.error().message;
            return false;
        }
    }
    return true;
}

} // namespace

bool key_set::serves(std::uint16_t type) const {
    for (const issuer_key &k : keys)
        if (k.file.token_type == type)
            return true;
    return false;
}

// Compares only the last byte of the id: an id ending in 0x3f is found by 0x3f. The first match is
// the sole one, because load_key_set refuses two such keys of one type; keys of different types
// may share the byte, hence the test on |type|. The pointer leads into |keys| and is valid only
// while the set lives unchanged.
const issuer_key *key_set::find(std::uint16_t type, unsigned char truncated_id) const {
    for (const issuer_key &k : keys)
        if (k.file.token_type == type && k.id.back() == truncated_id)
            return &k;
    return nullptr;
}

std::shared_ptr<const key_set>
load_key_set(const key_sources &sources, svc::metrics::counter_family &issued, std::string &why) {
    std::optional<std::vector<svc::key_file>> files = files_of(sources, why);
    if (!files)
        return nullptr;
    auto set = std::make_shared<key_set>();
    for (svc::key_file &file : *files) {
        std::optional<issuer_key> key = read_key(std::move(file), why);
        if (!key)
            return nullptr;
        set->keys.push_back(std::move(*key));
    }
    // Runs on the complete set, since a clash of truncated ids shows only between keys.
    if (!check_issuable(set->keys, why))
        return nullptr;
    // Counters are attached only after every check has passed, so a refused set never touches
    // |issued|.
    for (issuer_key &k : set->keys)
        k.issued = &issued.with({k.id_hex, svc::token_type_label(k.file.token_type)});
    return set;
}

} // namespace chaum_issuer
