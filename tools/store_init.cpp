// SPDX-License-Identifier: Apache-2.0
// store init: creates a spent-token store on purpose (an SQLite file, or the
// store's schema on a PostgreSQL server), so that redeem and retire can
// refuse a location that holds none instead of starting an empty store.
#include <cstdio>

#include <chaum/store.hpp>

#include "commands.hpp"

namespace chaum_token {
namespace {

struct store_init_options {
    store_options store;
    bool exist_ok = false;
};

status run_store_init(const store_init_options &o) {
    const std::string shown = chaum::store::redacted(o.store.location);
    chaum_store *store = nullptr;
    const int mode = CHAUM_STORE_OPEN_CREATE | CHAUM_STORE_OPEN_EXCLUSIVE;
    const int rc =
        chaum_store_open(&store, o.store.location.c_str(), store_open_flags(o.store, mode));
    chaum_store_close(store);
    if (rc == 1) {
        std::printf("created a spent-token store at %s\n", shown.c_str());
        return status::ok;
    }
    // Creating, the store finds none only where the database itself is
    // missing: store init makes the store in a database, not the database.
    if (rc == CHAUM_STORE_ERR_NO_STORE)
        return report(store_status(rc), shown, chaum_store_error_message(rc),
                      std::string(chaum_store_detail()) +
                          "; the database must exist first (createdb makes one)");
    if (rc != CHAUM_STORE_ERR_EXISTS)
        return report_store_failure(o.store.location, rc, chaum_store_detail());
    if (!o.exist_ok)
        return report(status::usage, shown, chaum_store_error_message(rc), "--exist-ok accepts it");
    // Opened for creation once more, which also finishes a store that an
    // earlier version began.
    if (const status opened = open_store(o.store, CHAUM_STORE_OPEN_CREATE, 0, store);
        opened != status::ok)
        return opened;
    chaum_store_close(store);
    std::printf("a spent-token store exists at %s already\n", shown.c_str());
    return status::ok;
}

} // namespace

command add_store(CLI::App &program) {
    auto o = std::make_shared<store_init_options>();
    CLI::App *group = program.add_subcommand("store", "manage spent-token stores");
    group->require_subcommand(1);
    CLI::App *app = group->add_subcommand(
        "init", "create a spent-token store; refuses one that exists unless --exist-ok");
    add_store_options(app, o->store);
    app->add_flag("--exist-ok", o->exist_ok, "succeed when the store exists already");
    return {app, [o] { return run_store_init(*o); }};
}

} // namespace chaum_token
