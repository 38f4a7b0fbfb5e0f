// SPDX-License-Identifier: Apache-2.0
// Input that ends right before a page that cannot be read, so that a reader
// going one byte too far crashes the test in any build, sanitizers or not.
#ifndef TEST_SUPPORT_GUARDED_INPUT_HPP
#define TEST_SUPPORT_GUARDED_INPUT_HPP

#include <cstddef>

#include "support/bytes.hpp"

namespace test_support {

// A copy of the first |len| bytes of |content| (all of them by default) whose
// last byte sits right before an unreadable page. data() is never null, also
// for no bytes.
class guarded_input {
  public:
    explicit guarded_input(const bytes &content) : guarded_input(content, content.size()) {}
    guarded_input(const bytes &content, std::size_t len);
    ~guarded_input();
    guarded_input(const guarded_input &) = delete;
    guarded_input &operator=(const guarded_input &) = delete;

    const unsigned char *data() const {
        return data_;
    }
    std::size_t size() const {
        return size_;
    }

  private:
    std::size_t size_;
    std::size_t total_ = 0;
    unsigned char *base_ = nullptr;
    unsigned char *data_ = nullptr;
};

} // namespace test_support

#endif
