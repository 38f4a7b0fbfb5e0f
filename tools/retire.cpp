// SPDX-License-Identifier: Apache-2.0
// retire: retires a key that no verifier accepts any more, for good: its
// table of spent tokens is dropped and a tombstone refuses its tokens from
// then on. Without --yes it only says what it would drop.
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include <chaum/store.hpp>

#include "commands.hpp"

namespace chaum_token {
namespace {

struct retire_options {
    std::string key;
    store_options store;
    bool yes = false;
    scheme_options scheme;
};

// Formats seconds since the epoch: 0 gives 1970-01-01T00:00:00Z. A time that the calendar
// functions cannot convert is shown as the plain number instead.
std::string utc_time(std::int64_t when) {
    const std::time_t seconds = static_cast<std::time_t>(when);
    std::tm utc{};
    // The literal serves only for its size, terminating null included: room for a year of 19
    // digits and a sign, and so for the plain number as well.
    char text[sizeof "-9223372036854775807-12-31T23:59:59Z"] = "";
    if (gmtime_r(&seconds, &utc) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        std::snprintf(text, sizeof text, "%" PRId64, when);
    return text;
}

std::string tokens_text(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " spent token" : " spent tokens");
}

// Retiring a key twice is a success, so a repeated run does not fail.
status already_retired(const std::string &id, std::int64_t when) {
    std::printf("key %s was retired on %s already; nothing dropped\n", id.c_str(),
                utc_time(when).c_str());
    return status::ok;
}

status retire(chaum_store *store, const retire_options &o, const bytes &id) {
    const std::string shown_id = short_id(id);
    const std::string shown_store = chaum::store::redacted(o.store.location);
    std::int64_t when = 0;
    int rc = chaum_store_retired_at(store, id.data(), id.size(), &when);
    if (rc == 1)
        return already_retired(shown_id, when);
    std::uint64_t spent = 0;
    if (rc == 0)
        rc = chaum_store_count_spent(store, id.data(), id.size(), &spent);
    if (rc < 0)
        return report_store_failure(o.store.location, rc, chaum_store_detail());
    if (!o.yes)
        return report(status::usage, "retire", "--yes is required",
                      "it would drop " + tokens_text(spent) + " of key " + shown_id + " from " +
                          shown_store + " and refuse the key's tokens for good");
    std::uint64_t dropped = 0;
    rc = chaum_store_retire_key(store, id.data(), id.size(), &dropped);
    if (rc < 0)
        return report_store_failure(o.store.location, rc, chaum_store_detail());
    if (rc == 0 && chaum_store_retired_at(store, id.data(), id.size(), &when) == 1)
        return already_retired(shown_id, when);
    std::printf("retired key %s in %s: dropped %s; its tokens are refused from now on\n",
                shown_id.c_str(), shown_store.c_str(), tokens_text(dropped).c_str());
    return status::ok;
}

// The key's id in the store under its scheme: a Privacy Pass token key id,
// or the project's. The scheme is the key file's (its token-type line) or
// --scheme's; a file that names none needs --scheme, since the two ids of
// one key differ and retiring the wrong one retires nothing.
status store_key_id(const retire_options &o, bytes &id) {
    scheme_options scheme = o.scheme;
    if (const status rc = scheme_of_key_file(o.key, scheme, true); rc != status::ok)
        return rc;
    std::unique_ptr<bound_key> key;
    if (const status rc = load_plain_key(o.key, scheme, key); rc != status::ok)
        return rc;
    id = key->id();
    return status::ok;
}

// The id is worked out before the store is opened, so an unreadable key file is refused without
// touching the store.
status run_retire(const retire_options &o) {
    bytes id;
    if (const status rc = store_key_id(o, id); rc != status::ok)
        return rc;
    chaum_store *store = nullptr;
    if (const status rc = open_store(o.store, CHAUM_STORE_OPEN_EXISTING, 0, store);
        rc != status::ok)
        return rc;
    // The status is held while the store is closed, so that this one close covers every way out of
    // retire().
    const status rc = retire(store, o, id);
    chaum_store_close(store);
    return rc;
}

} // namespace

command add_retire(CLI::App &program) {
    auto o = std::make_shared<retire_options>();
    CLI::App *app = program.add_subcommand(
        "retire", "retire a key for good: drop its spent tokens and refuse its tokens from then "
                  "on; without --yes, say what it would drop");
    app->add_option("--key", o->key, "the retired issuer key")->required();
    add_store_options(app, o->store);
    app->add_flag("--yes", o->yes, "retire the key (it cannot be undone)");
    add_scheme_option(app, o->scheme,
                      "the scheme whose tokens to retire, needed unless the key file names its "
                      "Privacy Pass scheme (token-type line): Privacy Pass stores its tokens under "
                      "the token key id, the other schemes under the project's key id");
    return {app, [o] { return run_retire(*o); }};
}

} // namespace chaum_token
