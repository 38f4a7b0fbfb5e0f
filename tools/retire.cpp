// retire: forgets every spent token of a key that no verifier accepts any
// more, by dropping its table in the store.
#include "commands.hpp"

namespace chaum_token {
namespace {

struct retire_options {
    std::string key;
    std::string store;
};

status run_retire(const retire_options &o) {
    pkey_ptr key;
    if (const status rc = read_key(o.key, key); rc != status::ok)
        return rc;
    const bytes id = key_id(key.get());
    chaum_store *store = nullptr;
    if (const status rc = open_store(o.store, 0, store); rc != status::ok)
        return rc;
    const int rc = chaum_store_retire_key(store, id.data(), id.size());
    const std::string detail = chaum_store_detail();
    chaum_store_close(store);
    if (rc > 0)
        return status::ok;
    return report_store_failure(o.store, rc, detail);
}

} // namespace

command add_retire(CLI::App &program) {
    auto o = std::make_shared<retire_options>();
    CLI::App *app = program.add_subcommand(
        "retire", "forget the spent tokens of a key whose tokens are no longer accepted");
    app->add_option("--key", o->key, "the retired issuer key")->required();
    app->add_option("--store", o->store, "the spent-token store")->required();
    return {app, [o] { return run_retire(*o); }};
}

} // namespace chaum_token
