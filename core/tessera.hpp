// SPDX-License-Identifier: Apache-2.0
/*
 * The C++ pieces every scheme's C++ API shares: byte spans in, byte vectors
 * out, bytes wiped when released, and result values that carry either what a
 * call made or why it failed. Nothing here throws, except that std::vector
 * reports exhausted memory as it always does.
 */
#ifndef TESSERA_HPP
#define TESSERA_HPP

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
    // What a standard container needs: the element type, and a wiping
    // allocator of any other type converts to this one.
    using value_type = T;
    wiping_allocator() noexcept = default;
    template <typename U>
    wiping_allocator(const wiping_allocator<U> &) noexcept {}
    // Room for |n| objects, from std::allocator.
    T *allocate(std::size_t n) {
        return std::allocator<T>().allocate(n);
    }
    // Wipes the |n| objects at |p| (OPENSSL_cleanse), then releases them.
    void deallocate(T *p, std::size_t n) noexcept {
        OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    // Always true: any wiping allocator releases what another allocated.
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

// What went wrong. |code| is a TESSERA_ERR_* code or a scheme's own; |message|
// names the problem (the code's text, or something more precise such as what
// is wrong with a refused key). |file| and |line| are the innermost site where
// this call failed, recorded on the calling thread since the call began;
// |file| is NULL when none was recorded (a check that did not hold records
// nothing).
struct error {
    int code;            // TESSERA_ERR_* or the scheme's own code
    const char *message; // not owned; see the header of the call for how long it lives
    const char *file;    // relative to the source tree; NULL when no site was recorded
    int line;            // 0 when no site was recorded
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
    // A result holding |value|, or the error |failure|.
    result(T value) : value_(std::move(value)) {}
    result(chaum::error failure) : error_(failure) {}

    // Whether it holds a value (the call succeeded).
    bool ok() const noexcept {
        return value_.has_value();
    }
    explicit operator bool() const noexcept {
        return ok();
    }
    // The value held, which the result still owns (moved out of an rvalue
    // result); on a failure, prints the error and aborts.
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
    // A success, or the error |failure|.
    result() noexcept = default;
    result(chaum::error failure) noexcept : ok_(false), error_(failure) {}

    // Whether the call succeeded.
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

namespace detail {

// The C calls read a NULL message as "none given"; an empty span is an empty
// message, so it gets a real address.
inline constexpr unsigned char no_bytes[1] = {0};
inline const unsigned char *data_of(byte_view in) noexcept {
    return in.data() != nullptr ? in.data() : no_bytes;
}
inline const unsigned char *data_of(std::string_view in) noexcept {
    return in.data() != nullptr ? reinterpret_cast<const unsigned char *>(in.data()) : no_bytes;
}

// Every call of a C++ API begins here, so that its error names its own failure
// site and not that of an earlier call on this thread.
inline void begin_call() noexcept {
    tessera_clear_thread_error();
}

// Runs a C call with the thread's failure site cleared first.
template <typename Call>
int fresh(Call &&call) {
    begin_call();
    return call();
}

// The error of |code| with the text |message| and the site the calling thread
// recorded since begin_call().
inline chaum::error error_at_site(int code, const char *message) noexcept {
    chaum::error e{code, message, nullptr, 0};
    tessera_thread_error(&e.file, &e.line);
    return e;
}

// A C call's result |rc| as result<void>, its error made by |to_error|.
template <typename ToError>
result<void> status_of(int rc, ToError &&to_error) {
    if (rc > 0)
        return {};
    return to_error(rc);
}

// Runs a C call that writes under the output-buffer convention and copies its
// output into |Bytes|; the C buffer is wiped and released on every path, and
// a failed call's code becomes |to_error(code)|.
template <typename Bytes, typename Call, typename ToError>
result<Bytes> collect_output(Call &&call, ToError &&to_error) {
    unsigned char *buf = nullptr;
    int len = 0;
    const int rc = call(&buf, &len);
    Bytes out;
    if (rc > 0)
        out.assign(buf, buf + rc);
    if (buf != nullptr)
        OPENSSL_clear_free(buf, static_cast<std::size_t>(len > 0 ? len : 0));
    if (rc <= 0)
        return to_error(rc);
    return out;
}

// collect_output of a call that begins with the thread's failure site cleared.
template <typename Bytes, typename Call, typename ToError>
result<Bytes> collect_fresh(Call &&call, ToError &&to_error) {
    begin_call();
    return collect_output<Bytes>(std::forward<Call>(call), std::forward<ToError>(to_error));
}

} // namespace detail

} // namespace chaum

#endif /* TESSERA_HPP */
