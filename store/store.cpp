// SPDX-License-Identifier: Apache-2.0
// The store's C interface: argument checks, the choice of back end, the
// texts of its codes and the per-thread detail.
#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "store_impl.hpp"
#include "tessera_impl.hpp"

// Every entry point vets its arguments first and only then runs the back end behind a store's
// unique_ptr, inside guarded. Opening parses the location into one of two back ends and hands out
// the store only once that has succeeded; afterwards most calls on it go through token_call or
// key_call, which take the back end's operation as a pointer to member. Results keep one
// convention throughout: positive for success, 0 for a negative answer, below 0 for an error.
// Explanations travel separately, in a per-thread buffer that calls on a store clear at their
// start, so the text has to be read before the thread's next such call.
struct chaum_store {
    std::unique_ptr<chaum_store_impl::backend> impl;
};

namespace chaum_store_impl {
namespace {

constexpr std::size_t detail_capacity = 512;
// Being thread_local, the buffer needs no lock, and one thread's failure cannot overwrite the text
// another thread is about to read.
thread_local char detail_text[detail_capacity] = "";

struct code_text {
    int code;
    const char *text;
};

constexpr code_text store_texts[] = {
    {1, "accepted"},
    {0, "already spent"},
    {CHAUM_STORE_ERR_UNREACHABLE, "store unreachable"},
    {CHAUM_STORE_ERR_NOT_A_STORE, "not a spent-token store"},
    {CHAUM_STORE_ERR_LOCATION, "malformed store location"},
    {CHAUM_STORE_ERR_UNSUPPORTED, "store back end not built"},
    {CHAUM_STORE_ERR_BUSY, "store busy"},
    {CHAUM_STORE_ERR_BACKEND, "store back end failure"},
    {CHAUM_STORE_ERR_NO_STORE, "no store at this location"},
    {CHAUM_STORE_ERR_EXISTS, "a store exists at this location already"},
    {CHAUM_STORE_ERR_KEY_RETIRED, "key retired"},
    {CHAUM_STORE_ERR_INSECURE_TRANSPORT, "insecure transport to the store"},
    {CHAUM_STORE_ERR_IO, "store I/O error"},
    {CHAUM_STORE_ERR_DEADLINE, "no verdict within the deadline"},
};

// The three flags make the mask 1 | 2 | 4 = 7, so check_flags refuses a value of 8 or more for its
// unknown bits.
constexpr int known_flags = CHAUM_STORE_OPEN_CREATE | CHAUM_STORE_OPEN_EXCLUSIVE |
                            CHAUM_STORE_OPEN_ALLOW_INSECURE_TRANSPORT;

// Checks a call's store and ids, and clears the detail of an earlier call.
int check_call(const chaum_store *store, const unsigned char *key_id, std::size_t key_id_len) {
    // Clearing comes before the null check, so that even a refused argument does not leave an
    // older failure's text behind.
    clear_detail();
    if (store == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    return check_id(key_id, key_id_len, CHAUM_STORE_MAX_KEY_ID_LEN);
}

int check_batch(const chaum_store_id *tokens, std::size_t count, const unsigned char *accepted) {
    if (tokens == nullptr || accepted == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (count == 0)
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    if (count > CHAUM_STORE_MAX_BATCH)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    // Every id is checked before the back end sees the batch: a bad last token fails the call
    // before any token is recorded.
    for (std::size_t i = 0; i < count; i++) {
        const int rc = check_id(tokens[i].data, tokens[i].len, CHAUM_STORE_MAX_TOKEN_ID_LEN);
        if (rc <= 0)
            return rc;
    }
    return 1;
}

// A call about one token: the arguments checked, then |call| of the back end.
int token_call(chaum_store *store, id_view key_id, id_view token_id,
               int (backend::*call)(id_view, id_view)) {
    int rc = check_call(store, key_id.data, key_id.len);
    // The token id is looked at only if the store and key id passed, so the first error found is
    // the one returned.
    if (rc > 0)
        rc = check_id(token_id.data, token_id.len, CHAUM_STORE_MAX_TOKEN_ID_LEN);
    if (rc <= 0)
        return rc;
    return guarded([&] { return (store->impl.get()->*call)(key_id, token_id); });
}

// A call about one key that fills in one number.
template <typename Number>
int key_call(chaum_store *store, id_view key_id, Number *out,
             int (backend::*call)(id_view, Number &)) {
    // The back end fills this local rather than *out, so after an error *out still holds the 0 set
    // below, even if the back end wrote something before failing.
    Number value = 0;
    if (out != nullptr)
        *out = 0;
    const int rc = check_call(store, key_id.data, key_id.len);
    if (rc <= 0)
        return rc;
    const int done = guarded([&] { return (store->impl.get()->*call)(key_id, value); });
    // A result of 0 also delivers the number: it is an answer, such as "not retired", and not an
    // error.
    if (done >= 0 && out != nullptr)
        *out = value;
    return done;
}

int check_flags(int flags) {
    if ((flags & ~known_flags) != 0)
        return TESSERA_FAIL(TESSERA_ERR_UNIMPLEMENTED);
    // EXCLUSIVE only qualifies CREATE: flags of 2 are refused here, while 3 passes.
    if ((flags & CHAUM_STORE_OPEN_EXCLUSIVE) != 0 && (flags & CHAUM_STORE_OPEN_CREATE) == 0)
        return TESSERA_FAIL(TESSERA_ERR_UNIMPLEMENTED);
    return 1;
}

// Fills |impl| through the chosen back end's open function; any kind other than postgresql goes to
// SQLite.
int open_location(const char *text, int flags, std::unique_ptr<backend> &impl) {
    location where;
    if (parse_location(text, where) <= 0)
        return TESSERA_FAIL(CHAUM_STORE_ERR_LOCATION);
    if (where.kind == store_kind::postgresql)
        return open_postgresql(where, flags, impl);
    return open_sqlite(where, flags, impl);
}

} // namespace

// Accepts lengths from 1 to |max_len| inclusive: with a limit of 32, a length of 32 passes and 33
// is too large. The null test comes first, so a null pointer with length 0 reports
// TESSERA_ERR_NULL.
int check_id(const unsigned char *data, std::size_t len, std::size_t max_len) {
    if (data == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (len == 0)
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    if (len > max_len)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    return 1;
}

// Does not check |store|: the caller must pass an open one.
int probe_store(chaum_store *store) {
    clear_detail();
    return guarded([&] { return store->impl->probe(); });
}

void set_detail(std::string_view text) {
    // One byte is kept for the terminator: a 600-byte text is cut to its first 511 bytes, with the
    // NUL at index 511.
    const std::size_t n = std::min(text.size(), detail_capacity - 1);
    std::memcpy(detail_text, text.data(), n);
    detail_text[n] = '\0';
}

// Cuts long output to the buffer and terminates it, as vsnprintf does. No argument may point into
// detail_text, since vsnprintf does not allow its source and destination to overlap.
void set_detailf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(detail_text, detail_capacity, format, args);
    va_end(args);
}

void clear_detail() {
    detail_text[0] = '\0';
}

void set_retired_detail(std::int64_t when) {
    const std::time_t seconds = static_cast<std::time_t>(when);
    std::tm utc{};
    // Sized by the longest date a 64-bit year could need, 36 characters and the NUL. The fallback
    // fits too: at most 20 characters of number and 13 of text.
    char date[sizeof "-9223372036854775807-12-31T23:59:59Z"] = "";
    // gmtime_r fails when the year does not fit its int field; the raw count of seconds is then
    // shown instead. A |when| of 0 takes the normal path and gives "key retired on
    // 1970-01-01T00:00:00Z".
    if (gmtime_r(&seconds, &utc) == nullptr ||
        std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        std::snprintf(date, sizeof date, "%" PRId64 " s after 1970", when);
    set_detailf("key retired on %s", date);
}

} // namespace chaum_store_impl

using namespace chaum_store_impl;

extern "C" {

int chaum_store_open(chaum_store **store, const char *location, int flags) {
    clear_detail();
    if (store == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    *store = nullptr;
    if (location == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (const int rc = check_flags(flags); rc <= 0)
        return rc;
    return guarded([&] {
        // The unique_ptr owns the half-made store, so a failed open frees it on return; the
        // caller's pointer, nulled earlier, is set only by the release at the end.
        std::unique_ptr<chaum_store> made(new (std::nothrow) chaum_store);
        if (!made)
            return TESSERA_FAIL(TESSERA_ERR_NOMEM);
        const int rc = open_location(location, flags, made->impl);
        if (rc <= 0)
            return rc;
        *store = made.release();
        return 1;
    });
}

int chaum_store_close(chaum_store *store) {
    // Deleting the store destroys the back end it owns through |impl|; deleting NULL does nothing.
    delete store;
    return 1;
}

int chaum_store_set_durability(chaum_store *store, int durability) {
    clear_detail();
    if (store == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (durability != CHAUM_STORE_DURABILITY_FULL && durability != CHAUM_STORE_DURABILITY_NORMAL)
        return TESSERA_FAIL(CHAUM_STORE_ERR_LOCATION);
    return guarded([&] { return store->impl->set_durability(durability); });
}

int chaum_store_redeem(chaum_store *store, const unsigned char *key_id, size_t key_id_len,
                       const unsigned char *token_id, size_t token_id_len) {
    return token_call(store, {key_id, key_id_len}, {token_id, token_id_len}, &backend::redeem);
}

int chaum_store_redeem_batch(chaum_store *store, const unsigned char *key_id, size_t key_id_len,
                             const chaum_store_id *tokens, size_t count, unsigned char *accepted) {
    int rc = check_call(store, key_id, key_id_len);
    if (rc > 0)
        rc = check_batch(tokens, count, accepted);
    if (rc <= 0)
        return rc;
    // Zeroing has to follow check_batch, which has established that |accepted| is not null and
    // that |count| is within the limit.
    std::memset(accepted, 0, count);
    rc = guarded([&] {
        return store->impl->redeem_batch({key_id, key_id_len}, tokens, count, accepted);
    });
    // The back end may have marked some tokens before it failed; wiping them keeps a caller from
    // taking a token of a failed batch as accepted. A result of 0 is no failure, and its verdicts
    // stay.
    if (rc < 0)
        std::memset(accepted, 0, count);
    return rc;
}

int chaum_store_is_spent(chaum_store *store, const unsigned char *key_id, size_t key_id_len,
                         const unsigned char *token_id, size_t token_id_len) {
    return token_call(store, {key_id, key_id_len}, {token_id, token_id_len}, &backend::is_spent);
}

int chaum_store_count_spent(chaum_store *store, const unsigned char *key_id, size_t key_id_len,
                            uint64_t *count) {
    // key_call would let a null |count| pass, so it is refused here; the detail is cleared by hand
    // because this path never reaches check_call.
    if (count == nullptr) {
        clear_detail();
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    return key_call<std::uint64_t>(store, {key_id, key_id_len}, count, &backend::count_spent);
}

int chaum_store_retire_key(chaum_store *store, const unsigned char *key_id, size_t key_id_len,
                           uint64_t *dropped) {
    // A null |dropped| goes straight through: key_call then discards the number.
    return key_call<std::uint64_t>(store, {key_id, key_id_len}, dropped, &backend::retire_key);
}

int chaum_store_retired_at(chaum_store *store, const unsigned char *key_id, size_t key_id_len,
                           int64_t *when) {
    return key_call<std::int64_t>(store, {key_id, key_id_len}, when, &backend::retired_at);
}

const char *chaum_store_error_message(int code) {
    // The table is searched first, which settles 1, 0 and the store's own codes; a remaining core
    // code is negated to index the core's strings.
    for (const code_text &entry : store_texts)
        if (entry.code == code)
            return entry.text;
    if (code < 0 && code >= -TESSERA_ERROR_COUNT)
        return tessera_error_strings[-code];
    return tessera_error_strings[-TESSERA_ERR_UNKNOWN];
}

const char *chaum_store_detail(void) {
    return detail_text;
}

int chaum_store_redact_location(const char *location, char *out, size_t out_len) {
    // A null |out| is allowed with an |out_len| of 0, which lets a caller ask for the length
    // alone.
    if (location == nullptr || (out == nullptr && out_len > 0))
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    return guarded([&] {
        const std::string shown = redact_location(location);
        if (out_len > 0) {
            // With a 20-byte text and an |out_len| of 8, 7 bytes and the NUL are written and 20 is
            // returned, which tells the caller that the text was cut.
            const std::size_t n = std::min(shown.size(), out_len - 1);
            std::memcpy(out, shown.data(), n);
            out[n] = '\0';
        }
        // Capped at INT_MAX, since a larger length cast to int could turn negative and read as an
        // error code.
        return static_cast<int>(std::min<std::size_t>(shown.size(), INT_MAX));
    });
}

} // extern "C"
