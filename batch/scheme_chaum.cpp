// SPDX-License-Identifier: Apache-2.0
// The Chaum scheme in chaum-token: requests on drawn (or given) serials, the
// library's saved states, credentials as tokens and serials as their ids.
#include <chaum/chaum.hpp>
#include <chaum/records.hpp>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "scheme.hpp"

namespace chaum_token {
namespace {

// Also an input to the token id in verify, so changing it affects more than the name users type.
constexpr std::string_view chaum_name = "chaum";
constexpr std::size_t count_bytes = 2;

// The count of a number encoding's magnitude bytes.
unsigned count_of(byte_view record) {
    // Big-endian: the bytes 0x01 0x80 give 256 + 128 = 384. The caller must have made sure that
    // the record has two bytes.
    return (static_cast<unsigned>(record[0]) << 8) | record[1];
}

// Whether |record| is exactly one number encoding.
bool one_number(byte_view record) {
    // The size test comes first because count_of reads both count bytes. A count of 96 needs a
    // record of exactly 98 bytes; a shorter or longer one is refused.
    return record.size() >= count_bytes && count_bytes + count_of(record) == record.size();
}

// The same, of a number no wider than the modulus.
bool one_number_below(byte_view record, int modulus_bytes) {
    // Compares widths, not values: a 768-bit key allows up to 96 magnitude bytes.
    return one_number(record) && count_of(record) <= static_cast<unsigned>(modulus_bytes);
}

// Refusals of a credential that was read but does not hold.
bool invalid_credential(int code) {
    return code == chaum::not_verified || code == TESSERA_ERR_BAD_PADDING ||
           code == TESSERA_ERR_SERIAL_TOO_SMALL || code == TESSERA_ERR_SERIAL_MISMATCH;
}

// One verifier serves all threads, issuers are pooled, and each request or finalize has a wallet
// of its own, since a wallet carries the state of a single credential.
class chaum_key final : public bound_key {
  public:
    // The bits are rounded up to whole bytes, so 1025 bits give 129. The sum reads key_, not the
    // moved-from parameter, and so relies on key_ being declared first.
    chaum_key(chaum::rsa_key key, chaum::verifier verifier, bytes id)
        : key_(std::move(key)), verifier_(std::move(verifier)), id_(std::move(id)),
          modulus_bytes_((key_.bits() + 7) / 8),
          // An issuer per thread, all on the one key: signing takes no lock.
          issuers_([this] { return chaum::issuer::create(key_); }) {}

    const bytes &id() const override {
        return id_;
    }

    verdict request(const std::optional<bytes> &message, bytes &request,
                    secret_bytes &state) const override {
        // Verifiers refuse shorter serials, so their tokens would never count.
        if (message && message->size() < CHAUM_SERIAL_LEN)
            return refused(status::usage,
                           "a serial of at least " + std::to_string(CHAUM_SERIAL_LEN) + " bytes");
        chaum::result<chaum::wallet> user = chaum::wallet::create(key_);
        if (!user)
            return failed(status::software, user.error());
        // Without a message the wallet draws the serial itself.
        chaum::result<bytes> made =
            message ? user.value().request(*message) : user.value().request();
        if (!made) {
            // A serial too large or a key too small is the caller's choice, so it is reported as a
            // usage error.
            const int code = made.error().code;
            const bool usage = code == TESSERA_ERR_TOO_LARGE || code == TESSERA_ERR_KEY_TOO_SMALL;
            return failed(usage ? status::usage : status::software, made.error());
        }
        // Saved only after the request is made: finalize accepts a wallet only in the requested
        // state.
        chaum::result<secret_bytes> saved = user.value().save();
        if (!saved)
            return failed(status::software, saved.error());
        request = std::move(made).value();
        state = std::move(saved).value();
        return {};
    }

    verdict sign(byte_view request, bytes &response) const override {
        // Checks the framing and width before an issuer is borrowed, so a malformed record is
        // status::data and later signing errors count as software failures.
        if (!one_number_below(request, modulus_bytes_))
            return refused(status::data, "not a request of this key's size");
        return issuers_.with([&](chaum::issuer &signer) -> verdict {
            chaum::result<bytes> signature = signer.sign(request);
            if (!signature)
                return failed(status::software, signature.error());
            response = std::move(signature).value();
            return {};
        });
    }

