// SPDX-License-Identifier: Apache-2.0
/*
 * chaum_store for C++: the spent-token store of store.h behind an owner and
 * result values. Everything here is inline over the C calls; nothing throws,
 * except that std::vector reports exhausted memory as it always does.
 *
 *   chaum::store       owns one store connection (move-only); its destructor
 *                      closes it.
 *   chaum::redemption  what a redemption found: accepted or already spent.
 *
 * Ids are byte spans; results are chaum::result values (tessera.hpp) whose
 * error carries the code, a message and the failure site of this call
 * (tessera_thread_error since the call began). The message is the code's
 * text (chaum_store_error_message) followed by the back end's own
 * explanation (chaum_store_detail), e.g. "no store at this location: no such
 * file". WARNING: that message is the thread's, and stays valid only until
 * the thread's next failed call of this header; copy it to keep it.
 *
 *   auto spent = chaum::store::open("spent.db").value();
 *   if (verified && spent.redeem(key_id, serial).value() == chaum::redemption::accepted)
 *       serve();
 *
 * Threads: as for store.h. A store has one caller at a time; open one per
 * thread.
 */
#ifndef CHAUM_STORE_HPP
#define CHAUM_STORE_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "store.h"
#include "tessera.hpp"

namespace chaum {

enum class durability : int {
    full = CHAUM_STORE_DURABILITY_FULL,
    normal = CHAUM_STORE_DURABILITY_NORMAL,
};

enum class redemption { accepted, already_spent };

// How store::open finds its store (CHAUM_STORE_OPEN_*): one that exists, one
// created when missing, or one that must not exist yet.
enum class open_mode : int {
    existing = CHAUM_STORE_OPEN_EXISTING,
    create = CHAUM_STORE_OPEN_CREATE,
    create_new = CHAUM_STORE_OPEN_CREATE | CHAUM_STORE_OPEN_EXCLUSIVE,
};

// Whether a server reached over a network must show a verified certificate
// (store.h, Transport). WARNING: allow_insecure lets an impostor server make
// spent tokens redeemable.
enum class transport : int {
    verified = 0,
    allow_insecure = CHAUM_STORE_OPEN_ALLOW_INSECURE_TRANSPORT,
};

namespace detail {

// The code's text and the back end's detail, in the thread's buffer.
inline const char *store_message(int code) noexcept {
    constexpr std::size_t capacity = 640;
    thread_local char text[capacity];
    const char *detail = chaum_store_detail();
    const char *what = chaum_store_error_message(code);
    if (detail[0] == '\0')
        return what;
    // "key retired" needs no repeating before "key retired on ...".
    if (std::strncmp(detail, what, std::strlen(what)) == 0)
        std::snprintf(text, capacity, "%s", detail);
    else
        std::snprintf(text, capacity, "%s: %s", what, detail);
    return text;
}

inline chaum::error store_error(int code) noexcept {
    return chaum::detail::error_at_site(code, store_message(code));
}

} // namespace detail

class store {
  public:
    // The store at |location| (chaum_store_open): by default one that exists.
    static result<store> open(const std::string &location, open_mode mode = open_mode::existing,
                              transport over = transport::verified) {
        detail::begin_call();
        chaum_store *opened = nullptr;
        const int rc = chaum_store_open(&opened, location.c_str(),
                                        static_cast<int>(mode) | static_cast<int>(over));
        if (rc <= 0)
            return detail::store_error(rc);
        return store(opened);
    }

    ~store() {
        chaum_store_close(store_);
    }
    store(store &&other) noexcept : store_(std::exchange(other.store_, nullptr)) {}
    store &operator=(store &&other) noexcept {
        if (this != &other) {
            chaum_store_close(store_);
            store_ = std::exchange(other.store_, nullptr);
        }
        return *this;
    }
    store(const store &) = delete;
    store &operator=(const store &) = delete;

    // Records |token_id| of |key_id| as spent unless it is already
    // (chaum_store_redeem).
    result<redemption> redeem(byte_view key_id, byte_view token_id) {
        detail::begin_call();
        const int rc = chaum_store_redeem(store_, detail::data_of(key_id), key_id.size(),
                                          detail::data_of(token_id), token_id.size());
        if (rc < 0)
            return detail::store_error(rc);
        return rc == 1 ? redemption::accepted : redemption::already_spent;
    }

