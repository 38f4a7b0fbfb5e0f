// SPDX-License-Identifier: Apache-2.0
// The issuer's own configuration files (the attesters, the metadata policy):
// read whole within a bound, and refused when the file's mode lets other
// users change it, or, for a file that holds secrets, read it, as ssh
// refuses a private key others can read.
#ifndef CHAUM_ISSUER_CONFIG_FILE_HPP
#define CHAUM_ISSUER_CONFIG_FILE_HPP

#include <chaum/tessera.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>

namespace chaum_issuer {

// The largest configuration file read, in bytes.
inline constexpr std::size_t max_config_file_bytes = 1024 * 1024;

// Whether a file holds secrets, so that others may not even read it.
enum class file_secrecy { public_text, secret };

// mode_problem tells what is wrong with a file of |mode| (st_mode) and
// |secrecy|: "" when nothing, else why, e.g. "mode 0644 lets other users
// read it". Writable by the group or others is refused always; readable by
// others when it holds secrets.
std::string mode_problem(mode_t mode, file_secrecy secrecy);

// read_config_file reads the regular file at |path| whole. nullopt with
// |why| (the path, and the mode when that is what is wrong) for a file that
// cannot be read, is no regular file, is over max_config_file_bytes or has a
// mode mode_problem refuses. The bytes are wiped when released.
std::optional<chaum::secret_string> read_config_file(const std::string &path, file_secrecy secrecy,
                                                     std::string &why);

} // namespace chaum_issuer

#endif
