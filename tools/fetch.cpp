// SPDX-License-Identifier: Apache-2.0
// fetch: a Privacy Pass client. Requests a URL; on a 401 with a PrivateToken
// challenge it reads the issuer's directory, has the issuer sign a token for
// the challenge, retries with the token in Authorization and prints the
// page's body. Under the VOPRF types --count N asks for an amortized batch,
// whose spare tokens later fetches of the same origin and challenge spend
// (spare_tokens.hpp) before they ask the issuer again.
#include <cstdio>
#include <ctime>

#include <openssl/evp.h>

#include <unistd.h>

#include <chaum/privacypass.hpp>

#include "ascii.hpp"
#include "commands.hpp"
#include "http_client.hpp"
#include "issuer_directory.hpp"
#include "spare_tokens.hpp"
#include "terminal_text.hpp"

namespace chaum_token {
namespace {

namespace pp = chaum::privacypass;

constexpr long default_timeout = 30;
constexpr long max_timeout = 3600;
constexpr std::size_t default_max_bytes = std::size_t{16} << 20;
// A directory is a few keys; a token response is Nk bytes, and a batch's
// response less than this per token more.
constexpr std::size_t max_directory_bytes = 64 << 10;
constexpr std::size_t max_response_bytes = 4 << 10;
constexpr std::size_t max_bytes_per_batch_token = 64;
constexpr long unauthorized = 401;
constexpr long ok_status = 200;
constexpr std::size_t max_issuer_name = 255;
constexpr const char *any_protocol = "http,https";
constexpr const char *tls_only = "https";
constexpr std::string_view batch_request_type = "application/private-token-amortized-batch-request";
constexpr std::string_view batch_response_type =
    "application/private-token-amortized-batch-response";

struct fetch_options {
    std::string url;
    std::string issuer_url;
    std::string ca_file;
    long timeout = default_timeout;
    std::size_t max_bytes = default_max_bytes;
    bool verbose = false;
    std::size_t count = 1;
    std::string spare_tokens;
    scheme_options scheme;
};

// One step, on stderr with -v, control bytes escaped: its text holds URLs
// and reasons that servers chose. Tokens never appear in these lines.
void say(const fetch_options &o, const std::string &text) {
    if (o.verbose)
        std::fprintf(stderr, "chaum-token: %s\n", shown(text).c_str());
}

// The status and reason phrase, the reason's control bytes escaped.
std::string answer_text(const http_answer &a) {
    return std::to_string(a.status) + (a.reason.empty() ? "" : " " + shown(a.reason));
}

// What every exchange has in common. The callers add method, headers and body afterwards; the
// method stays at its default for the GETs.
http_request request_to(const fetch_options &o, const std::string &url, const char *protocols,
                        std::size_t max_body) {
    http_request r;
    r.url = url;
    r.max_body = max_body;
    r.timeout_seconds = o.timeout;
    r.protocols = protocols;
    r.ca_file = o.ca_file;
    return r;
}

// The page's body on stdout, as it came to a file or a pipe, its control
// bytes escaped on a terminal; a status other than 2xx exits 1.
status print_page(const fetch_options &o, const http_answer &page) {
    std::string escaped;
    const char *body = reinterpret_cast<const char *>(page.body.data());
    std::size_t len = page.body.size();
    if (::isatty(STDOUT_FILENO) == 1) {
        escaped = shown(std::string_view(body, len), true);
        body = escaped.data();
        len = escaped.size();
    }
    if (len > 0 && (std::fwrite(body, 1, len, stdout) != len || std::fflush(stdout) != 0))
        return report(status::software, "standard output", "cannot be written");
    if (page.status / 100 == 2)
        return status::ok;
    return report(status::invalid, o.url, "answered " + answer_text(page));
}

// The issuer as the challenge names it: a host and port, nothing that could
// change the URL it goes into.
bool is_host(const std::string &name) {
    if (name.empty() || name.size() > max_issuer_name)
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == ':' || c == '[' || c == ']'))
            return false;
    return true;
}

