// SPDX-License-Identifier: Apache-2.0
// The roles of the generic batch: the issuers answer each request of a
// GenericBatchTokenRequest as they answer it alone, and mark the ones they
// refuse absent; the client finalizes each answered entry with the state
// of its request, and passes over the absent ones.
#include <climits>
#include <new>

#include <openssl/crypto.h>

#include "privacypass_impl.hpp"
#include "tessera_impl.hpp"

namespace {

template <class T>
struct openssl_array {
    T *data = nullptr;
    openssl_array() = default;
    openssl_array(const openssl_array &) = delete;
    openssl_array &operator=(const openssl_array &) = delete;
    ~openssl_array() {
        OPENSSL_free(data);
    }
    bool allocate(std::size_t n) {
        data = static_cast<T *>(OPENSSL_zalloc(n * sizeof(T)));
        return data != nullptr;
    }
};

// The first of |issuers| of |token_type|, or NULL.
privacypass_issuer *issuer_of(privacypass_issuer *const *issuers, std::size_t count,
                              unsigned token_type) {
    for (std::size_t i = 0; i < count; i++)
        if (issuers[i] != nullptr && static_cast<unsigned>(issuers[i]->token_type) == token_type)
            return issuers[i];
    return nullptr;
}

// The encoded request a parsed one is a view of: its bytes from its type to
// the end of its extensions, which precede and follow the blinded message.
const unsigned char *request_bytes(const privacypass_token_request &r, std::size_t *len) {
    constexpr std::size_t header = 3;
    *len = header + r.blinded_msg_len + r.extensions_len;
    return r.blinded_msg - header;
}

// The requests of |in| into |list|, their number in *count, after the
// limit is checked.
int read_requests(const unsigned char *in, std::size_t in_len, std::size_t max_entries,
                  openssl_array<privacypass_token_request> &list, std::size_t *count) {
    int rc = privacypass_generic_request_parse(in, in_len, nullptr, 0, count);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (*count > max_entries)
        return TESSERA_FAIL(PRIVACYPASS_ERR_BATCH_LIMIT);
    if (!list.allocate(*count))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    if ((rc = privacypass_generic_request_parse(in, in_len, list.data, *count, count)) <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

// Answers one request into |slot|, |room| bytes: TESSERA_OK with the entry
// present or absent, or a failure of resources, which fails the batch. A
// refusal marks the entry absent and is no failure of this call, so its site
// is forgotten again when the thread had none before.
int answer_one(privacypass_issuer *const *issuers, std::size_t issuer_count,
               const privacypass_token_request &request, bool had_site, unsigned char *slot,
               int room, privacypass_generic_entry *entry) {
    *entry = {};
    privacypass_issuer *issuer = issuer_of(issuers, issuer_count, request.token_type);
    if (issuer == nullptr)
        return TESSERA_OK;
    std::size_t len = 0;
    const unsigned char *bytes = request_bytes(request, &len);
    int rc = privacypass_issuer_answer(issuer, bytes, len, &slot, &room);
    if (rc <= 0) {
        if (privacypass_internal::resource_failure(rc))
            return TESSERA_FAIL(rc);
        if (!had_site)
            tessera_clear_thread_error();
        return TESSERA_OK;
    }
    entry->present = 1;
    if ((rc = privacypass_response_parse(&entry->response, request.token_type, slot,
                                         static_cast<std::size_t>(rc))) <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

// The entries of |in|, which must be |count| and each of its request's type.
int read_entries(const unsigned char *in, std::size_t in_len,
                 const privacypass_client_state *const *states, std::size_t count,
                 openssl_array<privacypass_generic_entry> &list) {
    std::size_t n = 0;
    int rc = privacypass_generic_response_parse(in, in_len, nullptr, 0, &n);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (n != count)
        return TESSERA_FAIL(PRIVACYPASS_ERR_COUNT);
    if (!list.allocate(n))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    if ((rc = privacypass_generic_response_parse(in, in_len, list.data, n, &n)) <= 0)
        return TESSERA_FAIL(rc);
    for (std::size_t i = 0; i < n; i++)
        if (list.data[i].present &&
            list.data[i].response.token_type != static_cast<unsigned>(states[i]->token_type))
            return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    return TESSERA_OK;
}

} // namespace

extern "C" {

int privacypass_generic_answer(privacypass_issuer *const *issuers, size_t issuer_count,
                               size_t max_entries, const unsigned char *request, size_t request_len,
                               size_t *answered, unsigned char **buf, int *len) {
    if ((issuers == nullptr && issuer_count > 0) || request == nullptr || answered == nullptr ||
        buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    openssl_array<privacypass_token_request> requests;
    std::size_t count = 0;
    int rc = read_requests(request, request_len, max_entries, requests, &count);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // Room for every answer, each at most as long as its type's response.
    std::size_t room = 0;
    for (std::size_t i = 0; i < count; i++)
        room += privacypass_internal::sizes_of(requests.data[i].token_type)->response_len;
    openssl_array<privacypass_generic_entry> entries;
    openssl_array<unsigned char> answers;
    if (!entries.allocate(count) || !answers.allocate(room))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    const bool had_site = tessera_thread_error(nullptr, nullptr) == 1;
    std::size_t at = 0, made = 0;
    for (std::size_t i = 0; i < count; i++) {
        const privacypass_token_request &r = requests.data[i];
        const std::size_t one = privacypass_internal::sizes_of(r.token_type)->response_len;
        if ((rc = answer_one(issuers, issuer_count, r, had_site, answers.data + at,
                             static_cast<int>(one), &entries.data[i])) <= 0)
            return TESSERA_FAIL(rc);
        at += one;
        made += entries.data[i].present ? 1 : 0;
    }
    if ((rc = privacypass_generic_response_write(entries.data, count, buf, len)) <= 0)
        return TESSERA_FAIL(rc);
    *answered = made;
    return rc;
}

int privacypass_generic_finalize(privacypass_client *const *clients,
                                 const privacypass_client_state *const *states, size_t count,
                                 const unsigned char *response, size_t response_len,
                                 size_t *token_lens, unsigned char **buf, int *len) {
    if (clients == nullptr || states == nullptr || response == nullptr || token_lens == nullptr ||
        buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    for (std::size_t i = 0; i < count; i++)
        if (clients[i] == nullptr || states[i] == nullptr)
            return TESSERA_FAIL(TESSERA_ERR_NULL);
    openssl_array<privacypass_generic_entry> entries;
    int rc = read_entries(response, response_len, states, count, entries);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; i++)
        if (entries.data[i].present)
            total += privacypass_internal::sizes_of(entries.data[i].response.token_type)->token_len;
    if (total == 0)
        return TESSERA_FAIL(PRIVACYPASS_ERR_ABSENT);
    privacypass_internal::output out(buf, len);
    if ((rc = out.prepare(total)) <= 0)
        return TESSERA_FAIL(rc);
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; i++) {
        token_lens[i] = 0;
        const privacypass_generic_entry &e = entries.data[i];
        if (!e.present)
            continue;
        unsigned char *slot = out.data() + at;
        int room = static_cast<int>(total - at);
        // The entry's response lies whole in |response|: the evaluated
        // messages, then the proof.
        if ((rc = privacypass_client_finalize(clients[i], states[i], e.response.evaluated,
                                              e.response.evaluated_len + e.response.proof_len,
                                              &slot, &room)) <= 0)
            return TESSERA_FAIL(rc);
        token_lens[i] = static_cast<std::size_t>(rc);
        at += static_cast<std::size_t>(rc);
    }
    return out.keep();
}

} // extern "C"
