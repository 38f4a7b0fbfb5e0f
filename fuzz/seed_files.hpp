// SPDX-License-Identifier: Apache-2.0
// Writes a harness's seed corpus: the seeds of harness NAME go to
// ROOT/NAME/seed-0, seed-1 and so on.
#ifndef CHAUM_FUZZ_SEED_FILES_HPP
#define CHAUM_FUZZ_SEED_FILES_HPP

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bytes.hpp"

namespace fuzz {

inline bool write_seed(const std::filesystem::path &dir, std::size_t index,
                       const test_support::bytes &content) {
    const std::filesystem::path file = dir / ("seed-" + std::to_string(index));
    std::FILE *out = std::fopen(file.c_str(), "wb");
    if (out == nullptr)
        return false;
    const bool ok = std::fwrite(content.data(), 1, content.size(), out) == content.size();
    return std::fclose(out) == 0 && ok;
}

// True when every seed of |harness| was written below |root|.
inline bool write_all(const std::filesystem::path &root, const char *harness,
                      const std::vector<test_support::bytes> &seeds) {
    const std::filesystem::path dir = root / harness;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return false;
    for (std::size_t i = 0; i < seeds.size(); i++)
        if (!write_seed(dir, i, seeds[i]))
            return false;
    return true;
}

} // namespace fuzz

#endif
