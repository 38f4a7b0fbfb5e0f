// SPDX-License-Identifier: Apache-2.0
// What both interop peers share: hex in and out, files in, and the exit
// statuses of a refusal and of misuse.
#ifndef CHAUM_INTEROP_PEER_IO_HPP
#define CHAUM_INTEROP_PEER_IO_HPP

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <chaum/tessera.hpp>

namespace peer_io {

using chaum::bytes;

inline constexpr int exit_refused = 1;
inline constexpr int exit_misuse = 2;

inline bool parse_hex(const std::string &hex, bytes *out) {
    if (hex.size() % 2 != 0)
        return false;
    out->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(hex.c_str() + i, "%2x", &value) != 1)
            return false;
        out->push_back(static_cast<unsigned char>(value));
    }
    return true;
}

inline std::string to_hex(chaum::byte_view data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

inline void print_hex(chaum::byte_view data) {
    std::printf("%s\n", to_hex(data).c_str());
}

inline bytes read_file(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline int refused(const chaum::error &e) {
    std::fprintf(stderr, "refused: %s (%d)\n", e.message, e.code);
    return exit_refused;
}

} // namespace peer_io

#endif
