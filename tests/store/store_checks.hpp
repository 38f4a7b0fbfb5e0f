// SPDX-License-Identifier: Apache-2.0
// The checks the store's GoogleTest programs share: an owner of a store, a
// store that must open, and a location that must be refused with a code and
// a detail, leaving no store object and a failure site behind.
#ifndef STORE_TEST_STORE_CHECKS_HPP
#define STORE_TEST_STORE_CHECKS_HPP

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <chaum/store.h>

namespace store_test {

struct store_closer {
    void operator()(chaum_store *s) const {
        chaum_store_close(s);
    }
};
using store_ptr = std::unique_ptr<chaum_store, store_closer>;

// The store at |location|, opened as |flags| say; NULL, and a failed test,
// when it does not open.
inline store_ptr open_store(const std::string &location, int flags = CHAUM_STORE_OPEN_EXISTING) {
    chaum_store *s = nullptr;
    const int rc = chaum_store_open(&s, location.c_str(), flags);
    EXPECT_EQ(rc, 1) << location << ": " << chaum_store_detail();
    return store_ptr(rc == 1 ? s : nullptr);
}

// Opens |location| expecting |code|, with |detail| in the back end's text.
inline void expect_refused(const std::string &location, int code, const std::string &detail,
                           int flags = CHAUM_STORE_OPEN_CREATE) {
    chaum_store *s = reinterpret_cast<chaum_store *>(&code);
    EXPECT_EQ(chaum_store_open(&s, location.c_str(), flags), code) << location;
    EXPECT_EQ(s, nullptr);
    EXPECT_NE(std::string(chaum_store_detail()).find(detail), std::string::npos)
        << location << ": " << chaum_store_detail();
    const char *file = nullptr;
    EXPECT_EQ(tessera_thread_error(&file, nullptr), 1);
    tessera_clear_thread_error();
}

} // namespace store_test

#endif
