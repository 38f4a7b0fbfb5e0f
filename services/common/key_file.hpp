// SPDX-License-Identifier: Apache-2.0
// The daemons' key files: one PEM key (an issuer's private token key, or the
// public key an origin accepts tokens of), after optional attribute lines
// that say how the key serves:
//
//   token-type: 0xDA7A                (2 or 0x0002, 0xDA7A, 1 or 0x0001, 5 or
//                                      0x0005; default 0x0002)
//   mode: psszero                     (pss or psszero; default pss; the
//                                      types 0x0001 and 0x0005 have none)
//   not-before: 2026-01-01T00:00:00Z  (UTC, or Unix seconds; default the
//                                      file's modification time)
//   -----BEGIN PRIVATE KEY-----
//   ...
//
// Blank lines and lines starting with '#' are skipped; any other line before
// the PEM block is refused, so that a misspelt attribute is not ignored. PEM
// allows text before its block, so the file still reads as a key elsewhere
// (openssl pkey -in FILE). A key of 0x0001 or 0x0005 is the module's text
// block (-----BEGIN PRIVACYPASS VOPRF P384 PRIVATE KEY-----, and so on).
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

// parse_key_file reads the text of a key file once it is read: its
// attributes and PEM text (path left empty), not-before |not_before| unless
// a line names one. nullopt with |why| for no PEM block or a line it does not
// know.
std::optional<key_file> parse_key_file(std::string_view text, std::int64_t not_before,
                                       std::string &why);

// What a key file holds, which decides who besides its owner may read it.
enum class key_kind { private_key, public_key };

// Keys that cannot be planted: a key file, and the folder it is read from,
// must belong to this process's user or root, and no one else may write
// them (no group or other write bit, a sticky folder included: others can
// add files to it); a private key must not be readable by others (no other
// bits; its group may read it, as a service's group reads root's keys). The
// checks are made on the opened descriptors, not on the paths, so that a
// file swapped in between is not read. A refusal names the mode in octal,
// as ssh's does: "mode 0644: a private key others can read (chmod o-rwx)".

// read_key_file reads the key file at |path|, checked for |kind|: its
// attributes and PEM text, not the key itself. The folder it is in is
// checked too, except that a sticky folder (/tmp) may be writable by others:
// there only the file's owner can replace it, and a symbolic link in it is
// not followed. nullopt with |why|, after the path of the file or folder it
// is about, for a file or folder refused, a file that cannot be read, is
// larger than max_key_file_bytes, has no PEM block or a line it does not
// know.
std::optional<key_file> read_key_file(const std::string &path, key_kind kind, std::string &why);

// read_key_folder reads the regular files named *.pem in |folder| (not
// those whose names start with '.'), in name order, each checked for |kind|,
// after the folder itself; each file's path is |folder|/NAME. nullopt with
// |why|, after the path of the folder or file, when the folder or any of its
// files is refused or does not read.
std::optional<std::vector<key_file>> read_key_folder(const std::string &folder, key_kind kind,
                                                     std::string &why);

// token_key_of reads the token key of |file| as its token type has it: an
// RSA key in the file's mode, or a VOPRF key's text block.
chaum::result<chaum::privacypass::key> token_key_of(const key_file &file);

// parse_token_type reads 2, 0x0002, 0xDA7A (any case) or 55930: the
// publicly verifiable token types. nullopt for anything else.
std::optional<std::uint16_t> parse_token_type(std::string_view text);

// parse_key_token_type reads those and 1, 0x0001, 5 or 0x0005: every token
// type a key file may name. nullopt for anything else.
std::optional<std::uint16_t> parse_key_token_type(std::string_view text);

// is_private_type tells whether tokens of |type| verify only with the
// issuer's private key (0x0001, 0x0005).
bool is_private_type(std::uint16_t type);

// token_type_label gives "0x0001", "0x0002", "0x0005" or "0xda7a", the
// types' label in metrics and log lines.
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
