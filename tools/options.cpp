// SPDX-License-Identifier: Apache-2.0
// The options several subcommands share, and what they turn into: the
// scheme a file names or the options do, a bound key, an open store.
#include <algorithm>
#include <cstdio>
#include <string_view>

#include <chaum/privacypass.hpp>
#include <chaum/store.hpp>

#include "commands.hpp"

namespace chaum_token {

// Declares options that subcommands share and turns their values into a scheme, metadata,
// challenges, a bound key and an open store. The parse callbacks record in flags what was given,
// so that later steps can tell a chosen value from a default; they hold references, so the option
// structs must outlive the parse. load_batch is the longest path: it reads records and challenges,
// settles the scheme and metadata, filters the challenges, and binds the key last, because each
// step needs the results of those before it. The first failing step returns its status.
void add_scheme_options(CLI::App *app, scheme_options &options) {
    app->add_option("--scheme", options.name,
                    "the scheme; default: the file's, else " + std::string(default_scheme))
        ->check(CLI::IsMember(scheme_names()))
        ->each([&options](const std::string &) { options.given = true; });
    auto *info = app->add_option("--info", options.info, "public metadata, UTF-8 text")
                     ->each([&options](const std::string &) { options.info_given = true; });
    auto *info_hex = app->add_option("--info-hex", options.info_hex, "public metadata, hex")
                         ->each([&options](const std::string &) { options.info_given = true; });
    auto *extensions = app->add_option("--extensions-hex", options.extensions_hex, extensions_help)
                           ->each([&options](const std::string &) {
                               options.info_given = true;
                               options.extensions_given = true;
                           });
    info->excludes(info_hex);
    extensions->excludes(info)->excludes(info_hex);
}

// The scheme option alone, for commands without metadata options. |privacypass_only| narrows the
// accepted names to those of privacypass_schemes(), so any other name is refused while the command
// line is parsed.
void add_scheme_option(CLI::App *app, scheme_options &options, const char *what,
                       bool privacypass_only) {
    std::vector<std::string> names;
    for (const scheme *s : privacypass_schemes())
        names.emplace_back(s->name());
    app->add_option("--scheme", options.name, what)
        ->check(CLI::IsMember(privacypass_only ? names : scheme_names()))
        ->each([&options](const std::string &) { options.given = true; });
}

// |use| changes nothing but the help text; the value is stored the same way for both uses and is
// parsed later by read_challenges.
void add_challenge_option(CLI::App *app, challenge_option &option, challenge_use use) {
    const char *what = use == challenge_use::request
                           ? "Privacy Pass: the WWW-Authenticate value (or @FILE) of the "
                             "challenge to answer; its token key must be --key's"
                           : "Privacy Pass: the WWW-Authenticate value (or @FILE) whose "
                             "challenge the tokens answer";
    app->add_option("--challenge", option.value, what)->each([&option](const std::string &) {
        option.given = true;
    });
}

// Gives messages the option that matches the scheme's kind of metadata; any kind other than
// extensions is shown as --info.
const char *metadata_option(const scheme &chosen) {
    return chosen.metadata() == metadata_kind::extensions ? "--extensions-hex" : "--info";
}

void add_format_option(CLI::App *app, record_format &format) {
    app->add_flag("--base64", format.base64,
                  "records as lines of URL-safe base64 without padding, in every file");
}

void add_form_option(CLI::App *app, std::string &form, const char *what) {
    app->add_option("--format", form,
                    std::string("records (the default): the tool's file; raw: ") + what +
                        " as RFC 9578 and the batched-tokens draft define them, the whole file "
                        "(Privacy Pass, one per file)")
        ->check(CLI::IsMember({records_form, raw_form}));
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
    app->add_flag("-v,--verbose", how.verbose,
                  "a line for every record: what became of it, passed or refused");
}

// Text of printable ASCII is shown in quotes and anything else as hex, which keeps control bytes
// out of messages: the bytes 61 0a are shown as hex 610a. Empty metadata passes the test and
// appears as a pair of quotes.
std::string shown_metadata(byte_view info) {
    const bool printable = std::all_of(info.begin(), info.end(),
                                       [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
    if (printable)
        return "\"" + std::string(info.begin(), info.end()) + "\"";
    return "hex " + to_hex(info);
}

namespace {

// The Privacy Pass token types the schemes serve, as messages list them.
constexpr const char *served_types = "0x0001, 0x0002, 0x0005 and 0xDA7A";

std::string type_text(std::uint16_t type) {
    // sizeof includes the NUL, so the 7 bytes just fit 0x and four digits: type 2 becomes 0x0002.
    char text[sizeof "0xFFFF"];
    std::snprintf(text, sizeof text, "0x%04X", type);
    return text;
}

std::uint16_t type_of(const challenge_entry &c) {
    // A TokenChallenge starts with its token type, high byte first, so 0xDA and 0x7A give 0xDA7A.
    // The challenge must have at least two bytes.
    return static_cast<std::uint16_t>(c.challenge[0] << 8 | c.challenge[1]);
}

// A value of --challenge, or of the file after its '@' (which no
// WWW-Authenticate value starts with), without the file's line end.
status challenge_value(const challenge_option &option, std::string &out) {
    if (option.value.empty() || option.value[0] != '@') {
        out = option.value;
        return status::ok;
    }
    bytes data;
    if (const status rc = read_file(option.value.substr(1), data); rc != status::ok)
        return rc;
    out.assign(data.begin(), data.end());
    // Takes off every trailing CR and LF, however many there are; other white space stays part of
    // the value.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return status::ok;
}

status extensions_of(const scheme_options &options, bytes &info) {
    std::optional<bytes> decoded = from_hex(options.extensions_hex);
    if (!decoded)
        return report(status::usage, "--extensions-hex", "not hex");
    // The list is parsed just to check its form. |info| receives the decoded bytes themselves,
    // because metadata is later compared byte for byte with a file's or a credential's.
    if (chaum::result<std::vector<chaum::privacypass::extension>> list =
            chaum::privacypass::parse_extensions(*decoded);
        !list)
        return report(status::usage, "--extensions-hex", "not an Extensions list",
                      list.error().message);
    info = std::move(*decoded);
    return status::ok;
}

} // namespace

// Gives the metadata bytes the options ask for, after checking that the scheme takes metadata of
// that kind. When no metadata option was used, the result is whatever |options.info| holds.
status metadata_of(const scheme_options &options, const scheme &chosen, bytes &info) {
    const metadata_kind kind = chosen.metadata();
    const std::string name(chosen.name());
    // The callback of --extensions-hex sets both flags, so this test must leave extensions to the
    // next one. With a scheme of kind info, --extensions-hex passes here and is refused below
    // under its own name.
    if (options.info_given && !options.extensions_given && kind != metadata_kind::info)
        return report(status::usage, "--info",
                      kind == metadata_kind::extensions
                          ? "the scheme " + name + " takes its metadata as --extensions-hex"
                          : "the scheme " + name + " takes no metadata");
    if (options.extensions_given && kind != metadata_kind::extensions)
        return report(status::usage, "--extensions-hex",
                      "the scheme " + name + " takes no extensions");
    if (options.extensions_given)
        return extensions_of(options, info);
    // --info and --info-hex exclude each other on the command line, so a nonempty hex text decides
    // alone.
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

// The order of precedence is --scheme, then the scheme implied by a challenge or a raw request,
// then the default in |options.name|. The metadata is checked against the scheme that results, so
// |out.info| fits it.
status choose_scheme(const scheme_options &options, scheme_choice &out) {
    const std::string &name =
        options.given || options.implied.empty() ? options.name : options.implied;
    out.chosen = find_scheme(name);
    if (out.chosen == nullptr)
        return report(status::usage, "--scheme", "unknown scheme", name);
    return metadata_of(options, *out.chosen, out.info);
}

// A header decides the scheme and metadata, and the options may only agree with it. Without one
// the scheme has to come from --scheme or be implied; the default is not used for such a file,
// since it could misread the records.
status scheme_of_file(const std::string &path, const std::optional<chaum::records::header> &header,
                      const scheme_options &options, scheme_choice &out) {
    const std::string where = describe(path);
    if (!header) {
        if (!options.given && options.implied.empty())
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
    // metadata_of uses the file's scheme here, so an option of the wrong kind is refused before
    // any bytes are compared. Metadata the user did not give is not compared but taken from the
    // header.
    if (options.info_given) {
        bytes given;
        if (const status rc = metadata_of(options, *out.chosen, given); rc != status::ok)
            return rc;
        if (given != header->info)
            return report(
                status::data, where, "made under the metadata " + shown_metadata(header->info),
                "not " + shown_metadata(given) + " (" + metadata_option(*out.chosen) + ")");
    }
    out.info = header->info;
    out.from_file = true;
    return status::ok;
}

// Parses the challenges and, unless --scheme was given, lets the first one of a served token type
// set |options.implied|. The whole list is kept, even types nobody serves, because the scheme may
// still come from elsewhere; challenges_for filters it once the scheme is known.
status read_challenges(const challenge_option &option, scheme_options &options,
                       std::vector<challenge_entry> &out) {
    out.clear();
    if (!option.given)
        return status::ok;
    std::string value;
    if (const status rc = challenge_value(option, value); rc != status::ok)
        return rc;
    chaum::result<std::vector<chaum::privacypass::www_challenge>> parsed =
        chaum::privacypass::parse_www_authenticate(value);
    if (!parsed)
        return report(status::data, "--challenge", "not a WWW-Authenticate value",
                      parsed.error().message);
    for (chaum::privacypass::www_challenge &c : parsed.value())
        out.push_back({std::move(c.challenge), std::move(c.token_key)});
    if (options.given)
        return status::ok;
    for (const challenge_entry &c : out)
        if (const scheme *s = scheme_of_token_type(type_of(c)); s != nullptr) {
            options.implied = s->name();
            return status::ok;
        }
    return report(status::data, "--challenge", "holds no challenge of a token type served here",
                  served_types);
}

// Checks that the scheme and --challenge go together, then narrows the list to the scheme's token
// type. A token type of 0 marks a scheme that answers no challenges. |needed| turns a missing
// challenge into an error; without it the list is left as it came.
status challenges_for(const challenge_option &option, const scheme &chosen, bool needed,
                      std::vector<challenge_entry> &challenges) {
    const std::string name(chosen.name());
    if (chosen.token_type() == 0) {
        if (option.given)
            return report(status::usage, "--challenge",
                          "the scheme " + name + " answers no challenges");
        return status::ok;
    }
    if (!option.given)
        return needed ? report(status::usage, "--challenge",
                               "the scheme " + name +
                                   " needs the WWW-Authenticate challenge "
                                   "its tokens answer")
                      : status::ok;
    // One WWW-Authenticate value can offer several token types. With 0x0001 and 0x0002 offered and
    // a scheme of type 0x0002, the first entry is removed and the second is bound to the key.
    std::erase_if(challenges,
                  [&](const challenge_entry &c) { return type_of(c) != chosen.token_type(); });
    if (challenges.empty())
        return report(status::data, "--challenge",
                      "holds no challenge of token type " + type_text(chosen.token_type()),
                      "the type of " + name);
    return status::ok;
}

status check_key_of(const std::string &path, byte_view made_for, const std::string &key_path,
                    byte_view id) {
    // This form of std::equal compares the lengths too, so an id that is just the beginning of the
    // other does not match.
    if (std::equal(made_for.begin(), made_for.end(), id.begin(), id.end()))
        return status::ok;
    return report(status::data, describe(path),
                  "made for key " + short_id(made_for) + ", not the key of " + describe(key_path) +
                      " (" + short_id(id) + ")");
}

chaum::records::header header_of(chaum::records::kind what, const scheme_choice &choice,
                                 byte_view id) {
    chaum::records::header h{what, std::string(choice.chosen->name()), {}, choice.info};
    // Copies no more than the header's key field holds. An id shorter than the field leaves the
    // rest as the empty initializer set it, and a longer one is cut.
    std::copy_n(id.begin(), std::min(id.size(), h.key.size()), h.key.begin());
    return h;
}

namespace {

// The RSA key file |path| as |need| says.
status read_rsa_key(const std::string &path, key_need need, key_file &out) {
    // A client and a token check share the reader that warns about a private key. Needs that fall
    // to the default, such as any and public_part, accept a private or a public key without
    // comment.
    switch (need) {
    case key_need::private_key:
        return read_private_key(path, out);
    case key_need::client:
    case key_need::token_check:
        return read_client_key(path, out);
    default:
        return read_key(path, out);
    }
}

// The private part of a key of a form of its own, as |need| wants it.
status check_own_key(const std::string &path, key_need need, const scheme &chosen,
                     const bound_key &key) {
    const bool held = key.holds_private();
    // public_part counts as verifying here, so a key of a privately verifiable scheme that lacks
    // its private part is refused for it just as for a token check. With key_need::any neither
    // refusal applies.
    const bool verifier = need == key_need::token_check || need == key_need::public_part;
    if (!held && need == key_need::private_key)
        return report(status::data, describe(path), "holds no private key",
                      "signing takes the issuer's private key");
    if (!held && verifier && chosen.verifies_privately())
        return report(status::data, describe(path), "holds no private key",
                      "tokens of " + std::string(chosen.name()) +
                          " verify only with the issuer's private key");
    // A token check is warned only when the scheme verifies publicly, since otherwise it needs the
    // very key the warning is about. The warning does not stop the command.
    if (held && (need == key_need::client ||
                 (need == key_need::token_check && !chosen.verifies_privately())))
        warn(describe(path), "holds the issuer's private key",
             "the client needs only the public key (chaum-token public-key --key " + path +
                 " writes it)");
    return status::ok;
}

} // namespace

// Reads the key file, binds it to the scheme, metadata and challenges, and gives its id. |out| may
// already hold a key when a check after the binding fails, so it and |id| are to be used only
// after status::ok.
status load_bound_key(const std::string &path, key_need need, const scheme_choice &choice,
                      std::unique_ptr<bound_key> &out, bytes &id) {
    const scheme &chosen = *choice.chosen;
    key_file file;
    // A key form of its own is not parsed as RSA: |file.key| stays null and the scheme works from
    // the bytes in |file.encoded|. The private part of such a key can therefore be checked only
    // after the binding, while read_rsa_key does it while reading.
    status rc = chosen.own_key_form() ? read_secret_file(path, file.encoded)
                                      : read_rsa_key(path, need, file);
    if (rc != status::ok)
        return rc;
    // The key pointer in the binding belongs to |file|, which is destroyed when this function
    // returns.
    const binding b{file.key.get(), file.encoded, choice.info, choice.challenges};
    const verdict bound = chosen.bind(b, out);
    if (bound.code != status::ok)
        return report(bound.code, describe(path), "cannot serve " + std::string(chosen.name()),
                      bound.why);
    if (chosen.own_key_form() && (rc = check_own_key(path, need, chosen, *out)) != status::ok)
        return rc;
    id = out->id();
    // Challenges were given but the bound key counts none as its own, so they name another key.
    // Without challenges a count of 0 is normal and passes.
    if (!choice.challenges.empty() && out->challenges() == 0)
        return report(status::data, "--challenge", "names another token key",
                      "not the key of " + describe(path));
    return status::ok;
}

// |options| is both input and output. A scheme the file names is stored as if it had been given
// with --scheme, so later steps treat it as fixed and do not fall back to an implied one. A file
// that names none leaves |options| untouched.
status scheme_of_key_file(const std::string &path, scheme_options &options, bool required) {
    secret_bytes encoded;
    if (const status rc = read_secret_file(path, encoded); rc != status::ok)
        return rc;
    std::string named;
    if (const status rc = named_scheme(path, encoded, named); rc != status::ok)
        return rc;
    if (named.empty()) {
        if (required && !options.given)
            return report(status::usage, "--scheme", "is required",
                          describe(path) + " names no scheme (no token-type line)");
        return status::ok;
    }
    if (options.given && options.name != named)
        return report(status::data, describe(path), "a key of the scheme " + named,
                      "not " + options.name + " (--scheme)");
    options.name = named;
    options.given = true;
    return status::ok;
}

// Binds a key without challenges and for no particular use, so no private part is demanded. The id
// is not passed on, since the caller can ask the bound key for it.
status load_plain_key(const std::string &path, const scheme_options &options,
                      std::unique_ptr<bound_key> &out) {
    scheme_choice choice;
    if (const status rc = choose_scheme(options, choice); rc != status::ok)
        return rc;
    bytes id;
    return load_bound_key(path, key_need::any, choice, out, id);
}

namespace {

// The metadata of tokens read from Authorization values: the extensions
// their credentials carry, refused (65) where the scheme or the options say
// otherwise.
status credential_metadata(const std::string &where, const std::optional<bytes> &extensions,
                           const scheme_options &options, scheme_choice &choice) {
    const std::string name(choice.chosen->name());
    const bool takes = choice.chosen->metadata() == metadata_kind::extensions;
    if (extensions && !takes)
        return report(status::data, where, "carries extensions",
                      "the scheme " + name + " takes none");
    // A credential without extensions is accepted when the scheme takes none, or when
    // --extensions-hex supplies them; |choice.info| then already holds that option's bytes from
    // scheme_of_file.
    if (!extensions) {
        if (takes && !options.extensions_given)
            return report(status::data, where, "carries no extensions",
                          "the scheme " + name + " needs --extensions-hex");
        return status::ok;
    }
    // Both sides gave extensions, so they must be the same bytes. After this test the credential's
    // own become the metadata the key is bound to.
    if (options.extensions_given && choice.info != *extensions)
        return report(status::data, where, "made under the metadata " + shown_metadata(*extensions),
                      "not " + shown_metadata(choice.info) + " (--extensions-hex)");
    choice.info = *extensions;
    choice.from_file = true;
    return status::ok;
}

// The records of a batch's input file: a record file, or for tokens lines
// of Authorization values (whose extensions land in |extensions|).
status read_batch_file(const batch_source &source, record_file &file, bool &authorization,
                       std::optional<bytes> &extensions) {
    if (source.raw)
        return read_raw_file(source.in, source.kind, file);
    bytes data;
    if (const status rc = read_file(source.in, data); rc != status::ok)
        return rc;
    const std::string where = describe(source.in);
    // Only an input of tokens is tested for Authorization text, so requests and other kinds go
    // straight to the record parser. The raw branch above returns earlier and leaves
    // |authorization| as the caller set it.
    authorization = source.kind == chaum::records::kind::tokens && is_authorization_text(data);
    if (!authorization)
        return parse_record_file(where, data, source.kind, source.format, file);
    credentials given;
    if (const status rc = parse_authorization_text(where, data, given); rc != status::ok)
        return rc;
    // |file.header| stays empty on this path, so the scheme of these tokens has to come from
    // --scheme or from the challenge.
    file.records = std::move(given.tokens);
    extensions = std::move(given.extensions);
    return status::ok;
}

// The scheme of a raw request that --scheme does not name: the key file's
// (its token-type and mode lines), else the one of the request's token type.
status raw_request_scheme(const batch_source &source, byte_view request, scheme_options &options) {
    // The key file is asked before the token type because a type can belong to several schemes:
    // 0x0002 serves both the pss and the psszero mode, and the request alone cannot tell them
    // apart. A scheme from the key file counts as given, one from the token type only as implied.
    if (options.given)
        return status::ok;
    if (const status rc = scheme_of_key_file(source.key_path, options, false); rc != status::ok)
        return rc;
    if (options.given)
        return status::ok;
    std::uint16_t type = 0;
    const std::string where = describe(source.in);
    if (const status rc = raw_token_type(where, request, type); rc != status::ok)
        return rc;
    const scheme *served = scheme_of_token_type(type);
    if (served == nullptr)
        return report(status::data, where, "a TokenRequest of token type " + type_text(type),
                      std::string("not one served here (") + served_types + ")");
    options.implied = served->name();
    return status::ok;
}

} // namespace

// Prepares everything a batch command works on. |options| is a copy, so the schemes filled in by
// the helpers do not reach the caller's options. On failure |out| may be partly filled.
status load_batch(const batch_source &source, scheme_options options,
                  const challenge_option &challenge, batch_inputs &out) {
    record_file file;
    bool authorization = false;
    std::optional<bytes> extensions;
    status rc = read_batch_file(source, file, authorization, extensions);
    if (rc != status::ok)
        return rc;
    std::vector<challenge_entry> challenges;
    // Comes before the scheme is settled, because a challenge may be what implies it. Here the
    // list is still unfiltered.
    if ((rc = read_challenges(challenge, options, challenges)) != status::ok)
        return rc;
    // Without --scheme or a challenge nothing would say which scheme the tokens belong to, so this
    // stops before scheme_of_file can report a missing header instead.
    if (authorization && !options.given && options.implied.empty())
        return report(status::usage, "--challenge",
                      "Authorization values are checked against the challenge they answer");
    if (source.raw &&
        (rc = raw_request_scheme(source, file.records.front(), options)) != status::ok)
        return rc;
    if ((rc = scheme_of_file(source.in, file.header, options, out.choice)) != status::ok)
        return rc;
    if (source.raw && (rc = check_raw_form(*out.choice.chosen, 1)) != status::ok)
        return rc;
    // Needs the scheme from scheme_of_file, and must run before the key is bound, because it can
    // replace the metadata that goes into the binding.
    if (authorization && (rc = credential_metadata(describe(source.in), extensions, options,
                                                   out.choice)) != status::ok)
        return rc;
    // Checking tokens of a Privacy Pass scheme takes the challenge they answer; for other kinds of
    // records it is optional.
    const bool needed = source.kind == chaum::records::kind::tokens;
    if ((rc = challenges_for(challenge, *out.choice.chosen, needed, challenges)) != status::ok)
        return rc;
    // Moved in only after filtering, so load_bound_key sees just the challenges of the chosen
    // token type.
    out.choice.challenges = std::move(challenges);
    if ((rc = load_bound_key(source.key_path, source.need, out.choice, out.key, out.key_id)) !=
        status::ok)
        return rc;
    // The id is known only once the key is bound, so a file made for another key is found out
    // here. A file without a header names no key, and the comparison is skipped.
    if (file.header &&
        (rc = check_key_of(source.in, file.header->key, source.key_path, out.key_id)) != status::ok)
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

// Adds the transport flag to the caller's mode bits; without the option |mode| passes through
// unchanged.
int store_open_flags(const store_options &options, int mode) {
    return mode |
           (options.allow_insecure_transport ? CHAUM_STORE_OPEN_ALLOW_INSECURE_TRANSPORT : 0);
}

// Groups the store's codes by the exit status they lead to: a busy or unreachable store is
// unavailable, a retired key is invalid, and a location or mode the store cannot accept is a usage
// error. A code not listed counts as a software failure, so a new one needs its own case to be
// told apart.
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
    // A PostgreSQL URL can contain a password, so the message and the suggested command use the
    // redacted location.
    const std::string shown = chaum::store::redacted(location);
    std::string why = detail;
    if (code == CHAUM_STORE_ERR_NO_STORE)
        why += "; create one with: chaum-token store init --store " + shown;
    if (code == CHAUM_STORE_ERR_INSECURE_TRANSPORT)
        why += " (--allow-insecure-transport accepts it)";
    return report(store_status(code), shown, chaum_store_error_message(code), why);
}

// Uses the same test for '@' as challenge_value, so both agree on which values name a file. A
// value written on the command line gives an empty path.
std::string challenge_file(const challenge_option &option) {
    if (option.value.empty() || option.value[0] != '@')
        return "";
    return option.value.substr(1);
}

// A PostgreSQL URL has no local file and gives an empty path. Otherwise anything from the first
// '?' on is cut off, so spent.db?x=1 gives spent.db, and a location without one is returned whole.
std::string store_file(const store_options &options) {
    const std::string_view location = options.location;
    for (std::string_view scheme : {"postgresql://", "postgres://"})
        if (location.substr(0, scheme.size()) == scheme)
            return "";
    return std::string(location.substr(0, location.find('?')));
}

// Opens the store and then sets its durability, unless |durability| is 0, which skips that call.
// |out| is null after every failure, also when the store opened but the durability was refused; on
// success the caller has to close it.
status open_store(const store_options &options, int mode, int durability, chaum_store *&out) {
    out = nullptr;
    int rc = chaum_store_open(&out, options.location.c_str(), store_open_flags(options, mode));
    if (rc > 0 && durability != 0)
        rc = chaum_store_set_durability(out, durability);
    if (rc > 0)
        return status::ok;
    // Copied before the close, so that closing cannot change the text that is reported.
    const std::string detail = chaum_store_detail();
    chaum_store_close(out);
    out = nullptr;
    return report_store_failure(options.location, rc, detail);
}

} // namespace chaum_token
