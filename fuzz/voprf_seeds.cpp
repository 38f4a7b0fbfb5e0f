// SPDX-License-Identifier: Apache-2.0
// Writes the seeds of the voprf harnesses: the fixed runs' keys, elements,
// proofs, saved states and responses, in every suite. Usage: voprf_seeds
// DIR; the seeds of harness NAME go to DIR/NAME/.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "seed_files.hpp"
#include "voprf_fixture.hpp"

using fuzz::write_all;
using voprf_fuzz::bytes;

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: voprf_seeds DIR\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    std::vector<bytes> elements, scalars, states, responses;
    for (std::size_t s = 0; s < voprf_fuzz::suite_count; s++) {
        for (std::size_t m = 0; m < voprf_fuzz::mode_count; m++) {
            const voprf_test::run_bytes &r = voprf_fuzz::fixture::run(s, m);
            states.push_back(r.saved);
            responses.push_back(r.response);
            if (m != VOPRF_MODE_VOPRF)
                continue;
            const std::size_t ne = r.pk.size(), ns = r.sk.size();
            elements.push_back(r.pk);
            elements.push_back(bytes(r.request.begin(), r.request.begin() + static_cast<long>(ne)));
            scalars.push_back(r.sk);
            scalars.push_back(
                bytes(r.response.end() - static_cast<long>(2 * ns), r.response.end()));
        }
    }
    const bool ok =
        write_all(root, "voprf_element", elements) && write_all(root, "voprf_scalar", scalars) &&
        write_all(root, "voprf_state", states) && write_all(root, "voprf_response", responses);
    if (!ok) {
        std::fprintf(stderr, "voprf_seeds: cannot write below %s\n", argv[1]);
        return 1;
    }
    return 0;
}
