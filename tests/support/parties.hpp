// SPDX-License-Identifier: Apache-2.0
// Protocol objects and the buffers the library allocates, owned for a test:
// one party type for every suite, benchmark and fuzzer, and one protocol run
// between separate parties.
#ifndef TEST_SUPPORT_PARTIES_HPP
#define TEST_SUPPORT_PARTIES_HPP

#include <vector>

#include <openssl/types.h>

#include "chaum.h"
#include "support/bytes.hpp"

namespace test_support {

// The |len| bytes the library allocated at |data|, released and the pointer
// emptied, so that the slot can take the next message.
bytes take(unsigned char *&data, int len);

// A protocol object on a borrowed key, together with every serial buffer it
// has held: chaum_free leaves the serial to its caller, and the party releases
// it (each buffer once) when it goes. Aborts when the object cannot be made.
class party {
  public:
    explicit party(RSA *key);
    ~party();
    party(party &&other) noexcept;
    party &operator=(party &&) = delete;
    party(const party &) = delete;
    party &operator=(const party &) = delete;

    chaum_ctx *get() const {
        return ctx_;
    }
    chaum_ctx *operator->() const {
        return ctx_;
    }
    // Takes charge of the serial buffer held now, before a call that may
    // store another one in its place without releasing it.
    void keep_serial();
    // The serial bytes the object holds; empty when it holds none.
    bytes serial() const;

  private:
    chaum_ctx *ctx_ = nullptr;
    std::vector<unsigned char *> kept_;
};

// A party on |key| that has loaded the saved state |state| whole; aborts when
// it does not load.
party loaded_party(RSA *key, const bytes &state);

// An output slot for the library to allocate into (|data| empty), released
// with OPENSSL_free when it goes.
struct out_buffer {
    unsigned char *data = nullptr;
    int len = 0;

    out_buffer() = default;
    out_buffer(const out_buffer &) = delete;
    out_buffer &operator=(const out_buffer &) = delete;
    ~out_buffer();
    // A copy of the bytes, empty while nothing was allocated.
    bytes get() const;
};

// The messages and saved states of one withdrawal, each party a separate
// object. A null |serial| has the user draw one. Aborts when a step fails.
struct withdrawal {
    bytes serial;
    bytes request;
    bytes user_state;
    bytes signature;
    bytes holder_state;
    bytes credential;
};
withdrawal withdraw(RSA *key, const bytes *serial);

// The issuer's signature on |m| itself (m^d mod n) as a number encoding: a
// credential for the message m, whatever m is. Aborts when signing fails.
bytes credential_for(RSA *key, const bytes &m);

} // namespace test_support

#endif