// What fetch works on once the origin has challenged it.
struct challenged {
    // The schemes it may answer in, in order of preference, and the one the
    // challenge picked.
    std::vector<const scheme *> candidates;
    // Filled in two steps: scheme_of sets the scheme and extensions, then pick_challenge, which
    // needs the scheme, sets the entry and the issuer. The later steps only read it.
    const scheme *chosen = nullptr;
    bytes extensions;
    challenge_entry entry;
    std::string issuer;
};

// The schemes fetch answers in: --scheme's, else Privacy Pass's type 0xDA7A
// when --extensions-hex is given, else type 0x0002, and the VOPRF types for
// an origin that asks for none of 0x0002.
status scheme_of(const fetch_options &o, challenged &out) {
    scheme_options options = o.scheme;
    if (!options.given)
        options.name = options.extensions_given ? CHAUM_RECORDS_PRIVACYPASS_METADATA
                                                : CHAUM_RECORDS_PRIVACYPASS;
    scheme_choice choice;
    if (const status rc = choose_scheme(options, choice); rc != status::ok)
        return rc;
    if (choice.chosen->metadata() == metadata_kind::extensions && !options.extensions_given)
        return report(status::usage, "--extensions-hex",
                      "the scheme " + options.name + " needs the extensions its tokens carry");
    out.candidates = {choice.chosen};
    if (!options.given && !options.extensions_given)
        for (const scheme *s : privacypass_voprf_schemes())
            out.candidates.push_back(s);
    out.extensions = std::move(choice.info);
    return status::ok;
}

// The first PrivateToken challenge of a candidate's type among |parsed|,
// the candidates in their order.
pp::www_challenge *challenge_of(const challenged &c, std::vector<pp::www_challenge> &parsed,
                                const scheme *&chosen) {
    for (const scheme *s : c.candidates)
        for (pp::www_challenge &one : parsed)
            if ((one.challenge[0] << 8 | one.challenge[1]) == s->token_type()) {
                chosen = s;
                return &one;
            }
    return nullptr;
}

// The first PrivateToken challenge of a candidate's type among |parsed|,
// and the scheme it picks.
status pick_challenge(const fetch_options &o, std::vector<pp::www_challenge> &parsed,
                      challenged &out) {
    pp::www_challenge *found = challenge_of(out, parsed, out.chosen);
    if (found == nullptr)
        return report(status::data, o.url, "no PrivateToken challenge of the scheme's token type",
                      std::string(out.candidates.front()->name()) +
                          " (--scheme, --extensions-hex)");
    chaum::result<pp::challenge> fields = pp::challenge::parse(found->challenge);
    if (!fields)
        return report(status::data, o.url, "a malformed PrivateToken challenge",
                      fields.error().message);
    out.issuer.assign(fields.value().issuer_name.begin(), fields.value().issuer_name.end());
    if (!is_host(out.issuer))
        return report(status::data, o.url, "a challenge whose issuer is no host name");
    out.entry = {std::move(found->challenge), std::move(found->token_key)};
    say(o, "the challenge asks for a token of the scheme " + std::string(out.chosen->name()) +
               " from the issuer " + out.issuer);
    return status::ok;
}

// The challenge's token key in |directory|: it must be listed, or for a
// challenge that names none, the directory's key of the type is taken.
status key_of(const std::string &url, const issuer_directory &directory, challenged &c) {
    if (c.entry.token_key.empty()) {
        const directory_key *k = preferred_key(directory, c.chosen->token_type(),
                                               static_cast<std::int64_t>(std::time(nullptr)));
        std::optional<bytes> key = k != nullptr ? base64url_decode(k->token_key) : std::nullopt;
        if (!key)
            return report(status::data, url, "lists no key of the challenge's token type",
                          "the challenge names none");
        c.entry.token_key = std::move(*key);
        return status::ok;
    }
    const std::string wanted = base64url_unpadded(c.entry.token_key);
    const bool listed =
        std::any_of(directory.keys.begin(), directory.keys.end(), [&](const directory_key &k) {
            return k.token_type == c.chosen->token_type() && k.token_key == wanted;
        });
    if (!listed)
        return report(status::data, url, "does not list the challenge's token key",
                      "the origin asks for a key of its own choosing");
    return status::ok;
}