    verdict finalize(byte_view state, byte_view response, bytes &token) const override {
        if (!one_number_below(response, modulus_bytes_))
            return refused(status::data, "not a response of this key's size");
        chaum::result<chaum::wallet> loaded = chaum::wallet::load(key_, state);
        // The state is read only if the load succeeded. A wallet that loads but was saved at
        // another stage is refused as well.
        if (!loaded || loaded.value().state() != chaum::state::requested)
            return refused(status::data, "a damaged saved state");
        chaum::wallet &user = loaded.value();
        // The order is fixed: unblind takes in the response, verify checks the result, and show
        // yields the credential. A response that cannot be unblinded is bad data, while one that
        // unblinds but fails the check is invalid.
        if (chaum::result<void> r = user.unblind(response); !r)
            return failed(status::data, r.error());
        if (chaum::result<void> r = user.verify(); !r)
            return refused(status::invalid,
                           std::string("the response does not verify: ") + r.error().message);
        chaum::result<bytes> credential = user.show();
        if (!credential)
            return failed(status::software, credential.error());
        token = std::move(credential).value();
        return {};
    }

    verdict verify(byte_view token, bytes &id, bytes &shown) const override {
        // Only the framing is checked here; unlike in sign and finalize, no limit from the modulus
        // applies.
        if (!one_number(token))
            return refused(status::data, "a record of the wrong size for a token");
        chaum::result<bytes> serial = verifier_.verify(token);
        if (!serial) {
            // Three outcomes: a credential that was read but does not hold is invalid, one that is
            // too small is bad data, and the rest are software failures.
            const int code = serial.error().code;
            if (invalid_credential(code))
                return failed(status::invalid, serial.error());
            return failed(code == TESSERA_ERR_TOO_SMALL ? status::data : status::software,
                          serial.error());
        }
        // The id depends on the serial and not on the signature, so two credentials with one
        // serial share an id and the store accepts only one. It must be made before |serial| is
        // moved into |shown|.
        chaum::result<bytes> made = chaum::records::token_id(chaum_name, {}, serial.value());
        if (!made)
            return failed(status::software, made.error());
        id = std::move(made).value();
        shown = std::move(serial).value();
        return {};
    }

  private:
    // The issuers' maker reads key_ on each call, so the key must live as long as the pool.
    chaum::rsa_key key_;
    chaum::verifier verifier_;
    bytes id_;
    int modulus_bytes_;
    role_pool<chaum::issuer> issuers_;
};

class chaum_scheme_impl final : public scheme {
  public:
    std::string_view name() const override {
        return chaum_name;
    }
    metadata_kind metadata() const override {
        return metadata_kind::none;
    }
    // One serial in several requests makes credentials that spend each other.
    bool repeats_messages() const override {
        return false;
    }
    verdict bind(const binding &b, std::unique_ptr<bound_key> &out) const override {
        // Gives a reference of its own, or NULL when the key is not RSA. |owned| takes it over
        // below, so the early returns release it.
        RSA *rsa = EVP_PKEY_get1_RSA(const_cast<EVP_PKEY *>(b.key));
        if (rsa == nullptr)
            return refused(status::data, "not an RSA key");
        chaum::rsa_key owned(rsa);
        bytes id(CHAUM_KEY_ID_LEN);
        if (chaum_key_id(rsa, id.data()) <= 0)
            return refused(status::software, library_message(TESSERA_ERR_MATH));
        // The verifier checks the key once, for every later call.
        chaum::result<chaum::verifier> verifier = chaum::verifier::create(owned);
        // A key the verifier does not accept is reported as bad data, because it came from the
        // caller's key file. |owned| must not be moved before this point, as create uses it.
        if (!verifier)
            return failed(status::data, verifier.error());
        out = std::make_unique<chaum_key>(std::move(owned), std::move(verifier).value(),
                                          std::move(id));
        return {};
    }
};

} // namespace

const scheme &chaum_scheme() {
    // One instance for the whole program, so the pointers that find_scheme returns to it stay
    // valid.
    static const chaum_scheme_impl instance;
    return instance;
}

} // namespace chaum_token
