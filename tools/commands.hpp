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

#include "batch.hpp"
#include "files.hpp"
#include "hex.hpp"
#include "keys.hpp"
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

// --scheme, and --info or --info-hex for the schemes that take metadata.
// Where a file names its scheme and metadata, they are optional.
struct scheme_options {
    std::string name{default_scheme};
    std::string info;
    std::string info_hex;
    bool given = false;
    bool info_given = false;
};
void add_scheme_options(CLI::App *app, scheme_options &options);

// --base64, --force, --threads, and --quiet and --verbose for batches.
void add_format_option(CLI::App *app, record_format &format);
void add_force_option(CLI::App *app, bool &force);
void add_threads_option(CLI::App *app, unsigned &threads, const char *what);
void add_verbosity_options(CLI::App *app, verbosity &how);

// Metadata as a message names it: the text in quotes when it is printable,
// else hex.
std::string shown_metadata(byte_view info);

// The metadata the options give, or status::usage.
status metadata_of(const scheme_options &options, const scheme &chosen, bytes &info);

// The scheme and metadata a command works under.
struct scheme_choice {
    const scheme *chosen = nullptr;
    bytes info;
    // Whether a file's header named them.
    bool from_file = false;
};

// The choice the options make alone (--scheme or the default).
status choose_scheme(const scheme_options &options, scheme_choice &out);

// The choice for the file |path| with |header| (none for a file without
// one): the header's, refused (65) where the options say otherwise; without
// a header, the options', which must then name the scheme.
status scheme_of_file(const std::string &path, const std::optional<chaum::records::header> &header,
                      const scheme_options &options, scheme_choice &out);

// Refuses (65) a file made for another key than |id|.
status check_key_of(const std::string &path, byte_view made_for, byte_view id);

// The header of a file of |what| made under |choice| for the key |id|.
chaum::records::header header_of(chaum::records::kind what, const scheme_choice &choice,
                                 byte_view id);

// Reads the key file |path| (a private key when |need_private|) and binds it
// to |choice|; |id| becomes the key's id.
status load_bound_key(const std::string &path, bool need_private, const scheme_choice &choice,
                      std::unique_ptr<bound_key> &out, bytes &id);

// What sign, verify and redeem start from: the file of |kind| records, the
// scheme it names (or the options do), and the key bound to it.
struct batch_inputs {
    scheme_choice choice;
    std::unique_ptr<bound_key> key;
    bytes key_id;
    std::vector<bytes> records;
};
status load_batch(const std::string &key_path, bool need_private, const scheme_options &options,
                  const std::string &in, chaum::records::kind kind, record_format format,
                  batch_inputs &out);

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

// The exit status of a store's code.
status store_status(int code);

// Prints the store failure |code| at |location| (its password hidden) with
// the back end's |detail| and, where one helps, what to do; returns its
// status.
status report_store_failure(const std::string &location, int code, const std::string &detail);

} // namespace chaum_token

#endif
