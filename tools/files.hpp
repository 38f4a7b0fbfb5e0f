// SPDX-License-Identifier: Apache-2.0
// Whole files in, and outputs that never destroy what they replace: written
// through a temporary file renamed into place, refused over an existing file
// without --force, over a private key unless the output is one, and over any
// of the command's own inputs.
#ifndef CHAUM_TOKEN_FILES_HPP
#define CHAUM_TOKEN_FILES_HPP

#include <string>
#include <vector>

#include <sys/types.h>

#include "status.hpp"

namespace chaum_token {

// Reads the whole of |path| ("-": standard input) into |out|.
status read_file(const std::string &path, bytes &out);
status read_secret_file(const std::string &path, secret_bytes &out);

// What an output is and what it may replace.
struct output {
    std::string path;
    mode_t mode = 0644;
    // Replace an existing file (--force).
    bool force = false;
    // Only a private key may replace a private key, even with --force.
    bool is_private_key = false;
};

inline constexpr mode_t private_mode = 0600;
inline constexpr mode_t public_mode = 0644;

// Refuses |out| before a command spends time on it: an existing file
// without --force (64), a file that holds a private key (64), or a file
// that is one of |inputs| by device and inode, whatever its name (64).
status check_output(const output &out, const std::vector<std::string> &inputs);

// Refuses two outputs of one command that name the same file, by identity
// when both exist and by their folder's real path and name otherwise (64).
status check_distinct(const output &a, const output &b);

// Writes |data| to |out| ("-": standard output) through a temporary file in
// the same folder, renamed into place once complete, after check_output.
// Nothing is left behind on failure: the temporary file is removed.
status write_file(const output &out, byte_view data, const std::vector<std::string> &inputs);

} // namespace chaum_token

#endif
