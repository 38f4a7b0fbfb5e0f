// SPDX-License-Identifier: Apache-2.0
// RFC 9474's four variants and partially blind RSA's four in chaum-token:
// requests on given or random messages, the module's saved states, tokens of
// the message, the prefix (Randomized) and the signature, and a digest of the
// prepared message (and the metadata) as the token's id in the store.
#include <chaum/blindrsa.hpp>
#include <chaum/records.hpp>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "scheme.hpp"

namespace chaum_token {
namespace {

namespace br = chaum::blindrsa;

// Keys and schemes hold a reference to a row of the table below, not a copy; the table has static
// storage, so those references stay good.
struct variant_info {
    std::string_view name;
    br::variant variant;
    // Chooses the token's record layout: finalize and verify must pass the same value for a token
    // to split again.
    bool randomized;
    bool partially_blind;
};

// The two flags repeat what the enumerator implies and nothing here compares them, so a new row
// must set them to match its variant.
constexpr variant_info variants[] = {
    {"RSABSSA-SHA384-PSS-Randomized", br::variant::rsabssa_sha384_pss_randomized, true, false},
    {"RSABSSA-SHA384-PSSZERO-Randomized", br::variant::rsabssa_sha384_psszero_randomized, true,
     false},
    {"RSABSSA-SHA384-PSS-Deterministic", br::variant::rsabssa_sha384_pss_deterministic, false,
     false},
    {"RSABSSA-SHA384-PSSZERO-Deterministic", br::variant::rsabssa_sha384_psszero_deterministic,
     false, false},
    {"RSAPBSSA-SHA384-PSS-Randomized", br::variant::rsapbssa_sha384_pss_randomized, true, true},
    {"RSAPBSSA-SHA384-PSSZERO-Randomized", br::variant::rsapbssa_sha384_psszero_randomized, true,
     true},
    {"RSAPBSSA-SHA384-PSS-Deterministic", br::variant::rsapbssa_sha384_pss_deterministic, false,
     true},
    {"RSAPBSSA-SHA384-PSSZERO-Deterministic", br::variant::rsapbssa_sha384_psszero_deterministic,
     false, true},
};

// A message drawn when --message gives none.
constexpr std::size_t random_message_len = 32;
// Blinding draws r again when the one drawn has no inverse, as the RFC says.
constexpr int blind_attempts = 3;

// The project's key id, empty when the key cannot be encoded.
bytes key_id_of(const EVP_PKEY *key) {
    bytes id(BLINDRSA_KEY_ID_LEN);
    if (blindrsa_key_id(key, id.data()) <= 0)
        id.clear();
    return id;
}

// Codes that verify reports as status::invalid (1); any other code becomes status::software (70).
// A signature of the wrong size thus counts as an invalid token, not as an internal failure.
bool invalid_code(int code) {
    return code == BLINDRSA_ERR_INVALID_SIGNATURE || code == BLINDRSA_ERR_INVALID_KEY ||
           code == BLINDRSA_ERR_UNEXPECTED_SIZE;
}

// One key bound to one variant and one metadata value. Operations run on a client, issuer or
// verifier from the matching pool, whose factories capture this, so the object must stay at one
// address; bind builds it on the heap. check comes before any use.
class blindrsa_key final : public bound_key {
  public:
    blindrsa_key(br::key key, const variant_info &v, bytes info)
        : key_(std::move(key)), variant_(v), info_(std::move(info)), id_(key_id_of(key_.get())),
          clients_([this] { return br::client::create(key_, variant_.variant); }),
          issuers_([this] { return br::issuer::create(key_, variant_.variant); }),
          verifiers_([this] { return br::verifier::create(key_, variant_.variant); }) {}

    // Whether the key serves the variant: one verifier made now shows it.
    verdict check() const {
        if (id_.empty())
            return refused(status::software, library_message(TESSERA_ERR_MATH));
        return verifiers_.with([](br::verifier &) { return verdict{}; });
    }

    const bytes &id() const override {
        return id_;
    }

    verdict request(const std::optional<bytes> &message, bytes &request,
                    secret_bytes &state) const override {
        // A given message is used as it is, even when empty; only an absent one is replaced by 32
        // bytes, zero until filled below.
        bytes msg = message ? *message : bytes(random_message_len);
        // Stopping here matters: unfilled buffers would all hold the same zeros, and Deterministic
        // tokens on one message share an id.
        if (!message && RAND_bytes(msg.data(), static_cast<int>(msg.size())) != 1)
            return refused(status::software, library_message(TESSERA_ERR_RNG));
        return clients_.with([&](br::client &client) -> verdict {
            // Prepared once, outside the retries, so that each attempt blinds the same prepared
            // message.
            chaum::result<bytes> prepared = client.prepare(msg);
            if (!prepared)
                return failed(status::software, prepared.error());
            chaum::result<br::blinded> blinded = client.blind(prepared.value(), info_);
            // i starts at 1 because the call above was the first attempt: two more at most, three
            // in all. Any error other than INVALID_BLIND ends the loop at once.
            for (int i = 1; i < blind_attempts && !blinded &&
                            blinded.error().code == BLINDRSA_ERR_INVALID_BLIND;
                 i++)
                blinded = client.blind(prepared.value(), info_);
            if (!blinded)
                return failed(status::software, blinded.error());
            chaum::result<secret_bytes> saved = blinded.value().secret.save();
            if (!saved)
                return failed(status::software, saved.error());
            // Both outputs are written only after the save has succeeded, so a failure leaves
            // neither a request without its state nor the reverse.
            request = std::move(blinded.value().message);
            state = std::move(saved).value();
            return {};
        });
    }

