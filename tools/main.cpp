// SPDX-License-Identifier: Apache-2.0
// chaum-token: blind-signature tokens from the shell. Each subcommand is in a
// file of its own; program.cpp reads the command line.
#include "program.hpp"

int main(int argc, char **argv) {
    return chaum_token::run_program(argc, argv);
}