    // Redeems |tokens| of |key_id| at once, all or none recorded
    // (chaum_store_redeem_batch); one answer per token, in order.
    result<std::vector<redemption>> redeem(byte_view key_id, std::span<const byte_view> tokens) {
        detail::begin_call();
        std::vector<chaum_store_id> ids(tokens.size());
        for (std::size_t i = 0; i < tokens.size(); i++)
            ids[i] = {detail::data_of(tokens[i]), tokens[i].size()};
        std::vector<unsigned char> accepted(tokens.size());
        const int rc = chaum_store_redeem_batch(store_, detail::data_of(key_id), key_id.size(),
                                                ids.data(), ids.size(), accepted.data());
        if (rc < 0)
            return detail::store_error(rc);
        std::vector<redemption> out(tokens.size());
        for (std::size_t i = 0; i < tokens.size(); i++)
            out[i] = accepted[i] == 1 ? redemption::accepted : redemption::already_spent;
        return out;
    }

    // Whether |token_id| of |key_id| is recorded (chaum_store_is_spent).
    result<bool> is_spent(byte_view key_id, byte_view token_id) {
        detail::begin_call();
        const int rc = chaum_store_is_spent(store_, detail::data_of(key_id), key_id.size(),
                                            detail::data_of(token_id), token_id.size());
        if (rc < 0)
            return detail::store_error(rc);
        return rc == 1;
    }

    // How many tokens of |key_id| are spent (chaum_store_count_spent).
    result<std::uint64_t> count_spent(byte_view key_id) {
        detail::begin_call();
        std::uint64_t count = 0;
        const int rc =
            chaum_store_count_spent(store_, detail::data_of(key_id), key_id.size(), &count);
        if (rc <= 0)
            return detail::store_error(rc);
        return count;
    }

    // Retires |key_id| for good (chaum_store_retire_key): its table goes,
    // and its tokens are refused from then on. The number of spent tokens
    // dropped; 0 also for a key retired before.
    result<std::uint64_t> retire_key(byte_view key_id) {
        detail::begin_call();
        std::uint64_t dropped = 0;
        const int rc =
            chaum_store_retire_key(store_, detail::data_of(key_id), key_id.size(), &dropped);
        if (rc < 0)
            return detail::store_error(rc);
        return dropped;
    }

    // When |key_id| was retired, in seconds since 1970 (UTC), or nothing
    // (chaum_store_retired_at).
    result<std::optional<std::int64_t>> retired_at(byte_view key_id) {
        detail::begin_call();
        std::int64_t when = 0;
        const int rc =
            chaum_store_retired_at(store_, detail::data_of(key_id), key_id.size(), &when);
        if (rc < 0)
            return detail::store_error(rc);
        return rc == 1 ? std::optional<std::int64_t>(when) : std::nullopt;
    }

    // Switches the store's later redemptions to |level|, whatever its
    // location said (chaum_store_set_durability).
    result<void> set_durability(durability level) {
        detail::begin_call();
        return status(chaum_store_set_durability(store_, static_cast<int>(level)));
    }

    // |location| with its passwords hidden, for messages
    // (chaum_store_redact_location).
    static std::string redacted(const std::string &location) {
        const int len = chaum_store_redact_location(location.c_str(), nullptr, 0);
        if (len <= 0)
            return {};
        std::string out(static_cast<std::size_t>(len) + 1, '\0');
        chaum_store_redact_location(location.c_str(), out.data(), out.size());
        out.resize(static_cast<std::size_t>(len));
        return out;
    }

    // The C object, for calls of store.h; the store keeps owning it.
    chaum_store *native_handle() const noexcept {
        return store_;
    }

  private:
    explicit store(chaum_store *opened) noexcept : store_(opened) {}

    static result<void> status(int rc) {
        if (rc > 0)
            return {};
        return detail::store_error(rc);
    }

    chaum_store *store_ = nullptr;
};

} // namespace chaum

#endif /* CHAUM_STORE_HPP */
