// Writes the seeds of the blindrsa harnesses: the fixed run's messages and
// saved state, and a few info strings. Usage: blindrsa_seeds DIR; the seeds of
// harness NAME go to DIR/NAME/.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "blindrsa_fixture.hpp"

namespace fs = std::filesystem;
using blindrsa_fuzz::bytes;

namespace {

bool write_all(const fs::path &root, const char *harness, const std::vector<bytes> &seeds) {
    const fs::path dir = root / harness;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return false;
    for (size_t i = 0; i < seeds.size(); i++) {
        std::FILE *out = std::fopen((dir / ("seed-" + std::to_string(i))).c_str(), "wb");
        if (out == nullptr)
            return false;
        const bool ok = std::fwrite(seeds[i].data(), 1, seeds[i].size(), out) == seeds[i].size();
        if (std::fclose(out) != 0 || !ok)
            return false;
    }
    return true;
}

} // namespace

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
