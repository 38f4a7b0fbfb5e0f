// chaum-token's subcommands, one file each, and the options they share.
#ifndef CHAUM_TOKEN_COMMANDS_HPP
#define CHAUM_TOKEN_COMMANDS_HPP

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <chaum/store.h>

#include "io.hpp"
#include "scheme.hpp"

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
struct scheme_options {
    std::string name = "chaum";
    std::string info;
    std::string info_hex;
    bool given = false;
};
void add_scheme_options(CLI::App *app, scheme_options &options);

// --base64, and --quiet for the commands that run batches.
void add_format_option(CLI::App *app, record_format &format);
void add_quiet_option(CLI::App *app, bool &quiet);

// The metadata the options give, or status::usage.
status metadata_of(const scheme_options &options, const scheme &chosen, bytes &info);

// Reads the key file |path| (a private key when |need_private|) and binds it
// to the chosen scheme; |id| becomes the key's id.
status load_bound_key(const std::string &path, bool need_private, const scheme_options &options,
                      std::unique_ptr<bound_key> &out, bytes &id);

// What sign, verify and redeem start from: the bound key and its id, and
// the records of the file |in|.
struct batch_inputs {
    std::unique_ptr<bound_key> key;
    bytes key_id;
    std::vector<bytes> records;
};
status load_batch(const std::string &key_path, bool need_private, const scheme_options &options,
                  const std::string &in, record_format format, batch_inputs &out);

// The status and message of one refused record, printed; the worst so far.
status report_record(status so_far, const std::string &path, std::size_t index, const verdict &v);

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

// The spent-token check of `redeem`, for a batch: verifies |tokens| on
// |threads| threads (0: all cores) and records the valid ones in |store| in
// chunks of at most redeem_chunk tokens while the later ones are verified. One verdict per token:
// ok (accepted), spent, invalid or data. A store failure stops the batch and is returned as
// |store_code|; the tokens from |decided| on are then undecided.
struct redemption {
    std::vector<verdict> verdicts;
    std::size_t decided = 0;
    int store_code = 1;
};
// The most tokens `redeem` records in one transaction or statement of the
// store.
inline constexpr std::size_t redeem_chunk = 2048;
redemption redeem_tokens(const bound_key &key, byte_view key_id, chaum_store *store,
                         const std::vector<bytes> &tokens, unsigned threads, bool quiet);

// The issuer's side of `sign` for a batch: one response or verdict per
// request, on |threads| threads (0: all cores).
void sign_requests(const bound_key &key, const std::vector<bytes> &requests, unsigned threads,
                   bool quiet, std::vector<bytes> &responses, std::vector<verdict> &verdicts);

} // namespace chaum_token

#endif