    verdict sign(byte_view request, bytes &response) const override {
        return issuers_.with([&](br::issuer &issuer) -> verdict {
            chaum::result<bytes> signature = issuer.blind_sign(request, info_);
            if (signature) {
                response = std::move(signature).value();
                return {};
            }
            const int code = signature.error().code;
            // These codes put the fault in the input, so the record ends with 65; the rest end
            // with 70.
            const bool data = code == BLINDRSA_ERR_UNEXPECTED_SIZE ||
                              code == BLINDRSA_ERR_OUT_OF_RANGE || code == BLINDRSA_ERR_INVALID_KEY;
            return failed(data ? status::data : status::software, signature.error());
        });
    }

    verdict finalize(byte_view state, byte_view response, bytes &token) const override {
        return clients_.with([&](br::client &client) -> verdict {
            chaum::result<br::blinding> secret = client.load(state);
            if (!secret)
                return failed(status::data, secret.error());
            chaum::result<bytes> signature = client.finalize(secret.value(), response);
            if (!signature) {
                const int code = signature.error().code;
                // Only a signature that fails to verify gives 1; every other failure here is put
                // down to the input, as 65.
                const status s =
                    code == BLINDRSA_ERR_INVALID_SIGNATURE ? status::invalid : status::data;
                return refused(s, std::string(code == BLINDRSA_ERR_INVALID_SIGNATURE
                                                  ? "the response does not verify: "
                                                  : "") +
                                      signature.error().message);
            }
            // The message comes from the loaded state in its prepared form, which is what the
            // signature covers and what verify later checks.
            chaum::result<bytes> record = chaum::records::blindrsa_token(
                variant_.randomized, secret.value().prepared_message(), signature.value());
            if (!record)
                return failed(status::software, record.error());
            token = std::move(record).value();
            return {};
        });
    }

    verdict verify(byte_view token, bytes &id, bytes &shown) const override {
        chaum::result<chaum::records::blindrsa_parts> parts =
            chaum::records::split_blindrsa_token(variant_.randomized, token);
        if (!parts)
            return refused(status::data, "not a token of " + std::string(variant_.name));
        const chaum::records::blindrsa_parts &p = parts.value();
        return verifiers_.with([&](br::verifier &verifier) -> verdict {
            chaum::result<void> valid = verifier.verify(p.prepared, p.signature, info_);
            if (!valid)
                return failed(invalid_code(valid.error().code) ? status::invalid : status::software,
                              valid.error());
            // The signature is left out of the id: two valid signatures on one prepared message,
            // as PSS salts allow, give the same id and so count as one token in the store. The
            // name and metadata keep equal messages of different variants or metadata apart.
            chaum::result<bytes> made = chaum::records::token_id(variant_.name, info_, p.prepared);
            if (!made)
                return failed(status::software, made.error());
            id = std::move(made).value();
            // The caller is shown the message alone, while the id above covers the prepared form.
            shown.assign(p.message.begin(), p.message.end());
            return {};
        });
    }

  private:
    // Must stay declared before id_, which is computed from it during construction, and before the
    // pools, which are then destroyed while the key still exists.
    br::key key_;
    const variant_info &variant_;
    bytes info_;
    bytes id_;
    role_pool<br::client> clients_;
    role_pool<br::issuer> issuers_;
    role_pool<br::verifier> verifiers_;
};

class blindrsa_scheme final : public scheme {
  public:
    explicit blindrsa_scheme(const variant_info &v) : variant_(v) {}

    std::string_view name() const override {
        return variant_.name;
    }
    metadata_kind metadata() const override {
        return variant_.partially_blind ? metadata_kind::info : metadata_kind::none;
    }
    key_rules keys() const override {
        return {0, variant_.partially_blind};
    }
    // A Randomized variant prefixes each request's message afresh, so one
    // message makes distinct tokens.
    bool repeats_messages() const override {
        return variant_.randomized;
    }
    verdict bind(const binding &b, std::unique_ptr<bound_key> &out) const override {
        // The cast is needed because EVP_PKEY_up_ref takes a non-const pointer; the caller keeps
        // its own reference.
        auto *shared = const_cast<EVP_PKEY *>(b.key);
        // Takes the reference that br::key will own and release. On failure no br::key is made, so
        // nothing is released that was not taken.
        if (EVP_PKEY_up_ref(shared) != 1)
            return refused(status::software, library_message(TESSERA_ERR_NOMEM));
        auto made = std::make_unique<blindrsa_key>(br::key(shared), variant_, b.info);
        // The constructor cannot return a verdict, so the key is tested here. On refusal out is
        // untouched, and made frees the key with its reference.
        if (verdict v = made->check(); v.code != status::ok)
            return v;
        out = std::move(made);
        return {};
    }

  private:
    const variant_info &variant_;
};

} // namespace

std::vector<const scheme *> blindrsa_schemes() {
    return schemes_of<blindrsa_scheme>(variants);
}

} // namespace chaum_token
