// The options several subcommands share, and what they turn into: the
// scheme a file names or the options do, a bound key, an open store.
#include <algorithm>

#include <chaum/store.hpp>

#include "commands.hpp"

namespace chaum_token {

void add_scheme_options(CLI::App *app, scheme_options &options) {
    app->add_option("--scheme", options.name,
                    "the scheme; default: the file's, else " + std::string(default_scheme))
        ->check(CLI::IsMember(scheme_names()))
        ->each([&options](const std::string &) { options.given = true; });
    auto *info = app->add_option("--info", options.info, "public metadata, UTF-8 text")
                     ->each([&options](const std::string &) { options.info_given = true; });
    auto *info_hex = app->add_option("--info-hex", options.info_hex, "public metadata, hex")
                         ->each([&options](const std::string &) { options.info_given = true; });
    info->excludes(info_hex);
}

void add_format_option(CLI::App *app, record_format &format) {
    app->add_flag("--base64", format.base64,
                  "records as lines of URL-safe base64 without padding, in every file");
}

void add_force_option(CLI::App *app, bool &force) {
    app->add_flag("--force", force, "replace existing output files (never a private key)");
}

void add_threads_option(CLI::App *app, unsigned &threads, const char *what) {
    app->add_option("--threads", threads,
                    std::string("threads to ") + what + " on, 1 to 1024 (default: all cores)")
        ->check(CLI::Range(1u, max_threads));
}

void add_verbosity_options(CLI::App *app, verbosity &how) {
    app->add_flag("--quiet", how.quiet, "no progress bar and no summary line");
    app->add_flag("--verbose", how.verbose, "a line for every refused record");
}

std::string shown_metadata(byte_view info) {
    const bool printable = std::all_of(info.begin(), info.end(),
                                       [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
    if (printable)
        return "\"" + std::string(info.begin(), info.end()) + "\"";
    return "hex " + to_hex(info);
}

status metadata_of(const scheme_options &options, const scheme &chosen, bytes &info) {
    if (options.info_given && !chosen.takes_info())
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

status choose_scheme(const scheme_options &options, scheme_choice &out) {
    out.chosen = find_scheme(options.name);
    if (out.chosen == nullptr)
        return report(status::usage, "--scheme", "unknown scheme", options.name);
    return metadata_of(options, *out.chosen, out.info);
}

status scheme_of_file(const std::string &path, const std::optional<chaum::records::header> &header,
                      const scheme_options &options, scheme_choice &out) {
    const std::string where = describe(path);
    if (!header) {
        if (!options.given)
            return report(status::data, where, "has no header naming its scheme",
                          "name it with --scheme");
        return choose_scheme(options, out);
    }
    out.chosen = find_scheme(header->scheme);
    if (out.chosen == nullptr)
        return report(status::data, where, "made with a scheme this program does not serve",
                      header->scheme);
    if (options.given && options.name != header->scheme)
        return report(status::data, where, "made with the scheme " + header->scheme,
                      "not " + options.name + " (--scheme)");
    if (options.info_given) {
        bytes given;
        if (const status rc = metadata_of(options, *out.chosen, given); rc != status::ok)
            return rc;
        if (given != header->info)
            return report(status::data, where,
                          "made under the metadata " + shown_metadata(header->info),
                          "not " + shown_metadata(given) + " (--info)");
    }
    out.info = header->info;
    out.from_file = true;
    return status::ok;
}

status check_key_of(const std::string &path, byte_view made_for, byte_view id) {
    if (std::equal(made_for.begin(), made_for.end(), id.begin(), id.end()))
        return status::ok;
    return report(status::data, describe(path),
                  "made for key " + short_id(made_for) + ", not " + short_id(id));
}

chaum::records::header header_of(chaum::records::kind what, const scheme_choice &choice,
                                 byte_view id) {
    chaum::records::header h{what, std::string(choice.chosen->name()), {}, choice.info};
    std::copy_n(id.begin(), std::min(id.size(), h.key.size()), h.key.begin());
    return h;
}

status load_bound_key(const std::string &path, bool need_private, const scheme_choice &choice,
                      std::unique_ptr<bound_key> &out, bytes &id) {
    pkey_ptr key;
    status rc = need_private ? read_private_key(path, key) : read_key(path, key);
    if (rc != status::ok)
        return rc;
    id = key_id(key.get());
    if (id.empty())
        return report(status::software, path, "has no key id");
    const verdict bound = choice.chosen->bind(key.get(), choice.info, out);
    if (bound.code != status::ok)
        return report(bound.code, path, "cannot serve " + std::string(choice.chosen->name()),
                      bound.why);
    return status::ok;
}

status load_batch(const std::string &key_path, bool need_private, const scheme_options &options,
                  const std::string &in, chaum::records::kind kind, record_format format,
                  batch_inputs &out) {
    record_file file;
    status rc = read_record_file(in, kind, format, file);
    if (rc != status::ok)
        return rc;
    if ((rc = scheme_of_file(in, file.header, options, out.choice)) != status::ok)
        return rc;
    if ((rc = load_bound_key(key_path, need_private, out.choice, out.key, out.key_id)) !=
        status::ok)
        return rc;
    if (file.header && (rc = check_key_of(in, file.header->key, out.key_id)) != status::ok)
        return rc;
    out.records = std::move(file.records);
    return status::ok;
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
