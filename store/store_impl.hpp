// SPDX-License-Identifier: Apache-2.0
// The store's inside: the interface every back end implements, the location
// reader, the names of the store's tables, the batch order and the
// per-thread detail text; not installed.
#ifndef CHAUM_STORE_IMPL_HPP
#define CHAUM_STORE_IMPL_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store.h"
#include "tessera_impl.hpp"

namespace chaum_store_impl {

// A byte string the caller lent for the length of one call.
using id_view = chaum_store_id;

inline std::string_view as_text(id_view id) {
    return {reinterpret_cast<const char *>(id.data), id.len};
}

// What a back end does once the arguments have been checked: ids within
// their limits, |count| within 1 to CHAUM_STORE_MAX_BATCH, |accepted| zeroed.
// Every failure is returned through TESSERA_FAIL with its detail set.
class backend {
  public:
    virtual ~backend() = default;
    virtual int set_durability(int durability) = 0;
    virtual int redeem(id_view key_id, id_view token_id) = 0;
    virtual int redeem_batch(id_view key_id, const id_view *tokens, std::size_t count,
                             unsigned char *accepted) = 0;
    virtual int is_spent(id_view key_id, id_view token_id) = 0;
    virtual int count_spent(id_view key_id, std::uint64_t &count) = 0;
    virtual int retire_key(id_view key_id, std::uint64_t &dropped) = 0;
    virtual int retired_at(id_view key_id, std::int64_t &when) = 0;
    // Whether the connection works, opened again first if it was lost.
    virtual int probe() = 0;
};

// Runs a back end's call; containers that cannot grow report it as memory
// running out instead of an exception leaving the C interface.
template <typename Call>
int guarded(Call &&call) noexcept {
    try {
        return call();
    } catch (const std::bad_alloc &) {
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
}

// Checks an id of the caller's: 1, or TESSERA_ERR_NULL, TESSERA_ERR_TOO_SMALL
// (empty) or TESSERA_ERR_TOO_LARGE (above |max_len|), recorded.
int check_id(const unsigned char *data, std::size_t len, std::size_t max_len);

// |store|'s back end's probe(): 1, or a failure recorded with its detail.
int probe_store(chaum_store *store);

enum class store_kind { sqlite, postgresql };

// A location taken apart: the back end, what that back end opens (the path,
// or the URL without the store's own options), the durability and the time
// limit asked for.
struct location {
    store_kind kind = store_kind::sqlite;
    std::string target;
    int durability = CHAUM_STORE_DURABILITY_FULL;
    int timeout_s = CHAUM_STORE_BUSY_TIMEOUT_MS / 1000;
};

// Reads |text| into |out|. Returns 1 or CHAUM_STORE_ERR_LOCATION with the
// detail set; does not record a site.
int parse_location(std::string_view text, location &out);

// Whether |text| is a PostgreSQL URL.
bool is_url(std::string_view text);

// Where the user information of the URL |url| ends, as libpq reads it: its
// first '@' before any '/', or npos when it has none.
std::size_t user_info_end(std::string_view url);

// |text| with its percent escapes decoded into |out|; false for a '%' not
// followed by two hex digits, which libpq refuses.
bool percent_decode(std::string_view text, std::string &out);

// Where the parameters of a location begin (its '?', after a URL's user
// information), or npos.
std::size_t query_start(std::string_view text);

// |text| with its secrets replaced by "***" (chaum_store_redact_location).
std::string redact_location(std::string_view text);

// What libpq reads from a URL, for the redaction; the build without libpq
// knows only the two secret parameters.
struct url_secrets {
    bool parsed = false;             // libpq read the URL
    std::vector<std::string> values; // the secrets it read, decoded
    std::vector<std::string> secret; // names of parameters that hold secrets
    std::vector<std::string> known;  // names of every parameter it knows
};
url_secrets read_url_secrets(const std::string &url);

// |name| as an SQL identifier, quoted, whatever it holds.
std::string quoted_identifier(std::string_view name);

// The names of the store's tables: a key's ("spent_" and the key id in
// lowercase base32), the tombstones', and the PostgreSQL schema.
std::string table_name(id_view key_id);
inline constexpr std::string_view tombstone_table = "retired_keys";
inline constexpr std::string_view store_schema = "chaum_store";
inline constexpr std::string_view token_column = "token";
inline constexpr std::string_view key_column = "key_id";

// Open a back end on |where|, whose kind it is, as |flags| say: 1 with |out|
// set, or a failure recorded through TESSERA_FAIL with the detail set.
int open_sqlite(const location &where, int flags, std::unique_ptr<backend> &out);
int open_postgresql(const location &where, int flags, std::unique_ptr<backend> &out);

// The indexes of |tokens| in the order of their bytes (the order of both
// back ends' indexes); equal tokens keep their order, so the first copy of a
// token comes first.
std::vector<std::size_t> sorted_order(const id_view *tokens, std::size_t count);

// The index of the first copy of |token| among |tokens| in |order|
// (sorted_order's), or |count| when none; allocates nothing.
std::size_t first_copy(const id_view *tokens, const std::vector<std::size_t> &order,
                       std::string_view token);

// A back end's prepared statements for the keys it has met, |Table| holding
// the key id as |key_id| beside them. A process meets few keys, so a list
// does.
template <class Table>
class table_cache {
  public:
    Table *find(id_view key_id) {
        const std::string_view wanted = as_text(key_id);
        for (Table &table : tables_)
            if (table.key_id == wanted)
                return &table;
        return nullptr;
    }
    Table &add(Table table) {
        tables_.push_back(std::move(table));
        return tables_.back();
    }
    void forget(id_view key_id) {
        if (Table *table = find(key_id))
            tables_.erase(tables_.begin() + (table - tables_.data()));
    }
    void clear() {
        tables_.clear();
    }

  private:
    std::vector<Table> tables_;
};

// The calling thread's detail text: set, set from a format (nothing
// allocated, cut to fit), or cleared.
void set_detail(std::string_view text);
void set_detailf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void clear_detail();
// The detail of a retired key: "key retired on 2025-01-31T12:00:00Z".
void set_retired_detail(std::int64_t when);

} // namespace chaum_store_impl

#endif
