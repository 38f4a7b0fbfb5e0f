// SPDX-License-Identifier: Apache-2.0
// Tokens for the services' tests and load runs, made with the library's
// roles on a key file of the daemons' form (its token-type and mode lines
// read as the daemons read them): challenges as an origin writes them, token
// requests and amortized batches of them, finalized tokens, and whole tokens
// signed locally with the private key, as Authorization values.
#ifndef CHAUM_TEST_SERVICES_TOKEN_MAKER_HPP
#define CHAUM_TEST_SERVICES_TOKEN_MAKER_HPP

#include <chaum/privacypass.hpp>

#include <optional>
#include <string>
#include <vector>

namespace chaum_test {

// What a challenge holds, as the origin's flags give it; the context is the
// SHA-256 of a header's value, or empty.
struct challenge_fields {
    std::string issuer_name = "issuer.test";
    std::string origin_info;
    std::optional<std::string> context_value; // none: the empty context
};

class token_maker {
  public:
    // The maker of the key in |key_file|; aborts the test program when it
    // does not read. A private key also signs locally (mint).
    token_maker(const std::string &key_file, challenge_fields fields);

    std::uint16_t type() const {
        return type_;
    }
    const chaum::privacypass::key &key() const {
        return *key_;
    }
    // The extensions a 0xDA7A request carries (one extension); none under
    // 0x0002.
    const std::optional<chaum::bytes> &extensions() const {
        return extensions_;
    }
    // set_extensions changes the extensions of later requests and
    // Authorization values (0xDA7A).
    void set_extensions(chaum::bytes extensions) {
        extensions_ = std::move(extensions);
    }
    chaum::bytes challenge() const;

    struct pending {
        chaum::bytes request;
        chaum::privacypass::client_state state;
    };
    // request makes a token request for challenge().
    pending request();
    // finalize turns the issuer's response into the token; nullopt when it
    // does not verify.
    std::optional<chaum::bytes> finalize(const pending &p, const chaum::bytes &response);
    // request_batch makes an amortized batch of |count| tokens for
    // challenge() (0x0001, 0x0005).
    pending request_batch(std::size_t count);
    // finalize_batch turns the issuer's response to a batch into its
    // tokens; nullopt when its proof does not verify.
    std::optional<std::vector<chaum::bytes>> finalize_batch(const pending &p,
                                                            const chaum::bytes &response);
    // client gives the maker's client, for a generic batch of the requests
    // of several makers.
    chaum::privacypass::client &client() {
        return *client_;
    }
    // authorization gives the Authorization value of |token|.
    std::string authorization(const chaum::bytes &token) const;
    // mint_token makes a whole token signed with the private key.
    chaum::bytes mint_token();
    // mint gives a minted token as its Authorization value.
    std::string mint() {
        return authorization(mint_token());
    }

  private:
    std::uint16_t type_ = PRIVACYPASS_TOKEN_TYPE_BLIND_RSA;
    std::optional<chaum::privacypass::key> key_;
    std::optional<chaum::privacypass::client> client_;
    std::optional<chaum::privacypass::issuer> issuer_;
    challenge_fields fields_;
    std::optional<chaum::bytes> extensions_;
};

// mint_many makes |count| tokens on |threads| threads, each thread with a
// maker of its own; in the order made, per thread.
std::vector<std::string> mint_many(const std::string &key_file, const challenge_fields &fields,
                                   std::size_t count, unsigned threads);

} // namespace chaum_test

#endif
