// SPDX-License-Identifier: Apache-2.0
// The daemons' key files: one PEM key (an issuer's private token key, or the
// public key an origin accepts tokens of), after optional attribute lines
// that say how the key serves:
//
//   token-type: 0xDA7A                (2 or 0x0002, 0xDA7A; default 0x0002)
//   mode: psszero                     (pss or psszero; default pss)
//   not-before: 2026-01-01T00:00:00Z  (UTC, or Unix seconds; default the
//                                      file's modification time)
//   -----BEGIN PRIVATE KEY-----
//   ...
//
// Blank lines and lines starting with '#' are skipped; any other line before
// the PEM block is refused, so that a misspelt attribute is not ignored. PEM
// allows text before its block, so the file still reads as a key elsewhere
// (openssl pkey -in FILE).
#ifndef CHAUM_SERVICE_KEY_FILE_HPP
#define CHAUM_SERVICE_KEY_FILE_HPP

#include <chaum/privacypass.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chaum_service {

// The largest key file read, in bytes.
inline constexpr std::size_t max_key_file_bytes = 64 * 1024;

struct key_file {
    std::string path;
    std::uint16_t token_type = PRIVACYPASS_TOKEN_TYPE_BLIND_RSA;
    chaum::privacypass::mode mode = chaum::privacypass::mode::pss;
    std::int64_t not_before = 0; // Unix seconds
    chaum::secret_bytes pem;     // the PEM block and what follows it
};

// read_key_file reads the key file at |path|: its attributes and PEM text,
// not the key itself. nullopt with |why| for a file that cannot be read, is
// larger than max_key_file_bytes, has no PEM block or a line it does not
// know.
std::optional<key_file> read_key_file(const std::string &path, std::string &why);

// key_files_in gives the paths of the regular files named *.pem in |folder|,
// sorted; nullopt with |why| when the folder cannot be read.
std::optional<std::vector<std::string>> key_files_in(const std::string &folder, std::string &why);

// parse_token_type reads 2, 0x0002, 0xDA7A (any case) or 55930: the token
// types the daemons serve. nullopt for anything else.
std::optional<std::uint16_t> parse_token_type(std::string_view text);

// token_type_label gives "0x0002" or "0xda7a", the types' label in metrics
// and log lines.
std::string token_type_label(std::uint16_t type);

// append_key appends " TYPE:ID" to a log line, the key's type label and the
// first 16 hex digits of its token key id |id_hex|.
void append_key(std::string &line, std::uint16_t type, std::string_view id_hex);

// parse_mode reads pss or psszero.
std::optional<chaum::privacypass::mode> parse_mode(std::string_view text);

// parse_time reads Unix seconds or a UTC time YYYY-MM-DDTHH:MM:SSZ.
std::optional<std::int64_t> parse_time(std::string_view text);

} // namespace chaum_service

#endif
