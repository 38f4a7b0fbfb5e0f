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
 * error carries the code, its text (chaum_store_error_message) and the
 * failure site of this call (tessera_thread_error since the call began).
 * chaum_store_detail() holds the back end's own explanation.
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

namespace detail {

inline chaum::error store_error(int code) noexcept {
    chaum::error e{code, chaum_store_error_message(code), nullptr, 0};
    tessera_thread_error(&e.file, &e.line);
    return e;
}

} // namespace detail

class store {
  public:
    // The store at |location| (chaum_store_open).
    static result<store> open(const std::string &location) {
        detail::begin_call();
        chaum_store *opened = nullptr;
        const int rc = chaum_store_open(&opened, location.c_str());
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

    // Forgets every token of |key_id| (chaum_store_retire_key). WARNING: its
    // tokens are accepted again afterwards.
    result<void> retire_key(byte_view key_id) {
        detail::begin_call();
        return status(chaum_store_retire_key(store_, detail::data_of(key_id), key_id.size()));
    }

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
