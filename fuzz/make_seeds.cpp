// SPDX-License-Identifier: Apache-2.0
// Writes the seed corpus of every harness: valid messages and saved states of
// the fixed protocol runs at 768 and 1024 bits (and the small 338-bit key),
// and the format examples of the core's encodings. Usage: make_seeds DIR;
// the seeds of harness NAME go to DIR/NAME/.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "seed_files.hpp"
#include "support/protocol_fixture.hpp"
#include "support/reference_model.hpp"

using fuzz::write_all;
using test_support::bytes;
namespace fs = std::filesystem;

namespace {

constexpr int seed_key_bits[] = {338, 768, 1024};

bytes prefixed(unsigned char control, const bytes &rest) {
    bytes out{control};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// A saved state of state byte 3 whose flag byte is not 1 but still non-zero:
// it loads as one that carries a serial.
bytes odd_flag(const bytes &holder_state, size_t credential_len) {
    bytes out = holder_state;
    out[1 + credential_len] = 0x7F;
    return out;
}

// The same number with two leading zero bytes in its magnitude.
bytes with_leading_zeros(const bytes &message) {
    const unsigned width = (unsigned{message[0]} << 8 | message[1]) + 2;
    bytes out{static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width), 0, 0};
    out.insert(out.end(), message.begin() + 2, message.end());
    return out;
}

// A holder's saved state without a serial whose credential carries leading
// zero bytes: it loads, and saves back without them.
bytes holder_with_leading_zeros(const bytes &credential) {
    bytes out{3};
    const bytes t = with_leading_zeros(credential);
    out.insert(out.end(), t.begin(), t.end());
    out.push_back(0);
    return out;
}

// A vector reading (control byte 0: start 0, empty slot) of two numbers.
bytes two_numbers(const bytes &first, const bytes &second) {
    bytes out{0, 0, 2};
    out.insert(out.end(), first.begin(), first.end());
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    std::vector<bytes> numbers = {{0, 0}, {0, 2, 0, 5}, {0, 2, 1, 0}};
    std::vector<bytes> vectors = {prefixed(0, {0, 3, 0, 1, 3, 0, 0, 0, 2, 1, 0}),
                                  prefixed(0x06, {0, 0}), prefixed(0x2D, {0, 1, 0, 1, 7})};
    std::vector<bytes> states, requests, signatures, credentials;
    for (int bits : seed_key_bits) {
        const test_support::protocol_fixture &f = test_support::fixture(bits);
        for (const bytes *m : {&f.request, &f.signature, &f.credential})
            numbers.push_back(*m);
        numbers.push_back(with_leading_zeros(f.request));
        vectors.push_back(two_numbers(f.request, f.signature));
        states.push_back(f.requested_state);
        states.push_back(f.holder_state);
        states.push_back(f.bare_holder_state);
        states.push_back(odd_flag(f.holder_state, f.credential.size()));
        states.push_back(holder_with_leading_zeros(f.credential));
        requests.push_back(f.request);
        requests.push_back(with_leading_zeros(f.request));
        signatures.push_back(f.signature);
        credentials.push_back(f.credential);
    }
    const std::vector<bytes> blobs = {{0, 0, 0, 0},
                                      {0, 0, 0, 3, 'a', 'b', 'c'},
                                      test_support::blob(test_support::fixture(768).serial)};
    const std::vector<bytes> bits = {prefixed(0, {0, 9, 0xB1, 0x80}), prefixed(3, {0, 8, 0xFF}),
                                     prefixed(1, {0, 0})};
    const bool ok = write_all(root, "read_bn", numbers) && write_all(root, "read_blob", blobs) &&
                    write_all(root, "read_bn_vector", vectors) &&
                    write_all(root, "read_bits", bits) && write_all(root, "load", states) &&
                    write_all(root, "sign", requests) && write_all(root, "unblind", signatures) &&
                    write_all(root, "verify", credentials);
    if (!ok) {
        std::fprintf(stderr, "make_seeds: cannot write under %s\n", root.c_str());
        return 1;
    }
    return 0;
}
