// SPDX-License-Identifier: Apache-2.0
// Writes the seeds of the blindrsa harnesses: the fixed run's messages and
// saved state, and a few info strings. Usage: blindrsa_seeds DIR; the seeds of
// harness NAME go to DIR/NAME/.
#include <cstdio>
#include <filesystem>

#include "blindrsa_fixture.hpp"
#include "seed_files.hpp"

namespace fs = std::filesystem;
using blindrsa_fuzz::bytes;
using fuzz::write_all;

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: blindrsa_seeds DIR\n");
        return 2;
    }
    const blindrsa_test::run_bytes &run = blindrsa_fuzz::fixed().run;
    const fs::path root = argv[1];
    const bool ok = write_all(root, "blindrsa_blind_sign", {run.blinded, run.blind_sig}) &&
                    write_all(root, "blindrsa_finalize", {run.blind_sig, run.sig}) &&
                    write_all(root, "blindrsa_verify", {run.sig, run.blind_sig}) &&
                    write_all(root, "blindrsa_load", {run.saved}) &&
                    write_all(root, "blindrsa_info", {blindrsa_fuzz::info, bytes{}, bytes{0}});
    return ok ? 0 : 1;
}
