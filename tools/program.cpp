// SPDX-License-Identifier: Apache-2.0
// The whole program: reads the command line (CLI11), runs the subcommand
// chosen and turns what happened into the exit status.
#include <cstdio>
#include <exception>
#include <new>
#include <vector>

#include "commands.hpp"
#include "program.hpp"

namespace {

using chaum_token::status;

// Runs the tool from command line to exit status. Each add function registers a subcommand and
// returns its parser node with a function to run; parsing fills the options, and then the chosen
// one is run. Its status becomes the process's exit code.
int exit_code(status s) {
    return static_cast<int>(s);
}

} // namespace

namespace chaum_token {

int run_program(int argc, char **argv) {
    CLI::App program{"Blind-signature tokens: keys, requests, signatures, tokens and a "
                     "spent-token store",
                     "chaum-token"};
    program.set_version_flag("--version", "chaum-token " CHAUM_TOKEN_VERSION);
    // Exactly one subcommand must be given, so the loop below finds a single parsed entry.
    program.require_subcommand(1);
    const std::vector<chaum_token::command> commands = {
        chaum_token::add_keygen(program),    chaum_token::add_public_key(program),
        chaum_token::add_key_id(program),    chaum_token::add_request(program),
        chaum_token::add_sign(program),      chaum_token::add_finalize(program),
        chaum_token::add_verify(program),    chaum_token::add_redeem(program),
        chaum_token::add_retire(program),    chaum_token::add_store(program),
        chaum_token::add_challenge(program), chaum_token::add_fetch(program),
    };
    try {
        program.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        program.exit(e);
        // CLI11 also throws for --help and --version, with exit code 0; its other codes become
        // usage.
        return e.get_exit_code() == 0 ? exit_code(status::ok) : exit_code(status::usage);
    }
    try {
        for (const chaum_token::command &c : commands)
            if (c.app->parsed())
                return exit_code(c.run());
    } catch (const std::bad_alloc &) {
        std::fputs("chaum-token: out of memory\n", stderr);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "chaum-token: %s\n", e.what());
    }
    // Reached after either handler above, which has already printed its message.
    return exit_code(status::software);
}

} // namespace chaum_token
