// chaum-token's shared I/O: exit statuses and error lines, whole files in
// and out (atomically), records, base64url and hex, key files, state files,
// and work spread over all cores with a progress bar.
#ifndef CHAUM_TOKEN_IO_HPP
#define CHAUM_TOKEN_IO_HPP

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include <chaum/tessera.hpp>

#include "owners.hpp"

namespace chaum_token {

using chaum::byte_view;
using chaum::bytes;
using chaum::secret_bytes;

// Exit statuses; a batch exits with the largest of its records'.
enum class status : int {
    ok = 0,
    invalid = 1,      // well formed but not valid
    spent = 2,        // valid, and already spent
    usage = 64,       // a wrong command line
    data = 65,        // unreadable or malformed input
    no_input = 66,    // no store at the location given
    unavailable = 69, // the store cannot be reached, or is busy
    software = 70,    // an internal failure
    io_error = 74,    // the store's storage failed: a full disk, an I/O error
};

inline status worst(status a, status b) {
    return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

// Prints "chaum-token: WHERE: WHAT[: WHY]" on stderr and returns |code|.
status report(status code, std::string_view where, std::string_view what,
              std::string_view why = {});

// The library's text for a TESSERA_ERR_* code.
const char *library_message(int code);

// Options every command that reads or writes records takes.
struct record_format {
    bool base64 = false;
};

// Reads the whole of |path| ("-": standard input) into |out|.
status read_file(const std::string &path, bytes &out);
status read_secret_file(const std::string &path, secret_bytes &out);

// How an output file may be replaced, and who may read it.
struct output_mode {
    mode_t mode = 0644;
    bool overwrite = true;
};

inline constexpr output_mode private_file{0600, true};
inline constexpr output_mode public_file{0644, true};

// Writes |data| to |path| ("-": standard output) through a temporary file in
// the same folder, renamed into place once complete; nothing is left behind
// on failure. Without |mode.overwrite| an existing file is refused.
status write_file(const std::string &path, byte_view data, output_mode mode);

// Refuses an existing |path| before a command spends time on its output.
status refuse_existing(const std::string &path);

// Records: a 4-byte big-endian length, then the bytes; with base64, one line
// of base64url per record. |Bytes| is bytes or secret_bytes. Reading reports
// a cut or malformed file, or one without records, as status::data.
template <class Bytes>
Bytes write_records(const std::vector<Bytes> &records, record_format format);
template <class Bytes>
status read_records(const std::string &path, byte_view data, record_format format,
                    std::vector<Bytes> &out);
// A message of several parts, each length-prefixed as a record is: joined,
// and split again (nothing when the parts do not fill it exactly).
bytes join_parts(const std::vector<bytes> &parts);
std::optional<std::vector<bytes>> split_parts(byte_view data);

// The records of the file |path|.
status read_record_file(const std::string &path, record_format format, std::vector<bytes> &out);

// URL-safe base64 without padding, and lowercase hex.
std::string to_base64url(byte_view data);
std::optional<bytes> from_base64url(std::string_view text);
std::string to_hex(byte_view data);
std::optional<bytes> from_hex(std::string_view text);

// An RSA key file: PEM text as tessera::read_rsa_pem reads it.
status read_key(const std::string &path, tessera::pkey_ptr &out);
// A key file holding a private key.
status read_private_key(const std::string &path, tessera::pkey_ptr &out);
// The key id (SHA-256 of the DER SubjectPublicKeyInfo).
bytes key_id(const EVP_PKEY *key);

// The tool's state file: the format's name, the scheme, the issuer key's id
// and the public metadata as the first records, then one saved state per
// request.
struct state_file {
    std::string scheme;
    bytes key_id;
    bytes info;
    std::vector<secret_bytes> states;
};
secret_bytes write_state_file(const state_file &state, record_format format);
status read_state_file(const std::string &path, record_format format, state_file &out);

// Runs |work| for every index below |count| on |threads| threads (all cores
// for 0), showing a progress bar labelled |label| on a terminal's stderr for
// large batches unless |quiet|.
void for_each_index(std::size_t count, unsigned threads, const char *label, bool quiet,
                    const std::function<void(std::size_t)> &work);

// A progress bar for work done in steps: drawn at |done| of |total| when
// for_each_index would draw one, and cleared at the end.
void show_progress(const char *label, std::size_t done, std::size_t total, bool quiet);
void end_progress(std::size_t total, bool quiet);

// The number of threads "all cores" means here.
unsigned all_cores();

} // namespace chaum_token

#endif
