// The options several subcommands share, and what they turn into: a bound
// key, an open store, a line per refused record.
#include <chaum/store.hpp>

#include "commands.hpp"

namespace chaum_token {

void add_scheme_options(CLI::App *app, scheme_options &options) {
    app->add_option("--scheme", options.name, "chaum (the default)")
        ->check(CLI::IsMember(scheme_names()))
        ->each([&options](const std::string &) { options.given = true; });
    auto *info = app->add_option("--info", options.info, "public metadata, UTF-8 text");
    auto *info_hex = app->add_option("--info-hex", options.info_hex, "public metadata, hex");
    info->excludes(info_hex);
}

void add_format_option(CLI::App *app, record_format &format) {
    app->add_flag("--base64", format.base64,
                  "records as lines of URL-safe base64 without padding, in every file");
}

void add_quiet_option(CLI::App *app, bool &quiet) {
    app->add_flag("--quiet", quiet, "no progress bar");
}

status metadata_of(const scheme_options &options, const scheme &chosen, bytes &info) {
    const bool given = !options.info.empty() || !options.info_hex.empty();
    if (given && !chosen.takes_info())
        return report(status::usage, "--info",
                      "the scheme " + std::string(chosen.name()) + " takes no metadata");
    if (!options.info_hex.empty()) {
        std::optional<bytes> decoded = from_hex(options.info_hex);
        if (!decoded)
            return report(status::usage, "--info-hex", "not hex");
        info = std::move(*decoded);
        return status::ok;
    }
    info.assign(options.info.begin(), options.info.end());
    return status::ok;
}

status load_bound_key(const std::string &path, bool need_private, const scheme_options &options,
                      std::unique_ptr<bound_key> &out, bytes &id) {
    const scheme *chosen = find_scheme(options.name);
    if (chosen == nullptr)
        return report(status::usage, "--scheme", "unknown scheme", options.name);
    bytes info;
    status rc = metadata_of(options, *chosen, info);
    if (rc != status::ok)
        return rc;
    tessera::pkey_ptr key;
    rc = need_private ? read_private_key(path, key) : read_key(path, key);
    if (rc != status::ok)
        return rc;
    id = key_id(key.get());
    if (id.empty())
        return report(status::software, path, "has no key id");
    const verdict bound = chosen->bind(key.get(), info, out);
    if (bound.code != status::ok)
        return report(bound.code, path, "cannot serve " + options.name, bound.why);
    return status::ok;
}

status load_batch(const std::string &key_path, bool need_private, const scheme_options &options,
                  const std::string &in, record_format format, batch_inputs &out) {
    const status rc = load_bound_key(key_path, need_private, options, out.key, out.key_id);
    if (rc != status::ok)
        return rc;
    return read_record_file(in, format, out.records);
}

status report_record(status so_far, const std::string &path, std::size_t index, const verdict &v) {
    if (v.code == status::ok)
        return so_far;
    report(v.code, path == "-" ? "standard input" : path, "record " + std::to_string(index + 1),
           v.why);
    return worst(so_far, v.code);
}

void add_store_options(CLI::App *app, store_options &options) {
    app->add_option("--store", options.location,
                    "the spent-token store: an SQLite file, or a postgresql:// URL")
        ->required();
    app->add_flag("--allow-insecure-transport", options.allow_insecure_transport,
                  "accept a server reached over a network with an sslmode weaker than "
                  "verify-ca (an impostor server could make spent tokens redeemable)");
}

int store_open_flags(const store_options &options, int mode) {
    return mode |
           (options.allow_insecure_transport ? CHAUM_STORE_OPEN_ALLOW_INSECURE_TRANSPORT : 0);
}

status store_status(int code) {
    switch (code) {
    case CHAUM_STORE_ERR_UNREACHABLE:
    case CHAUM_STORE_ERR_BUSY:
        return status::unavailable;
    case CHAUM_STORE_ERR_NOT_A_STORE:
        return status::data;
    case CHAUM_STORE_ERR_NO_STORE:
        return status::no_input;
    case CHAUM_STORE_ERR_IO:
        return status::io_error;
    case CHAUM_STORE_ERR_KEY_RETIRED:
        return status::invalid;
    case CHAUM_STORE_ERR_LOCATION:
    case CHAUM_STORE_ERR_UNSUPPORTED:
    case CHAUM_STORE_ERR_EXISTS:
    case CHAUM_STORE_ERR_INSECURE_TRANSPORT:
        return status::usage;
    default:
        return status::software;
    }
}

status report_store_failure(const std::string &location, int code, const std::string &detail) {
    const std::string shown = chaum::store::redacted(location);
    std::string why = detail;
    if (code == CHAUM_STORE_ERR_NO_STORE)
        why += "; create one with: chaum-token store init --store " + shown;
    if (code == CHAUM_STORE_ERR_INSECURE_TRANSPORT)
        why += " (--allow-insecure-transport accepts it)";
    return report(store_status(code), shown, chaum_store_error_message(code), why);
}

status open_store(const store_options &options, int mode, int durability, chaum_store *&out) {
    out = nullptr;
    int rc = chaum_store_open(&out, options.location.c_str(), store_open_flags(options, mode));
    if (rc > 0 && durability != 0)
        rc = chaum_store_set_durability(out, durability);
    if (rc > 0)
        return status::ok;
    const std::string detail = chaum_store_detail();
    chaum_store_close(out);
    out = nullptr;
    return report_store_failure(options.location, rc, detail);
}

} // namespace chaum_token
