// SPDX-License-Identifier: Apache-2.0
// Byte strings for every suite: the one bytes type, the one hex reader, and
// encodings spelled out byte by byte.
#ifndef TEST_SUPPORT_BYTES_HPP
#define TEST_SUPPORT_BYTES_HPP

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

using bytes = std::vector<unsigned char>;

// The bytes written in |text| as hexadecimal digits: "00 02 01 00",
// "0xaec4", "10001". Spaces are skipped and a leading "0x" is dropped; an odd
// number of digits reads as if a 0 came first, as a number would. Anything
// else in the text aborts the test, so that a typo cannot pass for data.
bytes hex(std::string_view text);

// "00 02 01": upper-case pairs with a space between, for failure messages.
std::string to_hex(const unsigned char *data, std::size_t len);
std::string to_hex(const bytes &b);

// Big-endian integers of 2 and 4 bytes.
bytes be16(unsigned v);
bytes be32(std::uint32_t v);

// The parts one after another.
bytes cat(std::initializer_list<bytes> parts);

// |count| copies of |byte|.
bytes repeat(unsigned char byte, std::size_t count);

// The size of |b| as the C interface's message lengths take it.
inline std::uint32_t size32(const bytes &b) {
    return static_cast<std::uint32_t>(b.size());
}
inline int size_int(const bytes &b) {
    return static_cast<int>(b.size());
}

} // namespace test_support

#endif
