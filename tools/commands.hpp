// SPDX-License-Identifier: Apache-2.0
// chaum-token's subcommands, one file each, and the options they share.
#ifndef CHAUM_TOKEN_COMMANDS_HPP
#define CHAUM_TOKEN_COMMANDS_HPP

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <chaum/records.hpp>
#include <chaum/store.h>

#include "authorization.hpp"
#include "batch.hpp"
#include "files.hpp"
#include "hex.hpp"
#include "keys.hpp"
#include "raw_messages.hpp"
#include "record_files.hpp"
#include "state_file.hpp"
#include "status.hpp"
#include "summary.hpp"

namespace chaum_token {

// A subcommand: its part of the command line, and what runs when it is
// chosen (after the command line has been read).
struct command {
    CLI::App *app;
    std::function<status()> run;
};

command add_keygen(CLI::App &program);
command add_public_key(CLI::App &program);
command add_key_id(CLI::App &program);
command add_request(CLI::App &program);
command add_sign(CLI::App &program);
command add_finalize(CLI::App &program);
command add_verify(CLI::App &program);
command add_redeem(CLI::App &program);
command add_retire(CLI::App &program);
command add_store(CLI::App &program);
command add_challenge(CLI::App &program);
command add_fetch(CLI::App &program);

// --scheme, and --info or --info-hex for the schemes that take metadata, or
// --extensions-hex for Privacy Pass's type 0xDA7A. Where a file names its
// scheme and metadata, they are optional.
struct scheme_options {
    std::string name{default_scheme};
    std::string info;
    std::string info_hex;
    std::string extensions_hex;
    bool given = false;
    // Any of --info, --info-hex and --extensions-hex.
    bool info_given = false;
    bool extensions_given = false;
    // The scheme when neither --scheme nor a file names one: the one of a
    // --challenge's token type.
    std::string implied;
};
void add_scheme_options(CLI::App *app, scheme_options &options);

// --extensions-hex's help, with an Extensions list that works: one
// extension, of type 0x0001, of 8 bytes (the time 2025-01-01T00:00:00Z).
inline constexpr const char *extensions_help =
    "Privacy Pass type 0xDA7A: the serialized Extensions list, hex; e.g. "
    "000c000100080000000067748580: one extension, of type 0x0001, of 8 bytes";

// --scheme alone, for the commands that need a scheme's key form, key id or
// key rules; |what| says which. |privacypass_only| takes the Privacy Pass
// schemes alone.
void add_scheme_option(CLI::App *app, scheme_options &options, const char *what,
                       bool privacypass_only = false);

// --challenge: the WWW-Authenticate value an origin sent, whose PrivateToken
// challenges a Privacy Pass request answers and its tokens are checked
// against; @FILE reads it from a file.
struct challenge_option {
    std::string value;
    bool given = false;
};
enum class challenge_use { request, tokens };
void add_challenge_option(CLI::App *app, challenge_option &option, challenge_use use);

// The PrivateToken challenges of the option's value, none when it is not
// given (65 when it holds none, or is not a WWW-Authenticate value). Without
// --scheme, the first challenge's token type implies the scheme.
status read_challenges(const challenge_option &option, scheme_options &options,
                       std::vector<challenge_entry> &out);

// The file the option's value names after its '@', or "" for a value given
// in place: an input that no output may replace.
std::string challenge_file(const challenge_option &option);

// Keeps the challenges of |chosen|'s token type. A scheme that answers no
// challenges refuses --challenge (64); a Privacy Pass scheme needs one when
// |needed| (64), and one of its token type (65).
status challenges_for(const challenge_option &option, const scheme &chosen, bool needed,
                      std::vector<challenge_entry> &challenges);

// --base64, --force, --threads, and --quiet and --verbose for batches.
void add_format_option(CLI::App *app, record_format &format);
// --format records|raw of request and sign: the tool's record file, or one
// raw message (raw_messages.hpp), |what| ("the TokenRequest").
void add_form_option(CLI::App *app, std::string &form, const char *what);
void add_force_option(CLI::App *app, bool &force);
void add_threads_option(CLI::App *app, unsigned &threads, const char *what);
void add_verbosity_options(CLI::App *app, verbosity &how);

// Metadata as a message names it: the text in quotes when it is printable,
// else hex.
std::string shown_metadata(byte_view info);

// The metadata the options give, or status::usage.
status metadata_of(const scheme_options &options, const scheme &chosen, bytes &info);

// The scheme and metadata a command works under, and the challenges its
// Privacy Pass tokens answer.
struct scheme_choice {
    const scheme *chosen = nullptr;
    bytes info;
    // Whether a file's header named them.
    bool from_file = false;
    std::vector<challenge_entry> challenges;
};

// The option that gives a scheme's metadata: --info or --extensions-hex.
const char *metadata_option(const scheme &chosen);

// The choice the options make alone (--scheme or the default).
status choose_scheme(const scheme_options &options, scheme_choice &out);

// The choice for the file |path| with |header| (none for a file without
// one): the header's, refused (65) where the options say otherwise; without
// a header, the options', which must then name the scheme.
status scheme_of_file(const std::string &path, const std::optional<chaum::records::header> &header,
                      const scheme_options &options, scheme_choice &out);

// Refuses (65) the file |path| made for another key than |id|, the key of
// the file |key_path|: "PATH: made for key X, not the key of KEY_PATH (Y)".
status check_key_of(const std::string &path, byte_view made_for, const std::string &key_path,
                    byte_view id);

// The header of a file of |what| made under |choice| for the key |id|.
chaum::records::header header_of(chaum::records::kind what, const scheme_choice &choice,
                                 byte_view id);

// What a command needs of a key file: the public key alone, as a client
// (request, finalize), which is warned of a private key given to it; the
// same for verify (token_check), and either part for redeem (public_part),
// but the private key under a scheme whose tokens verify only with it; the
// private key, as the issuer; either part, for what any key tells (any).
enum class key_need { client, token_check, public_part, private_key, any };

// Reads the key file |path| as |need| says and binds it to |choice|; |id|
// becomes the key's id in the scheme's files and store. A key of a form of
// its own is read by the scheme alone. Refuses (65) challenges of which none
// names the key.
status load_bound_key(const std::string &path, key_need need, const scheme_choice &choice,
                      std::unique_ptr<bound_key> &out, bytes &id);

// Takes the scheme the key file |path| names in its lines (named_scheme)
// into |options|: refused (65) when --scheme names another. With |required|
// a file that names none needs --scheme (64), rather than a guess between
// the project's key id and a token key id.
status scheme_of_key_file(const std::string &path, scheme_options &options, bool required);

// The key file |path| bound to the scheme the options name (no metadata, no
// challenges), for the commands that need its key form or key id.
status load_plain_key(const std::string &path, const scheme_options &options,
                      std::unique_ptr<bound_key> &out);

// What sign, verify and redeem start from: the file of |kind| records (for
// tokens also lines of Authorization values), the scheme it names (or the
// options or the challenge do), and the key bound to it.
struct batch_inputs {
    scheme_choice choice;
    std::unique_ptr<bound_key> key;
    bytes key_id;
    std::vector<bytes> records;
};
// With |raw|, |in| is one raw request (--format raw): the scheme is then
// --scheme's, else the key file's lines', else the request's token type's.
struct batch_source {
    std::string key_path;
    key_need need = key_need::public_part;
    std::string in;
    chaum::records::kind kind = chaum::records::kind::tokens;
    record_format format;
    bool raw = false;
};
status load_batch(const batch_source &source, scheme_options options,
                  const challenge_option &challenge, batch_inputs &out);

// --store, and --allow-insecure-transport, for the commands on a store.
struct store_options {
    std::string location;
    bool allow_insecure_transport = false;
};
void add_store_options(CLI::App *app, store_options &options);

// The flags of chaum_store_open for |mode| (CHAUM_STORE_OPEN_*) and the
// options.
int store_open_flags(const store_options &options, int mode);

// Opens the store of |options| in |mode|, reporting a failure with the
// location's password hidden. A durability of 0 keeps the location's own.
status open_store(const store_options &options, int mode, int durability, chaum_store *&out);

// The SQLite file of |options|' location without its options, or "" for a
// PostgreSQL URL: an input that no output may replace.
std::string store_file(const store_options &options);

// The exit status of a store's code.
status store_status(int code);

// Prints the store failure |code| at |location| (its password hidden) with
// the back end's |detail| and, where one helps, what to do; returns its
// status.
status report_store_failure(const std::string &location, int code, const std::string &detail);

} // namespace chaum_token

#endif
