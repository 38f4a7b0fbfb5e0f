// The store's inside: the interface every back end implements, the location
// reader and the per-thread detail text; not installed.
#ifndef CHAUM_STORE_IMPL_HPP
#define CHAUM_STORE_IMPL_HPP

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store.h"

namespace chaum_store_impl {

// A byte string the caller lent for the length of one call.
using id_view = chaum_store_id;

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
    virtual int retire_key(id_view key_id) = 0;
};

enum class store_kind { sqlite, postgresql };

// A location taken apart: the back end, what that back end opens (the path,
// or the URL without the store's own options) and the durability asked for.
struct location {
    store_kind kind = store_kind::sqlite;
    std::string target;
    int durability = CHAUM_STORE_DURABILITY_FULL;
};

// Reads |text| into |out|. Returns 1 or CHAUM_STORE_ERR_LOCATION with the
// detail set; does not record a site.
int parse_location(std::string_view text, location &out);

// |text| with passwords replaced by "***".
std::string redact_location(std::string_view text);

// The table of a key: "spent_" and the key id in lowercase base32.
std::string table_name(id_view key_id);

// Open a back end on |where|, whose kind it is: 1 with |out| set, or a failure
// recorded through TESSERA_FAIL with the detail set.
int open_sqlite(const location &where, std::unique_ptr<backend> &out);
int open_postgresql(const location &where, std::unique_ptr<backend> &out);

// A back end's prepared statements for the keys it has met, |Table| holding
// the key id as |key_id| beside them. A process meets few keys, so a list
// does.
template <class Table>
class table_cache {
  public:
    Table *find(id_view key_id) {
        const std::string_view wanted(reinterpret_cast<const char *>(key_id.data), key_id.len);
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

// The calling thread's detail text: set, or clear.
void set_detail(std::string_view text);
void clear_detail();

} // namespace chaum_store_impl

#endif
