// tessera for C++: the types every C++ API of this library shares. Byte spans
// in, byte vectors out, and a result that holds a value or the error that kept
// a call from making one. Nothing here throws, except that std::vector and
// std::string report exhausted memory as they always do.
#ifndef TESSERA_HPP
#define TESSERA_HPP

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <openssl/crypto.h>

#include "tessera.h"

namespace chaum {

// Bytes from another party, and bytes for one.
using byte_view = std::span<const unsigned char>;
using bytes = std::vector<unsigned char>;

// An allocator that wipes what it releases, for bytes that hold secrets.
template <typename T>
struct wiping_allocator {
    using value_type = T;
    wiping_allocator() noexcept = default;
    template <typename U>
    wiping_allocator(const wiping_allocator<U> &) noexcept {}
    T *allocate(std::size_t n) {
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T *p, std::size_t n) noexcept {
        OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    bool operator==(const wiping_allocator<U> &) const noexcept {
        return true;
    }
};

// Bytes that must not linger: a saved state (it links a request to its
// credential) or a private key.
using secret_bytes = std::vector<unsigned char, wiping_allocator<unsigned char>>;
// Text that must not linger: a private key as PEM.
using secret_string = std::basic_string<char, std::char_traits<char>, wiping_allocator<char>>;

// What went wrong: |code| is a negative code (TESSERA_ERR_* or a module's
// own) or a module's "did not verify" value, |message| its text, |file| and
// |line| a recorded failure site whose meaning each module's header gives;
// |file| is NULL when none was recorded.
struct error {
    int code;
    const char *message;
    const char *file;
    int line;
};

namespace detail {

// value() of a failed result: say what failed and where, then stop.
[[noreturn]] inline void die(const chaum::error &e) noexcept {
    if (e.file != nullptr)
        std::fprintf(stderr, "chaum: value() of a failed result: %s (code %d) at %s:%d\n",
                     e.message, e.code, e.file, e.line);
    else
        std::fprintf(stderr, "chaum: value() of a failed result: %s (code %d)\n", e.message,
                     e.code);
    std::abort();
}

} // namespace detail

// result<T>: a T, or the error that kept the call from making one. value()
// on a failed result prints the error and its site to standard error and
// aborts the process, so test ok() first where failure is possible.
template <typename T>
class [[nodiscard]] result {
  public:
    result(T value) : value_(std::move(value)) {}
    result(chaum::error failure) : error_(failure) {}

    bool ok() const noexcept {
        return value_.has_value();
    }
    explicit operator bool() const noexcept {
        return ok();
    }
    T &value() & {
        check();
        return *value_;
    }
    const T &value() const & {
        check();
        return *value_;
    }
    T &&value() && {
        check();
        return std::move(*value_);
    }
    // Meaningful only when !ok().
    const chaum::error &error() const noexcept {
        return error_;
    }

  private:
    void check() const {
        if (!value_)
            detail::die(error_);
    }

    std::optional<T> value_;
    chaum::error error_{TESSERA_OK, "ok", nullptr, 0};
};

// result<void>: success, or an error.
template <>
class [[nodiscard]] result<void> {
  public:
    result() noexcept = default;
    result(chaum::error failure) noexcept : ok_(false), error_(failure) {}

    bool ok() const noexcept {
        return ok_;
    }
    explicit operator bool() const noexcept {
        return ok_;
    }
    // Nothing on success; on a failure, as result<T>::value().
    void value() const {
        if (!ok_)
            detail::die(error_);
    }
    // Meaningful only when !ok().
    const chaum::error &error() const noexcept {
        return error_;
    }

  private:
    bool ok_ = true;
    chaum::error error_{TESSERA_OK, "ok", nullptr, 0};
};

} // namespace chaum

#endif /* TESSERA_HPP */