// The URL of token requests, from the issuer's directory, which must list
// the challenge's token key (or gives it, when the challenge names none).
status request_url_of(const fetch_options &o, challenged &c, std::string &out) {
    const std::string base = o.issuer_url.empty() ? "https://" + c.issuer : o.issuer_url;
    const std::string url = resolve_url(base, directory_path);
    if (url.empty())
        return report(status::usage, "--issuer-url", "not a URL", base);
    http_request get =
        request_to(o, url, o.issuer_url.empty() ? tls_only : any_protocol, max_directory_bytes);
    get.headers.push_back("Accept: application/private-token-issuer-directory");
    http_answer answer;
    if (const status rc = http_exchange(get, answer); rc != status::ok)
        return rc;
    say(o, "GET " + url + ": " + answer_text(answer));
    if (answer.status != ok_status)
        return report(status::unavailable, url,
                      "the issuer directory answered " + answer_text(answer));
    issuer_directory directory;
    if (const status rc = parse_directory(url, answer.body, directory); rc != status::ok)
        return rc;
    if (const status rc = key_of(url, directory, c); rc != status::ok)
        return rc;
    out = resolve_url(url, directory.request_uri);
    if (out.empty())
        return report(status::data, url, "an issuer-request-uri that is not a URL",
                      shown(directory.request_uri));
    return status::ok;
}

// Whether the Content-Type value |value| names |type|, in any case, with or
// without parameters.
bool names_media_type(std::string_view value, std::string_view type) {
    value = trim(value.substr(0, value.find(';')));
    return value.size() == type.size() && starts_with_lower(value, type);
}

// The issuer's answer to a request of |count| tokens (an amortized batch
// for more than one) of the scheme's key; |key| makes the request and
// finalizes the answer.
status issuer_answer(const fetch_options &o, const std::string &url, const bound_key &key,
                     std::size_t count, http_answer &answer, secret_bytes &state) {
    const bool batch = count > 1;
    http_request post = request_to(o, url, o.issuer_url.empty() ? tls_only : any_protocol,
                                   max_response_bytes + count * max_bytes_per_batch_token);
    post.method = "POST";
    post.headers =
        batch ? std::vector<std::string>{"Content-Type: " + std::string(batch_request_type),
                                         "Accept: " + std::string(batch_response_type)}
              : std::vector<std::string>{"Content-Type: application/private-token-request",
                                         "Accept: application/private-token-response"};
    const verdict made = batch ? key.request_batch(count, post.body, state)
                               : key.request(std::nullopt, post.body, state);
    if (made.code != status::ok)
        return report(made.code, o.url, "no token request", made.why);
    if (const status rc = http_exchange(post, answer); rc != status::ok)
        return rc;
    say(o, "POST " + url + " (" + std::to_string(post.body.size()) +
               " bytes): " + answer_text(answer));
    // The URL comes from the issuer's directory.
    if (answer.status != ok_status)
        return report(status::unavailable, shown(url),
                      "the issuer refused the token request: " + answer_text(answer));
    if (batch && !names_media_type(answer.content_type, batch_response_type))
        return report(status::data, shown(url), "the issuer's answer to a batch is not one",
                      "Content-Type " + shown(answer.content_type));
    return status::ok;
}

// The tokens: a request for the challenge of |count| tokens, the issuer's
// answer, finalized.
status tokens_for(const fetch_options &o, const challenged &c, const std::string &url,
                  std::size_t count, std::vector<bytes> &tokens) {
    std::unique_ptr<bound_key> key;
    const binding b{nullptr, c.entry.token_key, c.extensions, {c.entry}};
    if (const verdict v = c.chosen->bind(b, key); v.code != status::ok)
        return report(v.code, o.url, "the challenge's token key cannot serve", v.why);
    http_answer answer;
    secret_bytes state;
    if (const status rc = issuer_answer(o, url, *key, count, answer, state); rc != status::ok)
        return rc;
    if (const verdict v = key->finalize_tokens(state, answer.body, tokens); v.code != status::ok)
        return report(v.code, shown(url), "the issuer's token response", v.why);
    say(o, count > 1 ? "an amortized batch of " + std::to_string(tokens.size()) +
                           " tokens finalized and verified (not shown)"
                     : "a token finalized and verified (not shown)");
    return status::ok;
}

