// SPDX-License-Identifier: Apache-2.0
// The amortized and generic batches: their checks, then each answered whole
// or entry by entry on the worker's signer.
#include "batch_request.hpp"

#include <memory>
#include <optional>
#include <vector>

#include "common/key_file.hpp"
#include "metadata_policy.hpp"

namespace chaum_issuer {

namespace {

namespace pp = chaum::privacypass;
namespace svc = chaum_service;

// The token type and the truncated key id come first in an amortized batch.
constexpr std::size_t amortized_prefix = 3;
// The status of a generic batch in which some entries are answered and others left absent;
// sign_generic sets it over the 200 that answered() starts from.
constexpr unsigned partial_content = 206;

// A view into the body that |r| owns, not a copy, so it must not be used after the request is
// gone.
chaum::byte_view body_of(const svc::request &r) {
    return {reinterpret_cast<const unsigned char *>(r.body().data()), r.body().size()};
}

svc::response unprocessable(std::string_view text, std::string_view reason) {
    return svc::response::refuse(unprocessable_content, text, reason);
}

// Given both for the parser's own PRIVACYPASS_ERR_BATCH_LIMIT and for the configured |max_batch|,
// so a client sees one refusal for either limit.
svc::response over_the_limit() {
    return unprocessable("more tokens than one batch may ask for", "batch_over_limit");
}

svc::response type_not_served() {
    return unprocessable("token type not served", "token_type");
}

svc::response answered(std::string_view media_type, const chaum::bytes &body) {
    return svc::response::ok(std::string(media_type), std::string(body.begin(), body.end()))
        .with_header("Cache-Control", "no-store");
}

// The issuer's answer to a whole amortized batch.
svc::response sign_amortized(const svc::request &r, signer &mine, const issuer_key &key,
                             std::size_t count, std::uint64_t &issued) {
    // One call answers every element, so a failure leaves no partial answer to send, and the
    // function returns before anything is counted.
    chaum::result<chaum::bytes> answer = mine.answer_batch(key.file.token_type, body_of(r));
    if (!answer) {
        const int code = answer.error().code;
        // An element can still be refused here after check_amortized has passed the batch; that is
        // the request's fault, so it gets a 422 and not signing_failure.
        if (code == VOPRF_ERR_ELEMENT)
            return unprocessable("an element of the batch is not one of the group",
                                 "element_refused");
        if (code == PRIVACYPASS_ERR_BATCH_LIMIT)
            return over_the_limit();
        return signing_failure(code);
    }
    // Counted only once the answer exists; on the refusals above |issued| keeps the value the
    // caller gave it.
    key.issued->add(count);
    issued = count;
    return answered(amortized_response_media_type, answer.value());
}

// Codes that refuse one entry of a generic batch; any other fails the batch
// whole, as a failure of resources does.
bool entry_refused(int code) {
    switch (code) {
    case PRIVACYPASS_ERR_TOKEN_TYPE:
    case PRIVACYPASS_ERR_KEY_ID:
    case PRIVACYPASS_ERR_CUT:
    case PRIVACYPASS_ERR_EXTENDED:
    case PRIVACYPASS_ERR_FIELD:
    case PRIVACYPASS_ERR_EXTENSIONS:
    case PRIVACYPASS_ERR_BLINDED_SIZE:
    case PRIVACYPASS_ERR_BLINDED_RANGE:
    case VOPRF_ERR_ELEMENT:
        return true;
    // A code not listed above lands here, so a new library error fails the whole batch until it is
    // added to the list.
    default:
        return false;
    }
}

using entry_answer = chaum::result<std::optional<pp::token_response>>;

// Whether the metadata policy of |state| signs the extensions of |one|.
bool within_policy(const published &state, const pp::token_request &one, std::int64_t now) {
    // The policy bears on the partially blind RSA type alone; entries of other types pass, and so
    // does everything when no policy is loaded.
    if (one.type != PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA || state.policy == nullptr)
        return true;
    // With a policy loaded, an entry that carries no extensions is refused; the test must come
    // first, since |extensions| is dereferenced right after it.
    return one.extensions && decide(*state.policy, *one.extensions, now) == policy_verdict::allowed;
}

// The response to one entry of a generic batch, none where it is refused.
entry_answer answer_entry(signer &mine, const published &state, const pp::token_request &one,
                          std::int64_t now) {
    const issuer_key *key = mine.keys().find(one.type, one.truncated_key_id);
    // A successful result that holds an empty optional leaves this entry absent, whereas an error
    // result makes sign_generic fail the batch whole.
    if (key == nullptr || !within_policy(state, one, now))
        return std::optional<pp::token_response>();
    // The signer takes a request in its encoded form, so the parsed entry is encoded again. An
    // encoding error is carried over into |answer|, where the two tests below sort it just like a
    // signing error.
    chaum::result<chaum::bytes> encoded = one.encode();
    chaum::result<chaum::bytes> answer =
        encoded ? mine.answer(one.type, encoded.value()) : chaum::result<chaum::bytes>(encoded);
    if (!answer && entry_refused(answer.error().code))
        return std::optional<pp::token_response>();
    if (!answer)
        return answer.error();
    // Parsed back into a structure because encode_generic_response builds the batch from
    // structures, not from encoded answers.
    chaum::result<pp::token_response> response =
        pp::token_response::parse(static_cast<pp::token_type>(one.type), answer.value());
    if (!response)
        return response.error();
    // The key's count grows as each entry is signed, before the outcome of the later entries is
    // known.
    key->issued->add(1);
    return std::optional<pp::token_response>(std::move(response).value());
}

// The issuers' answer to a generic batch: every entry in order.
svc::response sign_generic(signer &mine, const published &state,
                           const std::vector<pp::token_request> &requests, std::int64_t now,
                           std::uint64_t &issued) {
    std::vector<pp::generic_entry> entries;
    entries.reserve(requests.size());
    // One slot is pushed for each request, present or absent, so the nth slot of the response
    // belongs to the nth request.
    for (const pp::token_request &one : requests) {
        entry_answer made = answer_entry(mine, state, one, now);
        // Reached for a code entry_refused does not list, or for an answer that did not parse; the
        // entries gathered so far are dropped.
        if (!made)
            return signing_failure(made.error().code);
        issued += made.value() ? 1 : 0;
        // |made| is moved from here, so the count above has to read it first.
        entries.push_back({std::move(made).value()});
    }
    // This test and the one for a partial answer need |issued| to be zero on entry, since the loop
    // only adds to it.
    if (issued == 0)
        return svc::response::refuse(svc::status::bad_request,
                                     "no token request of the batch answered", "batch_unanswered");
    const chaum::result<chaum::bytes> body = pp::encode_generic_response(entries);
    if (!body)
        return signing_failure(body.error().code);
    svc::response out = answered(generic_response_media_type, body.value());
    // With 3 requests and 2 answered, 2 < 3 turns the status into 206; with all 3 answered it
    // stays 200.
    if (issued < requests.size())
        out.status = partial_content;
    return out;
}

} // namespace

// Checks run from cheap to costly: prefix, token type, key id, full parse, count. Nothing is
// signed until the returned plan is run.
checked_request check_amortized(const svc::request &r, signer &mine, std::size_t max_batch) {
    const chaum::byte_view body = body_of(r);
    // Guarantees that body[0] to body[2], read below before the full parse, exist.
    if (body.size() < amortized_prefix)
        return malformed_request();
    // The type is big-endian: bytes 0x00 0x05 give 0 << 8 | 5, which is 0x0005.
    const auto type = static_cast<std::uint16_t>(body[0] << 8 | body[1]);
    if (!svc::is_private_type(type) || !mine.keys().serves(type))
        return type_not_served();
    const issuer_key *key = mine.keys().find(type, body[2]);
    if (key == nullptr)
        return unprocessable("unknown token key", "unknown_key");
    const chaum::result<pp::amortized_request> parsed = pp::amortized_request::parse(body);
    if (!parsed)
        return parsed.error().code == PRIVACYPASS_ERR_BATCH_LIMIT ? over_the_limit()
                                                                  : malformed_request();
    const std::size_t count = parsed.value().blinded.size();
    if (count > max_batch)
        return over_the_limit();
    // The plan keeps references to |r| and |mine| and a pointer to the key, so all three must stay
    // in place until it has run. |count| is copied, and also stands beside the callable so that it
    // is known before signing.
    return issuance_plan{count, [&r, &mine, key, count](std::uint64_t &issued) {
                             return sign_amortized(r, mine, *key, count, issued);
                         }};
}

// Unlike check_amortized, this does not look up key ids: an unknown one leaves its entry absent
// when the plan runs, and does not refuse the batch.
checked_request check_generic(const svc::request &r, signer &mine, const published &state,
                              std::size_t max_batch, std::int64_t now) {
    chaum::result<std::vector<pp::token_request>> parsed = pp::parse_generic_request(body_of(r));
    if (!parsed) {
        const int code = parsed.error().code;
        if (code == PRIVACYPASS_ERR_TOKEN_TYPE)
            return type_not_served();
        return code == PRIVACYPASS_ERR_BATCH_LIMIT ? over_the_limit() : malformed_request();
    }
    if (parsed.value().size() > max_batch)
        return over_the_limit();
    // Shared ownership keeps the parsed requests alive after this function returns, and copies of
    // the lambda share one vector.
    auto requests =
        std::make_shared<const std::vector<pp::token_request>>(std::move(parsed).value());
    // |mine| and |state| are held by reference and must outlive the plan. |now| is copied, so
    // every entry is judged at the time of the check, however late the plan runs.
    return issuance_plan{requests->size(), [&mine, &state, requests, now](std::uint64_t &issued) {
                             return sign_generic(mine, state, *requests, now, issued);
                         }};
}

} // namespace chaum_issuer
