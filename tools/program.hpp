// SPDX-License-Identifier: Apache-2.0
// chaum-token as a function, so that main() is a line and the command line's
// parser is compiled once, with the subcommands.
#ifndef CHAUM_TOKEN_PROGRAM_HPP
#define CHAUM_TOKEN_PROGRAM_HPP

namespace chaum_token {

// Runs chaum-token on its command line; returns the exit status.
int run_program(int argc, char **argv);

} // namespace chaum_token

#endif