// Where the spare tokens are kept: --spare-tokens, else the default place.
std::string spare_path(const fetch_options &o) {
    return o.spare_tokens.empty() ? default_spare_tokens_path() : o.spare_tokens;
}

// What the spares of the challenge are kept under: the page's origin, the
// challenge, and the id of the key it names.
spare_key spare_key_of(const fetch_options &o, const challenged &c) {
    spare_key key{origin_of(o.url), c.entry.challenge, {}};
    if (!c.entry.token_key.empty()) {
        key.token_key_id.resize(PRIVACYPASS_NID);
        unsigned int len = 0;
        if (EVP_Digest(c.entry.token_key.data(), c.entry.token_key.size(), key.token_key_id.data(),
                       &len, EVP_sha256(), nullptr) != 1)
            key.token_key_id.clear();
    }
    return key;
}

// --count asks for a batch of a scheme that has them.
status check_count(const fetch_options &o, const scheme &chosen) {
    if (o.count > 1 && chosen.max_batch() < o.count)
        return report(status::usage, "--count",
                      "the scheme " + std::string(chosen.name()) + " has no batches",
                      "privacypass-voprf-p384 and privacypass-voprf-ristretto255 do");
    return status::ok;
}

// The token to send: a spare of an earlier batch of the origin's challenge
// when one is kept, else one from the issuer, whose batch leaves the rest
// as spares.
status token_of(const fetch_options &o, challenged &c, bytes &token) {
    const bool spares = c.chosen->max_batch() > 1 && !spare_path(o).empty();
    const spare_key key = spares ? spare_key_of(o, c) : spare_key{};
    if (spares) {
        std::optional<bytes> spare;
        std::size_t left = 0;
        if (const status rc = take_spare_token(spare_path(o), key, spare, left); rc != status::ok)
            return rc;
        if (spare) {
            say(o, "a spare token of an earlier batch for this origin (" + std::to_string(left) +
                       " left)");
            token = std::move(*spare);
            return status::ok;
        }
    }
    std::string url;
    std::vector<bytes> tokens;
    if (const status rc = request_url_of(o, c, url); rc != status::ok)
        return rc;
    if (const status rc = tokens_for(o, c, url, o.count, tokens); rc != status::ok)
        return rc;
    token = std::move(tokens.front());
    tokens.erase(tokens.begin());
    if (tokens.empty())
        return status::ok;
    if (const status rc = keep_spare_tokens(spare_path(o), key, tokens); rc != status::ok)
        return rc;
    say(o, std::to_string(tokens.size()) + " spare tokens kept in " + shown(spare_path(o)));
    return status::ok;
}

// The page again, with the token.
status retry(const fetch_options &o, const challenged &c, const bytes &token) {
    std::optional<bytes> extensions;
    // Left unset for a scheme without extensions, so that authorization_text can tell no
    // extensions from an empty list.
    if (c.chosen->metadata() == metadata_kind::extensions)
        extensions = c.extensions;
    std::string why;
    std::string value = authorization_text({token}, extensions, why);
    // One token yields at least its line end on success, so an empty text can only mean failure.
    // That also makes the pop_back below valid.
    if (value.empty())
        return report(status::software, o.url, "no Authorization value", why);
    // Drops the line end that authorization_text puts after each token; a header value must not
    // contain one.
    value.pop_back();
    http_request get = request_to(o, o.url, any_protocol, o.max_bytes);
    get.headers.push_back("Authorization: " + value);
    http_answer page;
    if (const status rc = http_exchange(get, page); rc != status::ok)
        return rc;
    say(o, "GET " + o.url + " with the token: " + answer_text(page));
    // There is no second round: if the origin answers 401 again, its body is printed and the
    // status makes the command fail.
    return print_page(o, page);
}

status run_fetch(const fetch_options &o) {
    if (!http_available())
        return report(status::unavailable, "fetch", "this chaum-token was built without libcurl",
                      "rebuild with libcurl4-openssl-dev and nlohmann-json3-dev");
    if (o.count > 1 && spare_path(o).empty())
        return report(status::usage, "--count", "no place to keep the spare tokens",
                      "neither XDG_STATE_HOME nor HOME is set: give --spare-tokens FILE");
    challenged c;
    status rc = scheme_of(o, c);
    if (rc != status::ok ||
        (c.candidates.size() == 1 && (rc = check_count(o, *c.candidates.front())) != status::ok))
        return rc;
    if ((rc = http_start()) != status::ok)
        return rc;
    http_answer first;
    if ((rc = http_exchange(request_to(o, o.url, any_protocol, o.max_bytes), first)) != status::ok)
        return rc;
    say(o, "GET " + o.url + ": " + answer_text(first));
    if (first.status != unauthorized)
        return print_page(o, first);
    // A 401 of another scheme is the page as it is.
    chaum::result<std::vector<pp::www_challenge>> parsed =
        pp::parse_www_authenticate(first.www_authenticate);
    if (!parsed && parsed.error().code == PRIVACYPASS_ERR_MISSING)
        return print_page(o, first);
    if (!parsed)
        return report(status::data, o.url, "a malformed PrivateToken challenge",
                      parsed.error().message);
    bytes token;
    if ((rc = pick_challenge(o, parsed.value(), c)) != status::ok ||
        (rc = check_count(o, *c.chosen)) != status::ok ||
        (rc = token_of(o, c, token)) != status::ok)
        return rc;
    return retry(o, c, token);
}

} // namespace

command add_fetch(CLI::App &program) {
    auto o = std::make_shared<fetch_options>();
    CLI::App *app = program.add_subcommand(
        "fetch", "get a URL; on a Privacy Pass challenge, get a token from its issuer and send "
                 "it; prints the body");
    app->add_option("url", o->url, "the URL, http or https")->required();
    app->add_option("--issuer-url", o->issuer_url,
                    "the issuer's URL, in place of https:// and the issuer the challenge names "
                    "(for tests without TLS)");
    app->add_option("--cacert", o->ca_file,
                    "CA certificates (PEM) to verify servers with, instead of the system's");
    app->add_option("--timeout", o->timeout, "seconds each exchange may take (default 30)")
        ->check(CLI::Range(1L, max_timeout));
    app->add_option("--max-bytes", o->max_bytes, "the largest page body read (default 16 MiB)")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 32));
    app->add_flag("-v,--verbose", o->verbose, "show each step on stderr (never a token)");
    add_scheme_option(app, o->scheme,
                      "privacypass (the default), privacypass-zero, privacypass-metadata, "
                      "privacypass-voprf-p384 or privacypass-voprf-ristretto255 (without it, a "
                      "challenge of 0x0001 or 0x0005 is answered when none of 0x0002 is there)",
                      true);
    app->add_option("--count", o->count,
                    "privacypass-voprf-p384 and -ristretto255: ask the issuer for an amortized "
                    "batch of this many tokens, send one and keep the others for later fetches "
                    "of the same origin and challenge (default 1)")
        ->check(CLI::Range(std::size_t{1}, std::size_t{PRIVACYPASS_MAX_BATCH}));
    app->add_option("--spare-tokens", o->spare_tokens,
                    "the file of spare tokens (mode 0600; default "
                    "$XDG_STATE_HOME/chaum-token/spare-tokens, else "
                    "~/.local/state/chaum-token/spare-tokens)");
    app->add_option("--extensions-hex", o->scheme.extensions_hex, extensions_help)
        ->each([o](const std::string &) {
            o->scheme.info_given = true;
            o->scheme.extensions_given = true;
        });
    return {app, [o] { return run_fetch(*o); }};
}

} // namespace chaum_token
